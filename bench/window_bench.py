#!/usr/bin/env python3
"""The game window's cost, against a bare SDL2 + OpenGL 3.3 program of this
repository that opens a window of the same size and only clears and swaps.

usage: window_bench.py --app TEMBRILO --bare BARE-WINDOW [--quick]

  1. Frame cost: the bot plays Cradles in the window with vsync off, and the
     bare program runs as many frames, alternately; the median and 99th
     percentile frame time of both and their ratio, and our own code's CPU
     time a frame (the engine and the game, and the renderer gathering what to
     draw, without the driver), timed inside the frame (--frame-stats). The 3D
     scene's scale adapts as in play; with vsync off there is no display to
     keep up with, so its budget is the goal itself: 1.5 times the bare
     window's median frame of the same round (--frame-budget). The game with
     the scene whole (--render-scale 1) runs in each round too, for what the
     scale buys.
  2. Start-up: from the process's start to its first presented frame (the main
     menu), against the bare program's start to its first, alternately.
  3. Peak memory while the bot plays a whole song.
  4. Inside each frame of a whole song: heap allocations of ours (operator new)
     and SQLite's (its pool's trips to the heap), the disk syncs on the game's
     thread, and our own time.
  5. Our own time a frame on the main menu while a best waits to go to an
     online board that is down (a closed port) or slow (a server that takes
     each request and never answers), alternately with none set (the build's
     address, which fails at once): it must not grow while requests wait.

Under Xvfb with Mesa's software renderer, the driver's fill dominates the
frame, so our own code's time is the figure that matters. It reports; it
never fails. Without a display it runs itself under xvfb-run.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

OURS_MEDIAN_GOAL, OURS_P99_GOAL = 500.0, 2000.0  # microseconds
FRAME_RATIO_GOAL, START_RATIO_GOAL = 1.5, 2.0
MEMORY_GOAL = 150 * 1024 * 1024
BOARD_GROWTH_GOAL = 50.0  # microseconds


def verdict(met):
    return "met" if met else "not met"


def figure(name, value, goal, met):
    """A line for ./tembrilo bench's table, where TEMBRILO_BENCH_FIGURES names a file."""
    path = os.environ.get("TEMBRILO_BENCH_FIGURES")
    if path:
        with open(path, "a") as f:
            f.write(f"{name}\t{value}\t{goal}\t{verdict(met)}\n")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(p * (len(ordered) - 1)))]


def read_stats(path):
    """The frame rows as dicts of floats, and the first frame's time if it was written."""
    rows, first = [], None
    with open(path) as f:
        header = None
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "# first_frame_us":
                first = float(parts[1])
            elif header is None:
                header = parts
            else:
                rows.append({k: float(v) for k, v in zip(header, parts)})
    return rows, first


def run(command, env=None):
    """Runs to the end; the child's own peak resident size in bytes."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise SystemExit(f"window_bench: {' '.join(command)} exited with status {status}")
    return usage.ru_maxrss * 1024


class SilentBoard:
    """A loopback port that takes every connection and request and never answers."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


def closed_port_url():
    with socket.create_server(("127.0.0.1", 0)) as s:
        return f"http://127.0.0.1:{s.getsockname()[1]}"


