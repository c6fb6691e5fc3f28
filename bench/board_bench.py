#!/usr/bin/env python3
"""The board service against PostgreSQL on this machine: submissions a second
through the server beside pgbench running the same upsert as single
transactions, with as many connections as cores, taken in turn in one run;
and the latency of a submission and of a rank query with 1,000,000 owners on
the board. The load comes from wrk (bench/board_submit.lua, board_rank.lua).

PostgreSQL runs in a temporary folder, as `nobody` when run as root; all
traffic goes to 127.0.0.1 and to its unix socket.

usage: board_bench.py --board TEMBRILO_BOARD [--quick]
"""
import argparse
import http.client
import json
import os
import pwd
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from figures import figure  # beside this file

HERE = os.path.dirname(os.path.abspath(__file__))
PG_BIN = "/usr/lib/postgresql/15/bin"
OWNERS = 1_000_000
DEVICES = 1000  # the bench's own, which submit and ask their rank


class Postgres:
    def __init__(self, folder):
        self.dir = folder
        self.port = free_port()
        self.user = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(folder, nobody.pw_uid, nobody.pw_gid)
            self.user = ["runuser", "-u", "nobody", "--"]
        self.data = os.path.join(folder, "data")
        self.tool("initdb", "-D", self.data, "-U", "postgres", "-A", "trust")
        options = (f"-p {self.port} -k {folder} -c listen_addresses='' -c max_connections=200"
                   " -c shared_buffers=512MB")
        self.tool("pg_ctl", "-D", self.data, "-o", options, "-l", os.path.join(folder, "log"), "-w", "start")
        self.tool("createdb", *self.where(), "board")
        self.url = f"postgresql:///board?host={folder}&port={self.port}&user=postgres"

    def where(self):
        return ["-h", self.dir, "-p", str(self.port), "-U", "postgres"]

    def tool(self, name, *args, **kw):
        return subprocess.run(self.user + [os.path.join(PG_BIN, name), *args], check=True, cwd=self.dir,
                              capture_output=True, text=True, **kw)

    def sql(self, text):
        self.tool("psql", *self.where(), "-q", "-v", "ON_ERROR_STOP=1", "-d", "board", "-c", text)

    def stop(self):
        self.tool("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, board, url):
        start = time.monotonic()
        self.proc = subprocess.Popen([board, "--listen", "127.0.0.1:0", "--postgres", url, "--rate", "1000000"],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if "serving " not in line:
            sys.exit(f"board bench: the server did not start: {line!r}")
        self.started = time.monotonic() - start
        self.url = line.split("serving ", 1)[1].split(" ", 1)[0]
        self.port = int(self.url.rsplit(":", 1)[1])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(30)


def register(port, count):
    tokens = []
    lock = threading.Lock()

    def some(n):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for _ in range(n):
            c.request("POST", "/v1/devices")
            r = c.getresponse()
            body = json.loads(r.read())
            with lock:
                tokens.append((int(body["device"]), body["token"]))
        c.close()

    threads = [threading.Thread(target=some, args=(count // 8,)) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return [t for _, t in sorted(tokens)]


def wrk(script, url, tokens, cores, seconds):
    # A thread a connection, as pgbench's -j: four threads for fifteen
    # connections took answers that come back together one after another.
    out = subprocess.run(["wrk", "-t", str(cores), "-c", str(cores), "-d", f"{seconds}s",
                          "-s", os.path.join(HERE, script), url, "--", tokens],
                         check=True, capture_output=True, text=True, timeout=seconds + 60).stdout
    result = json.loads(out.strip().splitlines()[-1])
    if result["non2xx"] or result["errors"]:
        print(f"board bench: {script}: {result['non2xx']} answers not 2xx, {result['errors']} errors",
              file=sys.stderr)
    result["rate"] = result["requests"] / (result["us"] / 1e6)
    return result


def pgbench(pg, cores, seconds, script):
    out = pg.tool("pgbench", *pg.where(), "-n", "-M", "prepared", "-c", str(cores), "-j", str(cores),
                  "-T", str(seconds), "-D", f"devices={DEVICES}", "-f", script, "board",
                  timeout=seconds + 60).stdout
    return float(re.search(r"tps = ([0-9.]+) \(without initial connection time\)", out).group(1))


# The server's commit, one submission a transaction: the answer kept under its
# id and the best raised, on copies of the server's tables of the same size.
PGBENCH_SCRIPT = """\\set device random(1, :devices)
\\set score random(0, 2147483647)
BEGIN;
INSERT INTO pgb_submissions (device, id, board, score, best, rank, total)
  VALUES (:device, gen_random_uuid()::text, 'HighScore', :score, :score, 0, 0);
INSERT INTO pgb_bests (board, device, score, reached) VALUES ('HighScore', :device, :score, :score)
  ON CONFLICT (board, device) DO UPDATE SET score = excluded.score, reached = excluded.reached
  WHERE pgb_bests.score < excluded.score;
END;
"""


def fill(pg):
    """The bench's devices hold ids 1..DEVICES; the rest of the million are
    made here, each with a best on HighScore, as is each of the bench's."""
    pg.sql(f"INSERT INTO devices (token_hash, name) SELECT 'filler-' || g, 'p' || g"
           f" FROM generate_series(1, {OWNERS - DEVICES}) g;"
           "INSERT INTO bests (board, device, score, reached)"
           " SELECT 'HighScore', id, (random() * 2147483647)::int, id FROM devices;"
           "CREATE TABLE pgb_bests (LIKE bests INCLUDING ALL);"
           "INSERT INTO pgb_bests SELECT * FROM bests;"
           "CREATE TABLE pgb_submissions (LIKE submissions INCLUDING ALL);")
    pg.sql("VACUUM ANALYZE")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--board", required=True)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    for tool in ("wrk", os.path.join(PG_BIN, "pgbench")):
        if not shutil.which(tool):
            sys.exit(f"board bench: {tool} is missing")
    cores = os.cpu_count() or 1
    # Short rounds taken in turn, so a change in the machine's other load
    # falls on both sides alike.
    seconds, rounds = (2, 2) if args.quick else (3, 5)
    folder = tempfile.mkdtemp(prefix="tembrilo-board-bench-")
    os.chmod(folder, 0o755)
    pg = None
    try:
        pg = Postgres(folder)
        server = Server(args.board, pg.url)
        tokens = register(server.port, DEVICES)
        server.stop()
        tokens_file = os.path.join(folder, "tokens")
        with open(tokens_file, "w") as f:
            f.write("\n".join(tokens) + "\n")
        script = os.path.join(folder, "upsert.sql")
        with open(script, "w") as f:
            f.write(PGBENCH_SCRIPT)
        os.chmod(script, 0o644)
        fill(pg)
        server = Server(args.board, pg.url)
        print(f"board bench: the server loaded {OWNERS} owners and was ready in {server.started:.2f} s")

        ours, theirs, subs = [], [], []
        for _ in range(rounds):
            r = wrk("board_submit.lua", server.url, tokens_file, cores, seconds)
            ours.append(r["rate"])
            subs.append(r)
            theirs.append(pgbench(pg, cores, seconds, script))
            print(f"board bench: server {ours[-1]:.0f}/s, pgbench {theirs[-1]:.0f}/s")
        ranks = [wrk("board_rank.lua", server.url, tokens_file, cores, seconds) for _ in range(rounds)]
        server.stop()

        ours_m, theirs_m = statistics.median(ours), statistics.median(theirs)
        ratio = statistics.median(a / b for a, b in zip(ours, theirs))
        figure(f"board: submissions a second through the server on PostgreSQL, {cores} connections",
               f"{ours_m:.0f}", "none (stated)", None)
        figure(f"board: pgbench, the same upsert a transaction, {cores} clients", f"{theirs_m:.0f}",
               "none (stated)", None)
        figure("board: submissions a second, server / pgbench (median of the rounds)", f"{ratio:.2f}",
               "at least 1.00", ratio >= 1)

        def ms(results, key):
            return statistics.median(r[key] for r in results) / 1000

        for what, results in (("a submission", subs), ("a rank query", ranks)):
            figure(f"board: {what} at 1,000,000 owners, p50 (ms)", f"{ms(results, 'p50_us'):.2f}",
                   "none (stated)", None)
            p99 = ms(results, "p99_us")
            figure(f"board: {what} at 1,000,000 owners, p99 (ms)", f"{p99:.2f}", "under 25", p99 < 25)
    finally:
        if pg:
            try:
                pg.stop()
            except subprocess.CalledProcessError:
                pass
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
