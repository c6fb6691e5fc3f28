"""Servers of a cluster side by side on one PostgreSQL and one Redis Cluster:
one board whatever server answers, and convergence after faults."""
import random
import signal
import threading
import time
import uuid

import pytest

from conftest import wait_for

BOARD = "/v1/boards/HighScore"
PG_ORDER = """
SELECT d.name, coalesce(v.score, b.score) FROM devices d
LEFT JOIN bests b ON b.device = d.id AND b.board = 'HighScore'
LEFT JOIN verified v ON v.device = d.id AND v.board = 'HighScore'
WHERE b.device IS NOT NULL OR v.device IS NOT NULL
ORDER BY v.device IS NULL, coalesce(v.score, b.score) DESC, coalesce(v.reached, b.reached)
"""


@pytest.fixture
def cluster(servers, postgres, redis):
    """Starts servers of one cluster on a fresh database; `cluster.db` names it."""
    url = postgres.new_database()

    def start(*args):
        return servers("--postgres", url, "--redis", redis.seeds(), *args)
    start.db = url.split("///", 1)[1].split("?", 1)[0]
    return start


def listing(server, token):
    status, body, _ = server.client(timeout=8).call("GET", BOARD + "?limit=100", token=token)
    if status != 200:
        return status, body
    return [(e["name"], str(e["score"])) for e in body["entries"]]


def pg_order(postgres, db):
    return postgres.query(db, PG_ORDER)


