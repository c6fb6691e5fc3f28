"""Runs: replays uploaded, re-played by verifier children, and ranked above
provisional scores; tampered replays and failing verifiers refused."""
import ctypes
import http.client
import os
import struct
import subprocess
import uuid

import pytest

from conftest import wait_for

VERIFY = os.environ.get("TEMBRILO_VERIFY", "")
SIM = os.environ.get("TEMBRILO_SIM", "")
ZSTD = ctypes.CDLL("libzstd.so.1")
ZSTD.ZSTD_getFrameContentSize.restype = ctypes.c_ulonglong
ZSTD.ZSTD_decompress.restype = ctypes.c_size_t
ZSTD.ZSTD_compress.restype = ctypes.c_size_t
ZSTD.ZSTD_compressBound.restype = ctypes.c_size_t


def unzstd(data):
    size = ZSTD.ZSTD_getFrameContentSize(data, len(data))
    out = ctypes.create_string_buffer(size)
    n = ZSTD.ZSTD_decompress(out, size, data, len(data))
    assert n == size
    return out.raw


def zstd(data):
    bound = ZSTD.ZSTD_compressBound(len(data))
    out = ctypes.create_string_buffer(bound)
    n = ZSTD.ZSTD_compress(out, bound, data, len(data), 3)
    return out.raw[:n]


class Replay:
    """A replay file's header fields and frames, as the README's table has them."""

    def __init__(self, data):
        self.format, at = struct.unpack_from("<H", data, 4)[0], 6
        self.version, at = data[at + 1:at + 1 + data[at]], at + 1 + data[at]
        self.song, at = data[at + 1:at + 1 + data[at]], at + 1 + data[at]
        self.seed, at = bytearray(data[at:at + 16]), at + 16
        self.attitudes, at = data[at:at + 32], at + 32
        self.score, self.highest, self.end, n = struct.unpack_from("<iiBI", data, at)
        at += 13
        self.first = b""
        if self.format == 2:  # the session's first song, after the frame count
            self.first, at = data[at + 1:at + 1 + data[at]], at + 1 + data[at]
        raw, i = unzstd(data[at:]), n
        self.controls = list(raw[:n])
        before = [0] + list(struct.unpack("<4I", self.attitudes[16:]))  # the dt column's, then x, y, z, w's
        self.columns = []
        for base in before:
            column = []
            for _ in range(n):
                z = shift = 0
                while True:
                    b = raw[i]
                    i += 1
                    z |= (b & 0x7F) << shift
                    shift += 7
                    if not b & 0x80:
                        break
                base = (base + ((z >> 1) ^ -(z & 1))) & 0xFFFFFFFF
                column.append(base)
            self.columns.append(column)

    def frames(self):
        raw = bytearray(self.controls)
        before = [0] + list(struct.unpack("<4I", self.attitudes[16:]))
        for base, column in zip(before, self.columns):
            for v in column:
                d = (v - base) & 0xFFFFFFFF
                z = ((d << 1) ^ (0xFFFFFFFF if d >> 31 else 0)) & 0xFFFFFFFF
                while z >= 0x80:
                    raw.append(z & 0x7F | 0x80)
                    z >>= 7
                raw.append(z)
                base = v
        return bytes(raw)

    def bytes(self, packed=None):
        header = b"TBRP" + struct.pack("<H", self.format) + bytes([len(self.version)]) + self.version
        header += bytes([len(self.song)]) + self.song + self.seed + self.attitudes
        header += struct.pack("<iiBI", self.score, self.highest, self.end, len(self.controls))
        if self.format == 2:
            header += bytes([len(self.first)]) + self.first
        return header + (packed if packed is not None else zstd(self.frames()))


