"""The fault run: each fault in turn under load on a cluster of its own, each with its
counts and its checks, then the check that no acknowledged best was lost, lowered or
counted twice. Exits 0 only if every check held; removes everything it made."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from cluster import Cluster, board_takes_redis, log, wait_for
from load import Load, ToolLoad, ranks_match

STATE = "/tmp/tembrilo-cluster-test"
# Seconds of load before each fault, and the least a phase lasts in all.
BEFORE = 2
PHASE = 12
# A request slower than this is a hung one.
HUNG_MS = 10000
# The slow link's delay each way, and the p99 it may cost the whole load.
DELAY_MS, JITTER_MS, DELAYED_P99_MS = 40, 20, 1000


def state_is(c, server, want, seconds):
    return wait_for(lambda: c.haproxy_states().get(server.name) == want, seconds)


class Served:
    """A window of the load's time whose acknowledged count is read once the load has
    stopped: the cluster serving then."""

    def __init__(self, seconds=None):
        """The next `seconds`, or from now to the load's end when None (not waiting)."""
        self.t0 = time.time()
        if seconds is not None:
            time.sleep(seconds)
        self.t1 = time.time() if seconds is not None else float("inf")

    def resolve(self, load):
        n = load.acked_between(self.t0, self.t1)
        span = "by the load's end" if self.t1 == float("inf") else f"in {self.t1 - self.t0:.1f} s"
        return n > 0, f"{n} acknowledged {span}"


def kill_server(c, load):
    s = c.servers[0]
    s.kill()
    t = time.monotonic()
    down = state_is(c, s, "DOWN", 5)
    marked = time.monotonic() - t
    served = Served(2)
    s.start()
    up = state_is(c, s, "UP", 10)
    return [(f"HAProxy marked {s.name} down", down, f"after {marked:.1f} s"),
            (f"acknowledged while {s.name} was down", served, ""),
            (f"{s.name} restarted and up", up, "")]


def kill_redis_master(c, load):
    m = c.redis_master()
    m.kill()
    t = time.monotonic()
    over = wait_for(c.redis_settled, 20, 0.2)
    took = time.monotonic() - t
    m.start()
    whole = wait_for(lambda: all(r.cluster_ok() for r in c.redis_nodes), 20, 0.3)
    return [(f"a replica took over from {m.name}", over, f"after {took:.1f} s"),
            (f"{m.name} back as a replica", whole and m.role() == "slave", m.role()),
            # The servers find the new master on their own, in their own time (the stall shows it).
            ("acknowledged after the fail-over", Served(), "")]


def restart_postgres(c, load):
    t = time.monotonic()
    c.primary.restart()
    took = time.monotonic() - t
    return [("acknowledged after the restart", Served(3), f"the restart took {took:.1f} s")]


def stop_replica(c, load):
    c.replica.stop()
    served = Served(3)
    c.replica.start()
    return [("acknowledged with the replica stopped", served, "")]


def fill_disk(c, load):
    c.fill_disk()
    time.sleep(4)
    c.free_disk()
    note = ""
    # It may have stopped on a WAL write it could not make: then it is started again.
    if not wait_for(c.primary.ready, 10, 0.3):
        note = "PostgreSQL had stopped and was started again"
        try:
            c.primary.start()
        except RuntimeError:
            note = "PostgreSQL did not start again: " + c.primary.log_tail()
    return [("acknowledged after the disk was freed", Served(4), note)]


def partition_server(c, load):
    s = c.servers[1 % len(c.running())]
    s.partition(c.primary, c.replica, *c.redis_nodes)
    t = time.monotonic()
    time.sleep(1)
    answers = [ask(s, "GET", "/v1/health"), ask(s, "POST", "/v1/devices")]
    down = state_is(c, s, "DOWN", 10)
    marked = time.monotonic() - t
    time.sleep(2)
    s.heal()
    up = state_is(c, s, "UP", 15)
    # At once: within the server's connect time-out to the database (2 s), never held.
    return [(f"{s.name} answered 503 at once", all(a == 503 and took < 3 for a, took in answers),
             ", ".join(f"{a} in {took:.2f} s" for a, took in answers)),
            (f"HAProxy marked {s.name} down", down, f"after {marked:.1f} s"),
            (f"{s.name} up again once healed", up, "")]


def delay_link(c, load):
    s = c.servers[c.slow_link]
    c.delay(DELAY_MS, JITTER_MS)
    states, probes = [], []
    for _ in range(16):
        time.sleep(0.5)
        states.append(c.haproxy_states().get(s.name))
        probes.append(ask(s, "GET", "/v1/health")[1] * 1000)
    c.delay(0)
    fastest = min(probes)
    # A request straight to it pays the delay both ways: the link really is slow.
    return [(f"the delay in effect on {s.name}", fastest >= 2 * (DELAY_MS - JITTER_MS),
             f"its health straight, fastest {fastest:.0f} ms, slowest {max(probes):.0f} ms"),
            (f"{s.name} stayed up on a link of {DELAY_MS}±{JITTER_MS} ms each way",
             all(v == "UP" for v in states), ",".join(sorted(set(map(str, states)))))]


FAULTS = [
    ("SIGKILL a board server", kill_server),
    ("kill a Redis master", kill_redis_master),
    ("restart PostgreSQL", restart_postgres),
    ("stop the replica", stop_replica),
    ("fill the database's disk", fill_disk),
    ("partition a server from the databases", partition_server),
    ("delay and jitter on a server's link", delay_link),
]


