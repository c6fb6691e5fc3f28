"""The runner submitting to the online board: a real tembrilo-board on SQLite,
down for a session, or a hostile one of the test's own, all on 127.0.0.1.

The programs are named by TEMBRILO_SIM and TEMBRILO_BOARD.
"""
import http.server
import importlib.util
import json
import os
import sqlite3
import stat
import subprocess
import threading

import pytest

SIM = os.environ.get("TEMBRILO_SIM", "")
_spec = importlib.util.spec_from_file_location(
    "board_fixtures", os.path.join(os.path.dirname(__file__), "board", "conftest.py"))
board_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(board_fixtures)
free_port = board_fixtures.free_port
servers = board_fixtures.servers

SONG = "click kalibretamam\nclick play\nclick şarkı1\nautoplay on\nrun 300\nnetwork\nstate\n"


def run(data, url, script=SONG, timeout=2):
    done = subprocess.run([SIM, "--trace", "--data-dir", str(data), "--board-url", url, "--http-timeout",
                           str(timeout)], input=script, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    events = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    return events, done.stdout, done.stderr


def local(data, sql):
    db = sqlite3.connect(os.path.join(data, "settings.sqlite3"))
    try:
        row = db.execute(sql).fetchone()
        return row[0] if row else None
    finally:
        db.close()


def local_best(data):
    return local(data, "SELECT best FROM leaderboard WHERE board = 'HighScore'")


def board_best(board, data):
    """The board's own answer for this data folder's device."""
    token = local(data, "SELECT value FROM texts WHERE key = 'board.token'")
    client = board.client()
    try:
        status, body, _ = client.call("GET", "/v1/boards/HighScore/me?around=0", token=token)
    finally:
        client.close()
    return body["score"] if status == 200 else None


def said(err):
    return [line for line in err.splitlines() if line.startswith("board:")]


def test_a_song_with_the_bot_leaves_its_best_on_the_board(servers, tmp_path):
    board = servers("--data", str(tmp_path / "board"))
    data = tmp_path / "game"
    events, out, err = run(data, board.url)
    best = local_best(data)
    assert best and best > 0
    assert board_best(board, data) == best
    calls = [e for e in events if e["type"] == "board"]
    assert [c["call"] for c in calls][0] == "devices"
    scores = [c for c in calls if c["call"] == "score"]
    assert scores and scores[-1]["score"] == best and scores[-1]["status"] == 200, calls
    # Hundreds of new bests in the song, a run of hits grouped into a few requests.
    assert len(scores) <= 3, scores
    token = local(data, "SELECT value FROM texts WHERE key = 'board.token'")
    assert token and token not in out and token not in err
    assert not said(err), err
    assert stat.S_IMODE(os.stat(data / "settings.sqlite3").st_mode) == 0o600


def test_a_board_down_for_a_whole_session_is_sent_the_best_at_the_next(servers, tmp_path):
    data = tmp_path / "game"
    _, _, err = run(data, f"http://127.0.0.1:{free_port()}")
    best = local_best(data)
    assert best and best > 0
    assert len(said(err)) == 1 and "they are kept and sent later" in said(err)[0], err
    assert local(data, "SELECT value FROM texts WHERE key = 'board.outbox.HighScore'").startswith(f"{best} ")
    board = servers("--data", str(tmp_path / "board"))
    events, _, err = run(data, board.url, "network\nstate\n")
    assert board_best(board, data) == best
    assert local(data, "SELECT count(*) FROM texts WHERE key = 'board.outbox.HighScore'") == 0
    assert not said(err), err


class Hostile(http.server.ThreadingHTTPServer):
    """Answers every request the same bad way, and counts them."""
    daemon_threads = True

    def __init__(self, mode):
        self.mode, self.requests, self.stop = mode, [], threading.Event()
        super().__init__(("127.0.0.1", 0), HostileHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.stop.set()
        self.shutdown()
        self.server_close()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class HostileHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.server.requests.append(self.command + " " + self.path)
        mode = self.server.mode
        if mode == "never":
            self.server.stop.wait(30)
            return
        status, body, headers = {
            "500": (500, b'{"error":"down"}', {}),
            "429": (429, b'{"error":"too many submissions"}', {"Retry-After": "30"}),
            "garbage": (200, b"<html>\x00\xff" + b"[" * 5000, {}),
        }[mode]
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = answer


@pytest.mark.parametrize("mode", ["500", "429", "garbage", "never"])
def test_a_hostile_board_leaves_the_game_playing_says_so_once_and_is_sent_later(servers, tmp_path, mode):
    hostile = Hostile(mode)
    data = tmp_path / "game"
    try:
        events, _, err = run(data, hostile.url, timeout=1)
    finally:
        hostile.close()
    state = [e for e in events if e["type"] == "state"][-1]
    assert state["frame"] >= 18000, "the song did not play on"
    best = local_best(data)
    assert best and best > 0
    assert len(said(err)) == 1, err
    # A request at a time; and after Retry-After: 30, none again in the session.
    assert 1 <= len(hostile.requests) <= (1 if mode in ("429", "never") else 6), hostile.requests
    board = servers("--data", str(tmp_path / "board"))
    run(data, board.url, "network\nstate\n")
    assert board_best(board, data) == best
