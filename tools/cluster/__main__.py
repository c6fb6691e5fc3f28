"""./tembrilo cluster up|down|test: the board as a cluster on this machine (see cluster.py)."""
import argparse
import os
import sys

from cluster import DEFAULT_STATE, Cluster


def main():
    p = argparse.ArgumentParser(prog="tembrilo cluster")
    p.add_argument("command", choices=["up", "down", "test"])
    p.add_argument("--board", default="build/default/apps/tembrilo-board")
    p.add_argument("--verifier", default="build/default/apps/tembrilo-verify")
    p.add_argument("--load", default="build/default/apps/tembrilo-load",
                   help="the load generator (test); the run's own small load where it is missing")
    p.add_argument("--sim", default="build/default/apps/tembrilo-sim", help="records the run the load uploads (test)")
    p.add_argument("--replay", action="append", default=[],
                   help="a replay file the load uploads as a run, in place of the recorded one (test; repeatable)")
    p.add_argument("--servers", type=int, default=3)
    p.add_argument("--port", type=int, default=8190, help="HAProxy's port on 127.0.0.1 (up)")
    p.add_argument("--state", default=DEFAULT_STATE)
    a = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("tembrilo cluster: needs root (network namespaces, a loop mount)")
    if a.command == "down":
        Cluster.down_from(a.state)
        print("cluster: down")
    elif a.command == "up":
        c = Cluster(servers=a.servers, board=a.board, verifier=a.verifier, state=a.state, port=a.port).up()
        print(c.describe())
        print(f"cluster: up; the board is at {c.url} (./tembrilo cluster down stops it)")
    else:
        import faults
        sys.exit(faults.run(a))


main()
