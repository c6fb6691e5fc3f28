"""The cluster tool itself: one small cluster up, each handle the fault run uses doing
what it says, and down leaving nothing behind. The fault run is `./tembrilo cluster test`.

Needs root (namespaces, a loop mount); the server's program is named by TEMBRILO_BOARD.
"""
import http.client
import json
import os
import socket
import subprocess
import sys
import time
import uuid

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cluster import Cluster, Made, wait_for  # noqa: E402

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: network namespaces")
STATE = f"/tmp/tembrilo-cluster-tooling-{os.getpid()}"
# Tags of this process's own, should another run of this test stand beside it.
TAG, CRASHED_TAG = f"t{os.getpid() % 256:02x}", f"u{os.getpid() % 256:02x}"


def leftovers(tag, state):
    """Whatever of a cluster is still there: namespaces, links, mounts, its folder."""
    netns = [n for n in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
             if n.startswith(f"tb-{tag}-")]
    links = [n for n in os.listdir("/sys/class/net") if n.startswith(f"tb-{tag}-")]
    mounts = [line for line in open("/proc/mounts") if state in line]
    return netns + links + mounts + ([state] if os.path.exists(state) else [])


def call(url, method, path, body=None, token=None):
    host, port = url.split("//")[1].split(":")
    c = http.client.HTTPConnection(host, int(port), timeout=10)
    headers = {"Authorization": "Bearer " + token} if token else {}
    c.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    r = c.getresponse()
    raw = r.read()
    c.close()
    return r.status, json.loads(raw) if raw else None


def connects(host, address, port, timeout=1.0):
    """Whether a TCP connection from inside `host`'s namespace gets through."""
    probe = (f"import socket; socket.create_connection(('{address}', {port}), timeout={timeout})")
    return host.run(sys.executable, "-c", probe, check=False, timeout=10) == 0


def connect_seconds(address, port):
    t = time.monotonic()
    socket.create_connection((address, port), 5).close()
    return time.monotonic() - t


@pytest.fixture(scope="module")
def cluster():
    c = Cluster(servers=2, board=os.environ["TEMBRILO_BOARD"], tag=TAG, state=STATE, slow_link=1)
    c.up()
    try:
        yield c
    finally:
        c.down()
    assert leftovers(TAG, STATE) == []


def test_a_submission_through_haproxy_is_kept_and_replicated(cluster):
    status, device = call(cluster.url, "POST", "/v1/devices")
    assert status == 201
    status, answer = call(cluster.url, "POST", "/v1/boards/HighScore/scores",
                          {"id": str(uuid.uuid4()), "score": 1234}, device["token"])
    assert (status, answer["best"]) == (200, 1234)
    query = f"SELECT score FROM bests WHERE device = {device['device']}"
    assert cluster.primary.sql(query) == [["1234"]]
    assert wait_for(lambda: cluster.replica.sql(query) == [["1234"]], 10)


def test_a_partition_cuts_one_server_from_the_databases_until_healed(cluster):
    s, pg = cluster.servers[0], cluster.primary
    s.partition(pg, *cluster.redis_nodes)
    try:
        assert not connects(s, pg.address, 5432)
        # Only that server: the other still reaches it.
        assert connects(cluster.servers[1], pg.address, 5432)
    finally:
        s.heal()
    assert connects(s, pg.address, 5432)


def test_the_slow_link_delays_by_what_is_set(cluster):
    s = cluster.servers[cluster.slow_link]
    base = connect_seconds(s.address, 8090)
    cluster.delay(100)
    try:
        # A connect is one round trip: the delay once each way.
        assert connect_seconds(s.address, 8090) >= base + 0.19
    finally:
        cluster.delay(0)
    assert connect_seconds(s.address, 8090) < 0.1


def test_haproxy_routes_around_a_killed_server(cluster):
    if not cluster.use_redis:
        pytest.skip("this tembrilo-board has no --redis: one server only")
    s = cluster.servers[0]
    s.kill()
    assert wait_for(lambda: cluster.haproxy_states().get(s.name) == "DOWN", 5)
    assert all(call(cluster.url, "POST", "/v1/devices")[0] == 201 for _ in range(4))
    s.start()
    assert wait_for(lambda: cluster.haproxy_states().get(s.name) == "UP", 10)


def test_down_after_a_crashed_up_removes_what_was_made():
    """An up that died after its network and the database's disk: down finds both."""
    state = STATE + "-crashed"
    c = Cluster(servers=1, board=os.environ["TEMBRILO_BOARD"], tag=CRASHED_TAG, state=state, redis=False)
    os.makedirs(state)
    c.made = Made(state)
    c.network()
    c.primary.create()
    assert leftovers(CRASHED_TAG, state) != []
    Cluster.down_from(state)
    assert leftovers(CRASHED_TAG, state) == []
    Cluster.down_from(state)
