"""The fault run's load: tembrilo-load, one run of fresh owners a phase, with its own
check against PostgreSQL when it ends; and the ranks as the servers serve them, held
against PostgreSQL's bests."""
import http.client
import json
import subprocess
import time
from urllib.parse import urlsplit


class Load:
    """tembrilo-load for `seconds`, with --check against PostgreSQL when it ends."""

    def __init__(self, program, url, postgres, seconds, owners=200, replays=()):
        self.argv = [program, "--url", url, "--owners", str(owners), "--connections", "32",
                     "--seconds", str(seconds), "--check", "--postgres", postgres, "--settle", "20"]
        for r in replays:
            self.argv += ["--replay", r]
        self.seconds = seconds
        self.report = {}

    def start(self):
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return self

    def stop(self):
        out, err = self.proc.communicate(timeout=self.seconds + 120)
        lines = [line for line in out.splitlines() if line.startswith("{")]
        self.report = json.loads(lines[-1]) if lines else {}
        self.err = err.strip()
        r = self.report
        return {"requests": r.get("requests", 0), "acknowledged": r.get("acknowledged", 0),
                "503s": r.get("unavailable", 0), "errors": r.get("errors", 0) + r.get("lost", 0),
                "p50_ms": r.get("score_p50_ms"), "p99_ms": r.get("score_p99_ms"), "stall_s": self.stall()}

    def stall(self):
        """The longest time, in s, with nothing acknowledged, from the tenths it counted."""
        longest = run = 0
        for n in self.report.get("timeline", [])[:-1]:
            run = run + 1 if n == 0 else 0
            longest = max(longest, run)
        return longest / 10

    def acked_between(self, t0, t1):
        start, timeline = self.report.get("started_at", 0), self.report.get("timeline", [])
        return sum(n for i, n in enumerate(timeline) if t0 <= start + i / 10 < t1)

    def none_hung(self, hung_ms):
        """Its timed part ends once every request in flight is answered: a request held
        past the end shows as a part that lasted longer."""
        took = self.report.get("seconds", 0)
        return took < self.seconds + hung_ms / 1000, f"the timed part took {took:.1f} s of {self.seconds}"

    def check(self):
        """Its own check: no acknowledged best lost, lowered or counted twice. (ok, details)"""
        c = self.report.get("check")
        if not c:
            return False, f"tembrilo-load gave no check: {self.err[-300:]}"
        return c["ok"], ", ".join(f"{k} {v}" for k, v in c.items() if k != "ok")


def call(url, method, path, token=None, seconds=10):
    """(status, answer), resent after a 5xx or a lost connection for up to `seconds`."""
    u = urlsplit(url)
    headers = {"Authorization": "Bearer " + token} if token else {}
    end = time.monotonic() + seconds
    status, answer = 0, None
    while time.monotonic() < end:
        c = http.client.HTTPConnection(u.hostname, u.port, timeout=5)
        try:
            c.request(method, path, headers=headers)
            r = c.getresponse()
            status, answer = r.status, json.loads(r.read() or "null")
            if status < 500:
                break
        except (OSError, http.client.HTTPException, ValueError):
            status = 0
        finally:
            c.close()
        time.sleep(0.1)
    return status, answer


def ranks_match(url, primary, board="HighScore"):
    """The board's top 100 and total, as the servers answer them, against PostgreSQL's bests.
    Scores only: ties may stand in either order. (ok, details)"""
    status, device = call(url, "POST", "/v1/devices")
    if status != 201:
        return False, f"POST /v1/devices: {status}"
    status, answer = call(url, "GET", f"/v1/boards/{board}?limit=100", device["token"])
    if status != 200:
        return False, f"GET /v1/boards/{board}: {status}"
    served = [e["score"] for e in answer["entries"]]
    rows = primary.sql(f"SELECT score FROM bests WHERE board = '{board}' ORDER BY score DESC LIMIT 100")
    stored = [int(r[0]) for r in rows]
    total = int(primary.sql(f"SELECT count(*) FROM bests WHERE board = '{board}'")[0][0])
    if served != stored or answer["total"] != total:
        return False, f"served total {answer['total']} top {served[:5]}, stored total {total} top {stored[:5]}"
    return True, f"top {len(served)} and total {total} match"
