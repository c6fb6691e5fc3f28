#!/usr/bin/env python3
"""The online board's grouping: the bot plays each song through the runner
against a real tembrilo-board on SQLite, from a fresh data folder so that
nearly every hit is a new best, and the board's requests are counted against
the submissions the game made. All traffic goes to 127.0.0.1.

usage: online_bench.py --sim TEMBRILO_SIM --board TEMBRILO_BOARD [--quick]
"""
import argparse
import collections
import json
import os
import shutil
import subprocess
import tempfile

from figures import figure  # beside this file

SONGS = 6
# The best after the song, and one more should a best come in while that one is in flight.
MOST_A_SONG = 2


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sim", required=True)
    p.add_argument("--board", required=True)
    p.add_argument("--quick", action="store_true")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="tembrilo-online-bench-")
    board = subprocess.Popen([args.board, "--listen", "127.0.0.1:0", "--data", os.path.join(work, "board")],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = board.stdout.readline().split("serving ", 1)[1].split(" ", 1)[0]
        songs = 2 if args.quick else SONGS
        bests = requests = most = 0
        for n in range(1, songs + 1):
            script = f"click kalibretamam\nclick play\nclick şarkı{n}\nautoplay on\nrun 300\nnetwork\nstate\n"
            done = subprocess.run([args.sim, "--trace", "--data-dir", os.path.join(work, f"game{n}"),
                                   "--board-url", url], input=script, capture_output=True, text=True,
                                  timeout=300, check=True)
            events = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
            # A song's bests go to HighScore and to the song's own board: counted board by board.
            sent = collections.Counter(e["board"] for e in events if e["type"] == "board" and e["call"] == "score")
            bests += sum(1 for e in events if e["type"] == "submit")
            requests += sum(sent.values())
            most = max([most, *sent.values()])
        figure("online board: score requests a song and board, bot from a fresh folder",
               f"{requests / songs / 2:.1f} for {bests / songs:.0f} new bests (most {most})",
               f"at most {MOST_A_SONG} a song and board", most <= MOST_A_SONG)
    finally:
        board.terminate()
        board.wait(15)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