def ask(server, method, path):
    """(status, seconds) of one request straight to one server."""
    t = time.monotonic()
    try:
        req = urllib.request.Request(server.url + path, method=method, data=b"" if method == "POST" else None)
        with urllib.request.urlopen(req, timeout=10) as r:
            status = r.status
    except urllib.error.HTTPError as e:
        status = e.code
    except OSError:
        status = 0
    return status, time.monotonic() - t


def after_checks(name, c, load, summary):
    checks = []
    if name == "kill a Redis master":
        ok = wait_for(lambda: ranks_match(c.url, c.primary)[0], 15, 0.5)
        checks.append(("ranks converged to PostgreSQL's", bool(ok), ranks_match(c.url, c.primary)[1]))
    if name == "stop the replica":
        def caught_up():
            count = "SELECT count(*) FROM submissions"
            return c.primary.sql(count) == c.replica.sql(count)
        ok = wait_for(caught_up, 20, 0.5)
        checks.append(("the replica caught up", bool(ok),
                       c.replica.sql("SELECT count(*) FROM submissions")[0][0] + " submissions on it"))
    if name == "fill the database's disk":
        # Durable or refused: the acknowledgement check below holds what was answered.
        checks.append(("503s while the disk was full", summary["503s"] > 0, f"{summary['503s']}"))
    if name == "partition a server from the databases":
        checks.append(("no request hung", *load.none_hung(HUNG_MS)))
    if name == "delay and jitter on a server's link":
        p99 = summary["p99_ms"]
        checks.append((f"p99 under {DELAYED_P99_MS} ms", p99 is not None and p99 < DELAYED_P99_MS, f"{p99} ms"))
    ok, detail = load.check(c.primary)
    checks.append(("no acknowledged best lost, lowered or counted twice", ok, detail))
    return checks


def phase(name, fault, c, load):
    log(f"fault: {name}")
    repaired = c.repair()
    if repaired:
        log(f"before it: {repaired}")
    load.start()
    t = time.monotonic()
    try:
        time.sleep(BEFORE)
        checks = fault(c, load)
        time.sleep(max(0, PHASE - (time.monotonic() - t)))
    finally:
        summary = load.stop()
    resolved = []
    for n, ok, detail in checks:
        if isinstance(ok, Served):
            ok, counted = ok.resolve(load)
            detail = "; ".join(d for d in (counted, detail) if d)
        resolved.append((n, ok, detail))
    resolved += after_checks(name, c, load, summary)
    return {"fault": name, **summary, "repaired before": repaired, "checks": [{"check": n, "ok": bool(ok), "detail": d}
                                                 for n, ok, d in resolved]}


def record_replay(sim, folder):
    """A run of the first song played through by the runner's autoplay: the replay the
    load's owners upload after each run, for the servers to verify."""
    path = os.path.join(folder, "cradles.tbr")
    script = "click kalibretamam\nclick play\nclick şarkı1\nautoplay on\nrun 230\n"
    subprocess.run([sim, "--record", path], input=script, text=True, check=True, stdout=subprocess.DEVNULL,
                   timeout=300)
    return path


def print_report(results):
    print(f"\n{'fault':40} {'requests':>9} {'acked':>7} {'503s':>6} {'errors':>6} {'p99 ms':>8} {'max ms':>8}"
          f" {'stall s':>8}")
    for r in results:
        print(f"{r['fault']:40} {r['requests']:9} {r['acknowledged']:7} {r['503s']:6} {r['errors']:6} "
              f"{r['p99_ms'] or '-'!s:>8} {r['max_ms'] or '-'!s:>8} {r.get('stall_s', '-')!s:>8}")
        if r.get("repaired before"):
            print(f"    (before it: {r['repaired before']})")
        for k in r["checks"]:
            print(f"    {'ok  ' if k['ok'] else 'FAIL'} {k['check']}: {k['detail']}")


def run(args):
    clustered = board_takes_redis(args.board)
    servers = args.servers if clustered else 1
    verifier = args.verifier if os.path.exists(args.verifier) else None
    c = Cluster(servers=servers, board=args.board, verifier=verifier, tag="f", state=STATE,
                slow_link=servers - 1)
    results = []
    work = tempfile.mkdtemp(prefix="tembrilo-cluster-test-")
    try:
        c.up()
        log(f"up: {len(c.running())} servers behind {c.url}")
        if os.path.exists(args.load):
            replays = args.replay or [record_replay(args.sim, work)]
            load = ToolLoad(args.load, c.url, c.postgres_url, PHASE + BEFORE, replays=replays)
        else:
            log(f"no {args.load}: the run's own small load")
            load = Load(c.url)
        for name, fault in FAULTS:
            try:
                results.append(phase(name, fault, c, load))
            except Exception as e:
                results.append({"fault": name, "requests": 0, "acknowledged": 0, "503s": 0, "errors": 0,
                                "p99_ms": None, "max_ms": None,
                                "checks": [{"check": "the fault ran", "ok": False, "detail": repr(e)}]})
                log(f"fault {name} failed: {e!r}")
    finally:
        c.down()
        shutil.rmtree(work, ignore_errors=True)
    print_report(results)
    print("\n" + json.dumps(results))
    passed = all(k["ok"] for r in results for k in r["checks"]) and len(results) == len(FAULTS)
    if not clustered:
        print("cluster: this tembrilo-board has no --redis: one server only, so no routing around it")
    print(f"cluster test: {'every check held' if passed else 'a check failed'}")
    return 0 if passed else 1