def play(servers, owners, rounds, seed):
    """Owners submitting in turn through the servers, ties likely; each 200's (token, id, score, answer)."""
    rng = random.Random(seed)
    acked = []
    lock = threading.Lock()

    def player(k, token):
        clients = [s.client() for s in servers]
        for r in range(rounds):
            id, score = str(uuid.uuid4()), rng.randrange(1, 6) * 10
            c = clients[(k + r) % len(clients)]
            for _ in range(50):  # a fault's 503s are retried with the same id
                status, body, _ = c.submit(token, score, id=id)
                if status == 200:
                    with lock:
                        acked.append((token, id, score, body))
                    break
                assert status == 503, body
                time.sleep(0.1)

    threads = [threading.Thread(target=player, args=(k, t)) for k, t in enumerate(owners)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return acked


def test_two_servers_answer_one_board_in_postgres_order(cluster, postgres):
    a, b = cluster(), cluster()
    owners = [[a, b][k % 2].client().device(f"p{k}") for k in range(24)]
    acked = play([a, b], owners, 6, seed=1)
    assert len(acked) == 24 * 6
    want = pg_order(postgres, cluster.db)
    assert len(want) == 24
    assert listing(a, owners[0]) == listing(b, owners[0]) == want
    for token, _, _, _ in acked[:5]:
        me = a.client().call("GET", BOARD + "/me?around=1", token=token)[1]
        assert (me["total"], me["entries"]) == (24, b.client().call("GET", BOARD + "/me?around=1", token=token)[1]["entries"])

    # Resends through the other server: the kept answer, nothing written.
    count = "SELECT count(*), sum(best) FROM submissions"
    before = postgres.query(cluster.db, count)
    c = b.client()
    for token, id, score, answer in acked[::7]:
        assert c.submit(token, score, id=id)[:2] == (200, answer)
        assert c.submit(token, score + 1, id=id)[0] == 409
    assert postgres.query(cluster.db, count) == before
    assert listing(a, owners[0]) == want


def test_a_killed_master_fails_over_and_the_ranks_converge(cluster, postgres, redis):
    a, b = cluster(), cluster()
    owners = [a.client().device(f"p{k}") for k in range(16)]
    play([a, b], owners, 3, seed=2)
    master, replicas = redis.master_of("{b:HighScore}")
    # Writes its master acknowledges while the replica is stopped never reach
    # the replica that takes over: lost, as after a real failover.
    replica = replicas[0]
    redis.procs[replica].send_signal(signal.SIGSTOP)
    try:
        redis.cli(master, "CLIENT", "KILL", "TYPE", "replica")
        c = a.client()
        for token in owners[:3]:
            assert c.submit(token, 1000)[0] == 200
        redis.kill(master)
    finally:
        redis.procs[replica].send_signal(signal.SIGCONT)
    assert wait_for(lambda: promoted(redis, "{b:HighScore}", master)) == replica
    play([a, b], owners[3:], 3, seed=3)
    want = pg_order(postgres, cluster.db)
    assert wait_for(lambda: listing(a, owners[0]) == listing(b, owners[0]) == want), (listing(a, owners[0]), want)


def promoted(redis, key, was):
    """The key's master once it is no longer `was`."""
    try:
        now = redis.master_of(key)[0]
        return now if now != was else None
    except AssertionError:  # none while the replica takes over
        return None


def test_a_flushed_node_is_rebuilt_and_answers_503_meanwhile(cluster, postgres, redis):
    a = cluster()
    owners = [a.client().device(f"p{k}") for k in range(10)]
    play([a], owners, 2, seed=4)
    want = pg_order(postgres, cluster.db)
    master, _ = redis.master_of("{b:HighScore}")
    # Emptied, with the rebuild held off by a lease this test holds.
    redis.cli(master, "EVAL", "redis.call('FLUSHALL') redis.call('SET', KEYS[1], 'test', 'PX', 5000)", "1",
              "{b:HighScore}:lease")
    status, body = listing(a, owners[0])
    assert (status, body) == (503, {"error": "the board is being rebuilt from the record; try again shortly"})
    redis.cli(master, "DEL", "{b:HighScore}:lease")
    assert wait_for(lambda: listing(a, owners[0]) == want)


def test_a_server_killed_mid_verification_leaves_its_run_to_another(cluster, tmp_path):
    started = tmp_path / "started"
    slow = tmp_path / "slow"
    slow.write_text(f"#!/bin/sh\necho $$ > {started}\nexec sleep 30\n")
    fast = tmp_path / "fast"
    fast.write_text("#!/bin/sh\ncat > /dev/null\necho '{\"verified\":true,\"score\":77}'\n")
    for p in (slow, fast):
        p.chmod(0o755)
    a = cluster("--verifier", str(slow), "--verify-timeout", "60")
    c = a.client()
    token = c.device("runner")
    status, body, _ = c.call("PUT", f"/v1/boards/cradles/runs/{uuid.uuid4()}", b"a replay", token,
                             headers={"Content-Type": "application/octet-stream"})
    assert status == 202, body
    assert wait_for(started.exists)
    a.kill()
    try:
        b = cluster("--verifier", str(fast))
        c = b.client()
        assert wait_for(lambda: c.call("GET", f"/v1/runs/{body['run']}", token=token)[1]["state"] == "verified")
        assert wait_for(lambda: c.call("GET", "/v1/boards/cradles/me", token=token)[1]["entries"][0]["verified"])
        entry = c.call("GET", BOARD, token=token)[1]["entries"][0]
        assert (entry["name"], entry["score"], entry["verified"], entry["run"]) == ("runner", 77, True, body["run"])
    finally:
        subprocess_kill(int(started.read_text()))


def subprocess_kill(pid):
    import os
    import signal
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@pytest.mark.parametrize("down", ["postgres", "redis"])
def test_health_503_while_a_database_is_down_then_both_serve_again(cluster, postgres, redis, down):
    a, b = cluster(), cluster()
    token = a.client().device("one")
    owners = [token]
    assert a.client().submit(token, 10)[0] == 200
    if down == "postgres":
        postgres.stop()
    else:
        ports = list(redis.procs)
        for port in ports:
            redis.kill(port)
    try:
        for s in (a, b):
            c = s.client(timeout=8)  # a hung request fails the test
            assert c.call("GET", "/v1/health")[0] == 503
            assert c.submit(token, 20)[0] == 503
            assert listing(s, token)[0] == 503
    finally:
        if down == "postgres":
            postgres.start()
        else:
            # Back empty, from their saved cluster layout: every board rebuilt.
            for port in ports:
                redis.start(port)
    for s in (a, b):
        assert wait_for(lambda: s.client(timeout=8).call("GET", "/v1/health")[0] == 200)
    assert wait_for(lambda: b.client(timeout=8).submit(token, 30)[0] == 200)
    assert wait_for(lambda: listing(a, owners[0]) == listing(b, owners[0]) == [("one", "30")])
