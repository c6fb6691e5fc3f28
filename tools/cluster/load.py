"""The fault run's loads, each with start(), stop() (its counts), acked_between(t0, t1)
(wall-clock seconds) and check(primary):

- ToolLoad: tembrilo-load, one run of fresh owners a phase, checked by itself.
- Load: a small one of its own where tembrilo-load is not built: owners submitting rising
  bests (per-hit submissions only, no runs' replays), each resending the same id until it
  is answered, its record kept across phases and held against PostgreSQL by `check`.
"""
import http.client
import json
import subprocess
import threading
import time
import uuid
from urllib.parse import urlsplit

BOARDS = ("HighScore", "cradles")


class Stats:
    def __init__(self):
        self.requests = self.acknowledged = self.unavailable = self.errors = 0
        self.latencies = []
        self.ack_times = []

    def summary(self):
        lat = sorted(self.latencies)

        def pct(p):
            return round(lat[min(len(lat) - 1, int(p * len(lat)))] * 1000, 1) if lat else None
        times = sorted(self.ack_times)
        stall = max((b - a for a, b in zip(times, times[1:])), default=0)
        return {"requests": self.requests, "acknowledged": self.acknowledged, "503s": self.unavailable,
                "errors": self.errors, "p50_ms": pct(0.50), "p99_ms": pct(0.99),
                "max_ms": round(lat[-1] * 1000, 1) if lat else None, "stall_s": round(stall, 1)}


class Owner:
    def __init__(self, load, index):
        self.load = load
        self.index = index
        self.token = None
        self.device = None
        self.best = {b: 0 for b in BOARDS}
        self.conn = None

    def call(self, method, path, body=None):
        """(status, answer); status 0 for a connection lost or timed out."""
        load = self.load
        if self.conn is None:
            self.conn = http.client.HTTPConnection(load.host, load.port, timeout=load.timeout)
        headers = {"Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        start = time.monotonic()
        try:
            self.conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
            r = self.conn.getresponse()
            raw = r.read()
            status, answer = r.status, raw
        except (OSError, http.client.HTTPException):
            self.conn.close()
            self.conn = None
            status, answer = 0, b""
        load.count(status, time.monotonic() - start)
        if status == 0 or r.getheader("Connection", "").lower() == "close":
            if self.conn:
                self.conn.close()
            self.conn = None
        try:
            return status, json.loads(answer) if answer else None
        except ValueError:
            return status, None

    def until_answered(self, method, path, body=None, seconds=None):
        """Resends the same request after a 5xx, a 429 or a lost connection, while the
        load runs, or for `seconds` when given."""
        end = time.monotonic() + (seconds or 0)
        while time.monotonic() < end if seconds else not self.load.stopping.is_set():
            status, answer = self.call(method, path, body)
            if status != 0 and status < 500 and status != 429:
                return status, answer
            time.sleep(0.05 if status else 0.1)
        return None, None

    def play(self):
        """Registers once, then goes on from its bests in every phase."""
        load = self.load
        if self.token is None:
            status, answer = self.until_answered("POST", "/v1/devices")
            if status != 201:
                return
            self.token, self.device = answer["token"], int(answer["device"])
            with load.lock:
                load.owners.append(self)
        board = 0
        while not load.stopping.is_set():
            b = BOARDS[board % len(BOARDS)]
            board += 1
            score = self.best[b] + 1 + self.index % 7
            sid = str(uuid.uuid4())
            with load.lock:
                load.sent[(self.device, sid)] = (b, score)
            status, answer = self.until_answered("POST", f"/v1/boards/{b}/scores", {"id": sid, "score": score})
            if status == 200:
                with load.lock:
                    load.acked[(self.device, sid)] = (b, score, answer["best"])
                    load.stats.ack_times.append(time.time())
                self.best[b] = max(self.best[b], answer["best"])
            load.stopping.wait(load.interval)


class Load:
    """`owners` owners, each at most `rate` submissions a second, until `stop()`.
    The record (sent, acked) lives on across phases; each phase has its own Stats."""

    def __init__(self, url, owners=48, rate=10, timeout=20):
        u = urlsplit(url)
        self.host, self.port = u.hostname, u.port
        self.interval = 1.0 / rate
        self.timeout = timeout
        self.lock = threading.Lock()
        self.sent = {}
        self.acked = {}
        self.owners = []
        self.players = [Owner(self, i) for i in range(owners)]
        self.stats = Stats()
        self.stopping = threading.Event()
        self.threads = []

    def count(self, status, seconds):
        with self.lock:
            s = self.stats
            s.requests += 1
            s.latencies.append(seconds)
            if status == 503:
                s.unavailable += 1
            elif status == 0 or status >= 400 and status != 429:
                s.errors += 1
            elif status == 200 or status == 201:
                s.acknowledged += status == 200

    def start(self):
        self.stats = Stats()
        self.stopping.clear()
        for o in self.players:
            t = threading.Thread(target=o.play, daemon=True)
            self.threads.append(t)
            t.start()
        return self

    def stop(self):
        """Stops the load; this phase's Stats."""
        self.stopping.set()
        for t in self.threads:
            t.join(self.timeout + 5)
        self.threads = []
        return self.stats.summary()

    def acked_between(self, t0, t1):
        with self.lock:
            return sum(1 for a in self.stats.ack_times if t0 <= a < t1)

    def check(self, primary):
        return check(self, primary)

    def none_hung(self, hung_ms):
        slowest = self.stats.summary()["max_ms"]
        return slowest is not None and slowest < hung_ms, f"the slowest took {slowest} ms"


class ToolLoad:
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
                "p50_ms": r.get("score_p50_ms"), "p99_ms": r.get("score_p99_ms"), "max_ms": None,
                "stall_s": self.stall()}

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

    def check(self, primary):
        c = self.report.get("check")
        if not c:
            return False, f"tembrilo-load gave no check: {self.err[-300:]}"
        return c["ok"], ", ".join(f"{k} {v}" for k, v in c.items() if k != "ok")


