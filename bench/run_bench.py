#!/usr/bin/env python3
"""Runs verified through the board service: the bot's run of cradles (3.5
minutes) recorded by the runner, uploaded again and again under new ids to a
real tembrilo-board on SQLite with one verifier child at a time, timed from
the first upload to the last verdict. Then the share of this machine's cores
that verification would take at the board bench's submission rate, with one
run for every song's submissions as the online bench counted them. All
traffic goes to 127.0.0.1.

usage: run_bench.py --sim TEMBRILO_SIM --board TEMBRILO_BOARD --verifier TEMBRILO_VERIFY [--quick]
"""
import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import uuid

from figures import figure  # beside this file

GOAL = 50  # runs a second on one verifier
# From the README's last full run, when this bench runs without the others' figures.
BOARD_RATE = 29103  # submissions a second through the server on PostgreSQL
REQUESTS_A_SONG_AND_BOARD = 1.0
BOARDS_A_SONG = 2  # HighScore and the song's own


def measured(prefix, otherwise):
    """The first number of a figure another bench wrote in this run, or `otherwise`."""
    path = os.environ.get("TEMBRILO_BENCH_FIGURES")
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                name, value = line.split("\t")[:2]
                if name.startswith(prefix):
                    return float(re.match(r"[0-9.]+", value).group()), True
    return otherwise, False


def cpu_seconds(pid):
    """The process's CPU time and its children's, once waited for."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sim", required=True)
    p.add_argument("--board", required=True)
    p.add_argument("--verifier", required=True)
    p.add_argument("--quick", action="store_true")
    args = p.parse_args()
    runs = 50 if args.quick else 300
    work = tempfile.mkdtemp(prefix="tembrilo-run-bench-")
    board = None
    try:
        replay = os.path.join(work, "cradles.tbr")
        script = "click kalibretamam\nclick play\nclick şarkı1\nautoplay on\nrun 230\n"
        subprocess.run([args.sim, "--record", replay], input=script, text=True, check=True,
                       stdout=subprocess.DEVNULL, timeout=300)
        data = open(replay, "rb").read()
        board = subprocess.Popen([args.board, "--listen", "127.0.0.1:0", "--data", os.path.join(work, "board"),
                                  "--rate", "1000000", "--verifier", args.verifier, "--verifiers", "1"],
                                 stdout=subprocess.PIPE, text=True)
        port = int(board.stdout.readline().split("serving ", 1)[1].split(" ", 1)[0].rsplit(":", 1)[1])
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

        def call(method, path, body=None, token=None):
            c.request(method, path, body=body, headers={"Authorization": f"Bearer {token}"} if token else {})
            r = c.getresponse()
            return r.status, json.loads(r.read())

        token = call("POST", "/v1/devices")[1]["token"]
        cpu0, t0 = cpu_seconds(board.pid), time.monotonic()
        ids = [call("PUT", f"/v1/boards/cradles/runs/{uuid.uuid4()}", data, token)[1]["run"] for _ in range(runs)]
        # One verifier takes the runs oldest first: the last settled, all are.
        while call("GET", f"/v1/runs/{ids[-1]}", token=token)[1]["state"] == "verifying":
            time.sleep(0.01)
        seconds, cpu = time.monotonic() - t0, cpu_seconds(board.pid) - cpu0
        verified = sum(call("GET", f"/v1/runs/{i}", token=token)[1]["state"] == "verified" for i in ids)
        rate = runs / seconds
        print(f"run bench: {runs} runs of {len(data)} bytes in {seconds:.2f} s, {verified} verified, "
              f"{cpu / runs * 1000:.1f} ms of CPU a run (the server and its children)")
        figure("runs: verified a second through the server, one verifier, a 3.5-minute song", f"{rate:.1f}",
               f"at least {GOAL}", verified == runs and rate >= GOAL)

        submissions, own = measured("board: submissions a second through the server", BOARD_RATE)
        per_board, _ = measured("online board: score requests a song and board", REQUESTS_A_SONG_AND_BOARD)
        per_run = per_board * BOARDS_A_SONG
        cores = submissions / per_run * cpu / runs
        source = "measured now" if own else "the README's figure"
        print(f"run bench: at {submissions:.0f} submissions a second ({source}),"
              f" one run for every {per_run:.1f} submissions, verification takes {cores:.1f} cores")
        figure(f"runs: share of the {os.cpu_count()} cores verification takes at the board's submission rate "
               f"(a run a {per_run:.0f} submissions)", f"{cores / os.cpu_count() * 100:.0f}%", "none (stated)", None)
    finally:
        if board:
            board.terminate()
            board.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