@pytest.fixture(scope="session")
def bot_run(tmp_path_factory):
    """The bot's run of cradles, recorded by the runner."""
    path = tmp_path_factory.mktemp("runs") / "cradles.tbr"
    script = "click kalibretamam\nclick play\nclick şarkı1\nautoplay on\nrun 230\n"
    subprocess.run([SIM, "--record", str(path)], input=script, text=True, check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    return path.read_bytes()


def upload(c, token, data, board="cradles", id=None):
    return c.call("PUT", f"/v1/boards/{board}/runs/{id or uuid.uuid4()}", data, token,
                  headers={"Content-Type": "application/octet-stream"})


def settled(c, token, run):
    """The run's state once it is no longer verifying."""
    def look():
        body = c.call("GET", f"/v1/runs/{run}", token=token)[1]
        return body if body["state"] != "verifying" else None
    return wait_for(look)


def tampered(data):
    """(what, bytes, board, a piece of the reason)"""
    def edit(change):
        r = Replay(data)
        change(r)
        return r.bytes()

    def raise_claim(r):
        r.score += 1
        r.highest += 1

    def drop_frame(r):
        for column in [r.controls, *r.columns]:
            del column[3000]

    def turn_at_once(r):
        # A quaternion orthogonal to the frame's: the view turned half round in one frame.
        x, y, z, w = (struct.unpack("<f", struct.pack("<I", c[5000]))[0] for c in r.columns[1:])
        for c, v in zip(r.columns[1:], (w, -z, y, -x)):
            c[5000] = struct.unpack("<I", struct.pack("<f", v))[0]

    another_song = Replay(data)
    another_song.song = b"titan"
    bomb = Replay(data)
    return [
        ("the claims raised", edit(raise_claim), "cradles", "not the claimed score"),
        ("the seed changed", edit(lambda r: r.seed.__setitem__(0, r.seed[0] ^ 1)), "cradles", "not the claimed"),
        ("a frame dropped", edit(drop_frame), "cradles", "not the claimed"),
        ("another song's key", another_song.bytes(), "titan", "its last run is of cradles, not of titan"),
        ("another version", data[:7] + b"9" + data[8:], "cradles", "recorded by version"),
        ("truncated", data[:-100], "cradles", "cut short"),
        ("bomb-sized", bomb.bytes(zstd(bytes(17 << 20))), "cradles", "more than 16 MiB"),
        ("a too-fast turn", edit(turn_at_once), "cradles", "faster than a hand (3600)"),
    ]


def test_a_verified_run_ranks_above_a_higher_provisional_score(servers, store, bot_run):
    s = servers(*store, "--verifier", VERIFY)
    c = s.client()
    player, other = c.device("Ayşe"), c.device("Bora")
    claimed = Replay(bot_run).highest

    id = str(uuid.uuid4())
    status, body, _ = upload(c, player, bot_run, id=id)
    assert (status, body["state"]) == (202, "verifying"), body
    run = body["run"]
    assert settled(c, player, run) == {"run": run, "board": "cradles", "state": "verified", "score": claimed}
    # A resend of the same id and bytes gets the first answer; other bytes under it are refused.
    assert upload(c, player, bot_run, id=id)[:2] == (202, {"run": run, "state": "verifying"})
    assert upload(c, player, bot_run[:-1], id=id)[0] == 409

    assert c.submit(other, claimed + 1000, board="cradles")[1]["rank"] == 2
    assert c.submit(other, claimed + 1000)[1] == {"best": claimed + 1000, "rank": 2, "total": 2}
    for board in ("cradles", "HighScore"):
        assert c.call("GET", f"/v1/boards/{board}", token=other)[1]["entries"] == [
            {"rank": 1, "name": "Ayşe", "score": claimed, "verified": True, "run": run},
            {"rank": 2, "name": "Bora", "score": claimed + 1000, "verified": False, "run": ""}]

    # The ranked run is served as it was sent, to anyone; its state only to its owner.
    assert fetch(s, f"/v1/runs/{run}/replay") == (200, "application/octet-stream", bot_run)
    assert c.call("GET", f"/v1/runs/{run}", token=other)[0] == 404

    # The same run again under another id verifies, but an equal score raises
    # nothing: the first stays the ranked one, and the second is not served.
    again = upload(c, player, bot_run)[1]["run"]
    assert settled(c, player, again)["state"] == "verified"
    assert fetch(s, f"/v1/runs/{again}/replay")[0] == 404
    me = c.call("GET", "/v1/boards/cradles/me", token=player)[1]
    assert (me["rank"], me["score"], me["entries"][0]["run"]) == (1, claimed, run)

    # The record keeps it all over a restart.
    s.stop()
    s = servers(*store, "--verifier", VERIFY)
    c = s.client()
    assert c.call("GET", "/v1/boards/HighScore", token=other)[1]["entries"][0]["run"] == run
    assert fetch(s, f"/v1/runs/{run}/replay")[2] == bot_run


def fetch(server, path):
    """Status, content type and the raw body of a GET."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    conn.request("GET", path)
    r = conn.getresponse()
    out = r.status, r.getheader("Content-Type"), r.read()
    conn.close()
    return out


def test_tampered_replays_are_refused_and_never_ranked(servers, store, bot_run):
    s = servers(*store, "--verifier", VERIFY)
    c = s.client()
    token = c.device()
    cases = tampered(bot_run)
    runs = []
    for what, data, board, _ in cases:
        status, body, _ = upload(c, token, data, board=board)
        assert status == 202, (what, body)
        runs.append(body["run"])
    wrong = []
    for (what, _, _, reason), run in zip(cases, runs):
        got = settled(c, token, run)
        if got["state"] != "refused" or reason not in got["reason"]:
            wrong.append(f"{what}: {got}")
    assert not wrong, "\n".join(wrong)
    for board in ("HighScore", "cradles", "titan"):
        assert c.call("GET", f"/v1/boards/{board}", token=token)[1]["total"] == 0
    assert all(fetch(s, f"/v1/runs/{run}/replay")[0] == 404 for run in runs)


def test_bad_uploads(servers, bot_run, tmp_path):
    s = servers("--data", str(tmp_path / "data"), "--verifier", VERIFY)
    c = s.client()
    token = c.device()
    uid = "123e4567-e89b-12d3-a456-426614174000"
    cases = [
        # (method, path, body, token, status, a piece of the error)
        ("PUT", f"/v1/boards/titan/runs/{uid}", bot_run, token, 400, "the replay is of cradles, not titan"),
        ("PUT", f"/v1/boards/HighScore/runs/{uid}", bot_run, token, 400, "its song's board"),
        ("PUT", "/v1/boards/cradles/runs/run-1", bot_run, token, 400, "UUID"),
        ("PUT", f"/v1/boards/cradles/runs/{uid}", b"", token, 400, "the run's replay"),
        ("PUT", f"/v1/boards/nosong/runs/{uid}", bot_run, token, 404, "no such board"),
        ("PUT", f"/v1/boards/cradles/runs/{uid}", bot_run, None, 401, "token"),
        ("POST", f"/v1/boards/cradles/runs/{uid}", bot_run, token, 405, "method"),
        ("PUT", f"/v1/boards/cradles/runs/{uid}", bytes((1 << 20) + 1), token, 413, "over 1 MiB"),
        ("GET", "/v1/runs/1", None, None, 401, "token"),
        ("GET", "/v1/runs/x1", None, token, 404, "no such run"),
        ("GET", "/v1/runs/99", None, token, 404, "no such run"),
        ("GET", "/v1/runs/99/replay", None, None, 404, "no ranked run"),
        ("GET", "/v1/runs/1/frames", None, token, 404, "no such path"),
    ]
    wrong = []
    for method, path, body, tok, want, says in cases:
        status, answer, _ = c.call(method, path, body, tok, headers={"Content-Type": "application/octet-stream"})
        if status != want or says not in answer.get("error", ""):
            wrong.append(f"{method} {path}: {status} {answer}, not {want} {says!r}")
        if status == 413:
            c = s.client()  # answered unread, and closed
    assert not wrong, "\n".join(wrong)
    # A score's body keeps its own limit.
    assert c.call("POST", "/v1/boards/cradles/scores", b"x" * (65 * 1024), token)[0] == 413


def test_without_a_verifier_runs_are_not_taken(servers, tmp_path, bot_run):
    s = servers("--data", str(tmp_path / "data"))
    c = s.client()
    token = c.device()
    status, body, _ = upload(c, token, bot_run)
    assert (status, body) == (503, {"error": "this board verifies no runs (it has no verifier)"})
    assert c.submit(token, 10, board="cradles")[1] == {"best": 10, "rank": 1, "total": 1}


FAKES = {
    "hangs": ("exec sleep 30\n", "the verifier took longer than 0.5 s"),
    "crashes": ("kill -SEGV $$\n", "the verifier crashed (signal 11)"),
    "fails": ("exit 3\n", "the verifier failed (exit status 3)"),
    "babbles": ("echo 'verified!'\n", "the verifier's answer does not read"),
}


@pytest.mark.parametrize("fake", sorted(FAKES))
def test_a_verifier_that_hangs_or_crashes_refuses_the_run(servers, tmp_path, bot_run, fake):
    script, reason = FAKES[fake]
    program = tmp_path / "verifier"
    program.write_text("#!/bin/sh\ncat >/dev/null\n" + script)
    program.chmod(0o755)
    s = servers("--data", str(tmp_path / "data"), "--verifier", str(program), "--verify-timeout", "0.5")
    c = s.client()
    token = c.device()
    run = upload(c, token, bot_run)[1]["run"]
    assert settled(c, token, run) == {"run": run, "board": "cradles", "state": "refused", "reason": reason}
    assert c.call("GET", "/v1/boards/cradles", token=token)[1]["total"] == 0


def test_runs_left_verifying_are_verified_after_a_restart(servers, store, tmp_path, bot_run):
    # A verifier that never answers, stopped with the server: the run stays
    # verifying, and the next server's verifier takes it.
    program = tmp_path / "verifier"
    program.write_text("#!/bin/sh\nexec sleep 30\n")
    program.chmod(0o755)
    s = servers(*store, "--verifier", str(program), "--verify-timeout", "60")
    c = s.client()
    token = c.device()
    run = upload(c, token, bot_run)[1]["run"]
    assert c.call("GET", f"/v1/runs/{run}", token=token)[1]["state"] == "verifying"
    assert s.stop()[0] == 0
    s = servers(*store, "--verifier", VERIFY)
    c = s.client()
    assert settled(c, token, run)["state"] == "verified"