def check(load, primary):
    """Holds the record against PostgreSQL: every acknowledged submission kept, once, with
    the answer it got; nothing kept that was not sent; each owner's best the highest
    kept, so not lost, lowered, or raised by a submission counted twice. (ok, details)"""
    devices = sorted({d for d, _ in load.sent})
    if not devices:
        return False, "no owner registered"
    listed = ",".join(map(str, devices))
    rows = primary.sql(f"SELECT device, id, board, score, best FROM submissions WHERE device IN ({listed})")
    kept = {}
    for device, sid, board, score, best in rows:
        kept.setdefault((int(device), sid), []).append((board, int(score), int(best)))
    bests = {(int(d), b): int(s) for d, b, s in
             primary.sql(f"SELECT device, board, score FROM bests WHERE device IN ({listed})")}
    faults = []
    twice = [k for k, v in kept.items() if len(v) > 1]
    lost = [k for k in load.acked if k not in kept]
    changed = [k for k, (b, s, best) in load.acked.items() if k in kept and kept[k][0] != (b, s, best)]
    invented = [k for k in kept if k not in load.sent]
    highest = {}
    for (device, _), v in kept.items():
        board, score, _ = v[0]
        highest[(device, board)] = max(highest.get((device, board), 0), score)
    acked_high = {}
    for (device, _), (board, score, _) in load.acked.items():
        acked_high[(device, board)] = max(acked_high.get((device, board), 0), score)
    lowered = [k for k, s in acked_high.items() if bests.get(k, -1) < s]
    wrong = [k for k, s in highest.items() if bests.get(k) != s]
    for name, items in (("kept twice", twice), ("acknowledged but not kept", lost),
                        ("kept with another answer", changed), ("kept but never sent", invented),
                        ("best below an acknowledged score", lowered), ("best not the highest kept", wrong)):
        if items:
            faults.append(f"{len(items)} {name} (e.g. {items[0]})")
    detail = (f"{len(load.acked)} acknowledged, {len(kept)} kept of {len(load.sent)} sent, "
              f"{len(bests)} bests")
    return not faults, "; ".join(faults) or detail


def ranks_match(url, primary, board="HighScore"):
    """The board's top 100 and total, as the servers answer them, against PostgreSQL's bests.
    Scores only: ties may stand in either order. (ok, details)"""
    reader = Owner(Load(url, owners=0), 0)
    status, answer = reader.until_answered("POST", "/v1/devices", seconds=10)
    if status != 201:
        return False, f"POST /v1/devices: {status}"
    reader.token = answer["token"]
    status, answer = reader.until_answered("GET", f"/v1/boards/{board}?limit=100", seconds=10)
    if status != 200:
        return False, f"GET /v1/boards/{board}: {status}"
    served = [e["score"] for e in answer["entries"]]
    rows = primary.sql(f"SELECT score FROM bests WHERE board = '{board}' ORDER BY score DESC LIMIT 100")
    stored = [int(r[0]) for r in rows]
    total = int(primary.sql(f"SELECT count(*) FROM bests WHERE board = '{board}'")[0][0])
    if served != stored or answer["total"] != total:
        return False, f"served total {answer['total']} top {served[:5]}, stored total {total} top {stored[:5]}"
    return True, f"top {len(served)} and total {total} match"
