#!/usr/bin/env python3
"""The same bits everywhere: runs recorded by the GCC, Clang and WebAssembly
builds, each re-played by each build, reach the same score, frame by frame.

Each run (the bot, or attitudes set by the script) is recorded once by each
build; every recording is verified by every build with --frames, which prints
the score wherever it changes and a digest of every frame's score and poses.
All nine re-plays of a run must print the same lines, and reach what they
claim. The table goes to standard output, as the README shows it.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

START = "click kalibretamam\nclick play\n"
# name, seed, script
RUNS = [(f"bot, song {n}", seed, START + f"autoplay on\nframes {n}\nclick şarkı{n}\nrun 300\n")
        for n, seed in [(1, 3), (2, 1), (3, 9), (4, 7), (5, 11), (6, 2)]] + [
    ("bot, paused twice, song 6", 2,
     START + "autoplay on\nclick şarkı6\nrun 20\nclick durdur\nframes 40\nclick resume\n"
     "run 30\nclick durdur\nframes 3\nclick resume\nrun 300\n"),
    ("turning by hand, song 2", 4,
     START + "click şarkı2\n"
     + "".join(f"attitude 0 {s:.7f} 0 {c:.7f}\nrun 0.7\n" for s, c in
               [(0.0871557, 0.9961947), (-0.1736482, 0.9848078), (0.0, 1.0), (0.2588190, 0.9659258)] * 40)
     + "run 300\n"),
    ("held still, song 5", 5, START + "click şarkı5\nframes 2\nattitude 0.0871557 0 0 0.9961947\nrun 300\n"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gcc", required=True)
    ap.add_argument("--clang", required=True)
    ap.add_argument("--node", required=True)
    ap.add_argument("--wasm", required=True)
    a = ap.parse_args()
    for f in (a.gcc, a.clang, a.wasm):
        if not os.path.exists(f):
            print(f"same_bits: {f} is not built", file=sys.stderr)
            return 1
    builds = {
        "GCC": ([a.gcc], lambda seed, out, script: ["--seed", str(seed), "--record", out, script]),
        "Clang": ([a.clang], lambda seed, out, script: ["--seed", str(seed), "--record", out, script]),
        "wasm": ([a.node, a.wasm], lambda seed, out, script: ["--seed", str(seed), "--record", out, script]),
    }
    with tempfile.TemporaryDirectory(prefix="tembrilo-samebits-") as tmp:
        # Written before any build reads them: the three builds of a run share its script.
        for r, (_, _, script) in enumerate(RUNS):
            with open(os.path.join(tmp, f"run{r}.sim"), "w") as f:
                f.write(script)

        def record(job):
            r, (name, seed, script), build = job
            path = os.path.join(tmp, f"run{r}.sim")
            out = os.path.join(tmp, f"run{r}-{build}.tbr")
            cmd, args = builds[build]
            p = subprocess.run(cmd + args(seed, out, path), capture_output=True, text=True, timeout=120)
            return job, out, p

        def verify(job):
            recording, build = job
            cmd, _ = builds[build]
            p = subprocess.run(cmd + ["--verify", recording, "--frames"], capture_output=True, text=True, timeout=120)
            return job, p

        jobs = [(r, run, b) for r, run in enumerate(RUNS) for b in builds]
        with ThreadPoolExecutor(max_workers=6) as pool:
            recorded = list(pool.map(record, jobs))
            bad = [(j, p) for j, _, p in recorded if p.returncode != 0]
            for (r, run, b), p in bad:
                print(f"same_bits: {run[0]}: {b} did not record: {p.stderr.strip()}", file=sys.stderr)
            if bad:
                return 1
            checks = [(out, b) for _, out, _ in recorded for b in builds]
            verified = dict(((out, b), p) for (out, b), p in pool.map(verify, checks))

    failures = 0
    print(f"| run | recorded by | {' | '.join('re-played by ' + b for b in builds)} |")
    print("|---|---|" + "---|" * len(builds))
    for r, run in enumerate(RUNS):
        first = None
        for (rr, _, rb), out, _ in recorded:
            if rr != r:
                continue
            cells = []
            for vb in builds:
                p = verified[(out, vb)]
                lines = p.stdout.splitlines()
                last = json.loads(lines[-1]) if p.returncode in (0, 1) and lines else None
                if last is None or not last["asClaimed"]:
                    failures += 1
                    cells.append(f"**refused** ({p.stderr.strip() or 'not as claimed'})")
                    continue
                if first is None:
                    first = p.stdout
                same = p.stdout == first
                failures += not same
                cells.append(f"{last['score']} ({last['highest']}) `{last['digest']}`" + ("" if same else " **differs**"))
            print(f"| {run[0]} | {rb} | {' | '.join(cells)} |")
    print(f"\nsame_bits: {len(RUNS)} runs, each recorded by {len(builds)} builds and re-played by each: "
          "score (highest) and the digest of every frame")
    if failures:
        print(f"same_bits: {failures} re-plays differ from the first of their run, or were refused", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
