#!/usr/bin/env python3
"""The board as a cluster (tools/cluster: servers behind HAProxy, PostgreSQL
with a replica, a Redis Cluster, each host a network namespace of its own),
under tembrilo-load:

- acknowledged submissions a second with 100,000 owners, and their p99, with
  every acknowledged best checked against PostgreSQL afterwards;
- the same load on 1, 2 and 3 servers, as ratios measured in one run;
- the time from a killed server, and from a killed Redis master, to full
  throughput again;
- a rank query's p99 with 1,000,000 owners on HighScore.

The servers are pinned (taskset) to cores set aside for them, two each; the
load, HAProxy and the databases have the rest. Every run is bounded, and the
cluster is taken down after, also on failure. Needs root (namespaces).

usage: cluster_bench.py --board TEMBRILO_BOARD --load TEMBRILO_LOAD [--quick]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

from figures import figure  # beside this file

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "cluster"))
import cluster as cluster_tool  # noqa: E402 (found through the path above)

SERVERS = 3
SERVER_CORES = 2  # each server's own
OWNERS = 100_000
RANK_OWNERS = 1_000_000
RANK_QUERIERS = 1000
SCALING_OWNERS = 20_000  # at 10 a second each, more than three servers take
# Every run's kept answers and the bulk owners' rows, over the tool's small default disk
# (a sparse file: only what is written takes room).
PG_DISK_MB = 8192
STATE = "/tmp/tembrilo-cluster-bench"


def cores():
    count = os.cpu_count() or 1
    servers = ",".join(str(i) for i in range(SERVERS * SERVER_CORES))
    rest = f"{SERVERS * SERVER_CORES}-{count - 1}" if count > SERVERS * SERVER_CORES + 1 else None
    return servers, rest


def pin(pid, cpus):
    """Every thread of `pid`, and what it starts from now on, on `cpus`."""
    if cpus and pid:
        subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(pid)], check=False, capture_output=True)


def server_cpus(index):
    first = index * SERVER_CORES
    return ",".join(str(first + i) for i in range(SERVER_CORES))


def start_server(c, index):
    s = c.servers[index]
    s.start()
    pin(s.proc.pid, server_cpus(index))


def pin_databases(c, cpus):
    with open(os.path.join(c.primary.data, "postmaster.pid")) as f:
        pin(int(f.readline()), cpus)
    with open(os.path.join(c.replica.data, "postmaster.pid")) as f:
        pin(int(f.readline()), cpus)
    for r in c.redis_nodes:
        pin(r.proc.pid, cpus)
    with open(os.path.join(c.state, "haproxy.pid")) as f:
        pin(int(f.readline()), cpus)


class Load:
    """One tembrilo-load run against the cluster; `started` is set once its
    timed part begins (after registering its owners)."""

    def __init__(self, tool, c, rest, owners, seconds, extra=(), connections=800, rate=10):
        args = [tool, "--url", c.url, "--owners", str(owners), "--connections", str(min(owners, connections)),
                "--threads", "4", "--seconds", str(seconds), "--owner-rate", str(rate), "--hits", "20",
                "--score", "1000000", *extra]
        if rest:
            args = ["taskset", "-c", rest] + args
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started = threading.Event()
        self.err = []
        threading.Thread(target=self.read_err, daemon=True).start()

    def read_err(self):
        for line in self.proc.stderr:
            if "timed part started" in line:
                self.started.set()
            else:
                self.err.append(line)
        self.started.set()

    def result(self, seconds):
        out, _ = self.proc.communicate(timeout=seconds + 300)
        if not out.strip():
            sys.exit(f"cluster bench: tembrilo-load gave no report (status {self.proc.returncode}): {''.join(self.err)}")
        return json.loads(out.strip().splitlines()[-1])


def run_load(tool, c, rest, owners, seconds, extra=(), **kw):
    load = Load(tool, c, rest, owners, seconds, extra, **kw)
    return load.result(seconds)


def board_total(c, token=[]):
    """The owners on HighScore as the cluster answers, 0 while it cannot."""
    try:
        if not token:
            made = urllib.request.Request(c.url + "/v1/devices", method="POST")
            with urllib.request.urlopen(made, timeout=5) as r:
                token.append(json.loads(r.read())["token"])
        asked = urllib.request.Request(c.url + "/v1/boards/HighScore?limit=1",
                                       headers={"Authorization": f"Bearer {token[0]}"})
        with urllib.request.urlopen(asked, timeout=5) as r:
            return json.loads(r.read())["total"]
    except (OSError, ValueError, KeyError):
        return 0


def up_count(c):
    return sum(v == "UP" for v in c.haproxy_states().values())


def with_servers(c, count):
    """Exactly the first `count` servers running, and HAProxy seeing them so."""
    for i, s in enumerate(c.servers):
        if i >= count and s.running():
            s.stop()
        if i < count and not s.running():
            start_server(c, i)
    if not cluster_tool.wait_for(lambda: up_count(c) == count, 20):
        sys.exit(f"cluster bench: HAProxy does not see {count} servers up: {c.haproxy_states()}")


def recovery(timeline, fault_at, started_at, tick=0.1):
    """Seconds from the fault to where a second's rate is back to 80% of the
    rate before it (the machine is shared: its rate wanders by a tenth);
    0 when it never fell below, None when it did not come back within the run."""
    fault = int((fault_at - started_at) / tick)
    before = timeline[max(0, fault - 20):fault]
    if fault <= 0 or not before:
        return None
    full = 0.8 * statistics.median(before)
    second = [sum(timeline[i:i + 10]) / 10 for i in range(len(timeline) - 10)]
    fell = next((i for i in range(fault, len(second)) if second[i] < full), None)
    if fell is None:
        return 0.0
    back = next((i for i in range(fell, len(second)) if timeline[i] >= full and second[i] >= full), None)
    return None if back is None else (back - fault) * tick


def fault_run(tool, c, rest, owners, seconds, fault, settle):
    load = Load(tool, c, rest, owners, seconds)
    load.started.wait(300)
    time.sleep(seconds / 3)
    fault_at = time.time()
    fault()
    result = load.result(seconds)
    settle()
    fault = int((fault_at - result["started_at"]) * 10)
    print(f"cluster bench: acknowledged each tenth of a second around the fault: "
          f"{result['timeline'][max(0, fault - 10):fault]} | {result['timeline'][fault:]}")
    took = recovery(result["timeline"], fault_at, result["started_at"])
    left = result["seconds"] - (fault_at - result["started_at"])
    return ("not back in %.0f s" % left if took is None else f"{took:.1f}"), took is not None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--board", required=True)
    ap.add_argument("--load", required=True)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    seconds, owners, rank_owners = (4, 20_000, 100_000) if args.quick else (10, OWNERS, RANK_OWNERS)
    rounds, scaling_seconds = (1, 3) if args.quick else (3, 5)
    # Long enough, after the fault a third of the way in, for a Redis fail-over and what follows it.
    fault_seconds = 12 if args.quick else 20
    if os.geteuid() != 0:
        figure(f"cluster: acknowledged submissions a second, {owners:,} owners",
               "not measured: needs root (network namespaces)", "at least 50000", False)
        return
    servers_cpus, rest = cores()
    c = cluster_tool.Cluster(servers=SERVERS, board=args.board, tag="b", state=STATE,
                             server_threads=SERVER_CORES, server_args=("--rate", "20"),
                             pg_disk_mb=PG_DISK_MB)
    clustered = c.use_redis
    try:
        c.up()
        pin_databases(c, rest)
        for i, s in enumerate(c.servers):
            if s.running():
                pin(s.proc.pid, server_cpus(i))
        serving = SERVERS if clustered else 1
        print(f"cluster bench: {serving} server(s) up, {owners} owners for {seconds} s")
        r = run_load(args.load, c, rest, owners, seconds, ("--check", "--postgres", c.postgres_url, "--settle", "1"))
        check = r["check"]
        figure(f"cluster: acknowledged submissions a second, {owners:,} owners on {serving} server(s)",
               f"{r['per_second']:.0f}", "at least 50000", r["per_second"] >= 50000)
        figure("cluster: a submission's p99 under that load (ms)", f"{r['score_p99_ms']:.2f}", "under 50",
               r["score_p99_ms"] < 50)
        broken = check["lost"] + check["lowered"] + check["doubled"] + check["unkept"] + check["differs"]
        figure(f"cluster: of {check['acknowledged']:,} acknowledged, lost, lowered or counted twice",
               str(broken), "0", broken == 0)
        print(f"cluster bench: {json.dumps({k: v for k, v in r.items() if k != 'timeline'})}")

        if clustered:
            # Rounds taken in turn, so a change in the machine's other load falls on each count alike;
            # more owners than one server can answer, so each count runs at what its servers take.
            ratios = {2: [], 3: []}
            for _ in range(rounds):
                rates = {}
                for count in (1, 2, 3):
                    with_servers(c, count)
                    rates[count] = run_load(args.load, c, rest, SCALING_OWNERS, scaling_seconds)["per_second"]
                    print(f"cluster bench: {count} server(s): {rates[count]:.0f} acknowledged a second")
                for count in ratios:
                    ratios[count].append(rates[count] / rates[1])
            for count, taken in ratios.items():
                figure(f"cluster: throughput on {count} servers / on 1 (median of {rounds})",
                       f"{statistics.median(taken):.2f}", "none (stated)", None)
        else:
            for count in (2, 3):
                figure(f"cluster: throughput on {count} servers / on 1", "not measured: the server has no --redis",
                       "none (stated)", False)

        def kill_server():
            c.servers[0].kill()
            start_server(c, 0)

        took, back = fault_run(args.load, c, rest, owners, fault_seconds, kill_server,
                               lambda: cluster_tool.wait_for(lambda: up_count(c) == serving, 20))
        figure("cluster: a killed server (SIGKILL, started again) to full throughput (s)", took, "none (stated)",
               None if back else False)
        if clustered:
            master = c.redis_master()
            took, back = fault_run(args.load, c, rest, owners, fault_seconds, master.kill,
                                   lambda: (master.start(), cluster_tool.wait_for(c.redis_settled, 30)))
            figure("cluster: a killed Redis master to full throughput (s)", took, "none (stated)",
                   None if back else False)
        else:
            figure("cluster: a killed Redis master to full throughput (s)", "not measured: the server has no --redis",
                   "none (stated)", False)

        # The million go in straight, with the servers stopped: each reads the boards as it starts.
        for s in c.servers:
            s.stop()
        bulk = subprocess.run([args.load, "--bulk", str(rank_owners), "--postgres", c.postgres_url],
                              capture_output=True, text=True, timeout=600)
        if bulk.returncode != 0:
            sys.exit(f"cluster bench: the bulk load failed: {bulk.stderr}")
        if clustered:
            # Without its ready key a board is rebuilt from PostgreSQL by the servers themselves.
            c.redis_nodes[0].cli("-c", "DEL", "{b:HighScore}:ready")
        with_servers(c, serving)
        if not cluster_tool.wait_for(lambda: board_total(c) >= rank_owners, 300, 0.5):
            sys.exit(f"cluster bench: HighScore holds {board_total(c)} owners, not {rank_owners}")
        # A steady 2,000 queries a second: the latency of a query, not of a queue before it.
        r = run_load(args.load, c, rest, RANK_QUERIERS, seconds, ("--ranks",), connections=32, rate=2)
        p99 = r["rank_p99_ms"]
        held = r.get("rank_total", 0) >= rank_owners
        figure(f"cluster: a rank query's p99 at {rank_owners:,} owners, {2 * RANK_QUERIERS:,} a second (ms)",
               f"{p99:.2f}" if held else f"not measured: the board held {r.get('rank_total', 0)}",
               "under 5", held and p99 < 5)
    finally:
        c.down()


if __name__ == "__main__":
    main()