def launched(env):
    env = dict(env)
    env["TEMBRILO_LAUNCHED_AT"] = str(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        if not shutil.which("xvfb-run"):
            sys.exit("window_bench: no display and no xvfb-run (Debian package xvfb)")
        env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE=os.environ.get("LIBGL_ALWAYS_SOFTWARE", "1"))
        sys.exit(subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x720x24", sys.executable,
                                 os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode)

    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    work = tempfile.mkdtemp(prefix="tembrilo-window-bench-")
    rounds, frames, warm = (2, 600, 120) if args.quick else (5, 1800, 120)
    try:
        print("Window benchmarks: the game against a bare SDL2 + OpenGL 3.3 window of the same size, "
              f"{rounds} rounds each, alternately")
        print(f"   ({os.environ.get('LIBGL_ALWAYS_SOFTWARE') and 'Mesa software renderer, ' or ''}"
              "vsync off, frame times in microseconds)\n")

        game_wall, whole_wall, bare_wall, ours, scales = [], [], [], [], []
        for r in range(rounds):
            stats = os.path.join(work, f"bare{r}.tsv")
            run([args.bare, str(frames + warm), stats], env)
            rows, _ = read_stats(stats)
            bare_round = [row["wall_us"] for row in rows[warm:]]
            bare_wall += bare_round
            budget_ms = FRAME_RATIO_GOAL * statistics.median(bare_round) / 1000
            for scale, walls in ((["--frame-budget", f"{budget_ms:.3f}"], game_wall), (["--render-scale", "1"],
                                                                                      whole_wall)):
                stats = os.path.join(work, f"game{r}-{len(walls)}.tsv")
                run([args.app, "--data-dir", tempfile.mkdtemp(dir=work), "--song", "cradles", "--autoplay",
                     "--fixed-dt", str(1 / 60), "--frames", str(frames + warm), "--frame-stats", stats, *scale], env)
                rows, _ = read_stats(stats)
                walls += [row["wall_us"] for row in rows[warm:]]
                if walls is game_wall:
                    ours += [row["ours_us"] for row in rows[warm:]]
                    scales += [row["scale"] for row in rows[warm:]]
        gm, gp, bm, bp = (statistics.median(game_wall), percentile(game_wall, 0.99), statistics.median(bare_wall),
                          percentile(bare_wall, 0.99))
        wm = statistics.median(whole_wall)
        om, op = statistics.median(ours), percentile(ours, 0.99)
        at_half = sum(1 for s in scales if s <= 0.5) / len(scales)
        print("1. Frame cost while the bot plays Cradles")
        print(f"   the game: median {gm:9.1f}   99th percentile {gp:9.1f}   (the scene's scale: median "
              f"{statistics.median(scales):.2f}, {100 * at_half:.0f}% of the frames at half)")
        print(f"   bare:     median {bm:9.1f}   99th percentile {bp:9.1f}")
        print(f"   game / bare: median {gm / bm:.2f}, 99th percentile {gp / bp:.2f}; "
              f"goal within {FRAME_RATIO_GOAL}: {verdict(gm / bm <= FRAME_RATIO_GOAL)}")
        print(f"   the scene always whole: median {wm:.1f}, {wm / bm:.2f} times bare")
        print(f"   our own code a frame: median {om:.1f}, goal under {OURS_MEDIAN_GOAL:.0f}: "
              f"{verdict(om < OURS_MEDIAN_GOAL)}; 99th percentile {op:.1f}, goal under {OURS_P99_GOAL:.0f}: "
              f"{verdict(op < OURS_P99_GOAL)}\n")
        figure("window: frame time, game / bare window (median)", f"{gm / bm:.2f}", f"within {FRAME_RATIO_GOAL}",
               gm / bm <= FRAME_RATIO_GOAL)
        figure("window: our own code a frame, median (us)", f"{om:.1f}", f"under {OURS_MEDIAN_GOAL:.0f}",
               om < OURS_MEDIAN_GOAL)
        figure("window: our own code a frame, 99th percentile (us)", f"{op:.1f}", f"under {OURS_P99_GOAL:.0f}",
               op < OURS_P99_GOAL)

        game_start, bare_start = [], []
        for r in range(rounds * 2):
            stats = os.path.join(work, f"gamestart{r}.tsv")
            run([args.app, "--data-dir", os.path.join(work, f"start{r}"), "--frames", "1", "--frame-stats", stats],
                launched(env))
            game_start.append(read_stats(stats)[1])
            stats = os.path.join(work, f"barestart{r}.tsv")
            run([args.bare, "1", stats], launched(env))
            bare_start.append(read_stats(stats)[1])
        gs, bs = statistics.median(game_start) / 1000, statistics.median(bare_start) / 1000
        print("2. Start-up: process start to the first presented frame (the main menu), ms")
        print(f"   the game {gs:.1f}, bare {bs:.1f}; game / bare {gs / bs:.2f}, goal within {START_RATIO_GOAL}: "
              f"{verdict(gs / bs <= START_RATIO_GOAL)}\n")
        figure("window: start-up to the menu's first frame, game / bare", f"{gs / bs:.2f}",
               f"within {START_RATIO_GOAL}", gs / bs <= START_RATIO_GOAL)

        peak = run([args.app, "--data-dir", os.path.join(work, "song"), "--song", "freakshow", "--autoplay",
                    "--fixed-dt", "0.25", "--frames", "760"], env)
        print("3. Peak memory while the bot plays Freakshow to its end panel")
        print(f"   {peak / 1048576:.1f} MB resident at most, goal under 150 MB: {verdict(peak < MEMORY_GOAL)}\n")
        figure("window: peak memory over a song (MB)", f"{peak / 1048576:.1f}", "under 150", peak < MEMORY_GOAL)

        # A player's game: no --trace, whose lines are made as they happen.
        song_frames = 3000 if args.quick else 210 * 60 + 300
        stats = os.path.join(work, "frames.tsv")
        run([args.app, "--data-dir", os.path.join(work, "frames"), "--song", "cradles", "--autoplay",
             "--fixed-dt", str(1 / 60), "--frames", str(song_frames), "--frame-stats", stats], env)
        rows, _ = read_stats(stats)
        playing = [row for row in rows if row["playing"] == 1]
        after = playing[1:]  # the song starts in the first: its click makes its flourishes
        allocating = [row for row in after if row["allocs"] > 0 or row["sqlite_heap"] > 0]
        blocking = [row for row in after if row["syncs"] > 0]
        ours99 = percentile([row["ours_us"] for row in after], 0.99)
        print(f"4. Inside each frame, while the bot plays Cradles {'for 50 s' if args.quick else 'to its end'}"
              " (no --trace)")
        print(f"   {len(after)} frames after the song's start: {len(allocating)} with a heap allocation of ours or "
              f"SQLite's, {len(blocking)} with a disk sync on the game's thread; goal none: "
              f"{verdict(not allocating and not blocking)}")
        print("   (network waits: none by construction, the requests are polled without waiting)")
        print(f"   our own code a frame, 99th percentile {ours99:.1f}, goal under {OURS_P99_GOAL:.0f}: "
              f"{verdict(ours99 < OURS_P99_GOAL)}")
        figure("window: frames in play with an allocation or a blocking call", str(len(allocating) + len(blocking)),
               "none", not allocating and not blocking)

        # A best to send, then the menu with it in flight: the window holds the board while a song
        # plays, so the menu and the end panel are where its requests run.
        prepared = os.path.join(work, "prepared")
        run([args.app, "--data-dir", prepared, "--song", "cradles", "--autoplay", "--fixed-dt", str(1 / 60),
             "--frames", "900"], env)
        silent = SilentBoard()
        boards = {"not set": [], "down": [], "slow": []}
        blocked = {name: 0 for name in boards}
        menu_frames = 600 if args.quick else 1800
        try:
            for r in range(rounds):
                for name, url in (("not set", None), ("down", closed_port_url()), ("slow", silent.url)):
                    data = os.path.join(work, f"board-{r}-{name.replace(' ', '-')}")
                    shutil.copytree(prepared, data)
                    stats = data + ".tsv"
                    run([args.app, "--data-dir", data, "--frames", str(menu_frames + warm), "--frame-stats", stats,
                         *(["--board-url", url] if url else [])], env)
                    rows, _ = read_stats(stats)
                    boards[name] += [row["ours_us"] for row in rows[warm:]]
                    blocked[name] += sum(1 for row in rows[warm:] if row["syncs"] > 0)
        finally:
            silent.close()
        base_m = statistics.median(boards["not set"])
        print(f"5. Our own code a frame on the main menu with a best to send to a board that is down or never "
              f"answers, {rounds} rounds of {menu_frames} frames each, alternately with none set")
        grown = 0.0
        for name, ours_board in boards.items():
            m, p = statistics.median(ours_board), percentile(ours_board, 0.99)
            print(f"   board {name:8s}: median {m:7.1f}   99th percentile {p:7.1f}   frames with a disk sync on "
                  f"the game's thread {blocked[name]}")
            if name != "not set":
                grown = max(grown, m - base_m)
        # What a player could feel is time taken from the frame: the goal is a share of a
        # 60 Hz frame, not of our own few tens of microseconds (the HTTP client's poll of a
        # waiting connection, each frame, is some of them).
        print(f"   our own code's median grows by at most {grown:.1f} us ({100 * grown / base_m:.0f}%) with a "
              f"request waiting, goal under {BOARD_GROWTH_GOAL:.0f} us (0.3% of a 60 Hz frame): "
              f"{verdict(grown < BOARD_GROWTH_GOAL)}\n")
        figure("window: our own code a frame, growth with the board down or slow (us, median)", f"{grown:.1f}",
               f"under {BOARD_GROWTH_GOAL:.0f}", grown < BOARD_GROWTH_GOAL)
        stalls = blocked["down"] + blocked["slow"]
        figure("window: frames with a blocking call, board down or slow", str(stalls), "none", stalls == 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
