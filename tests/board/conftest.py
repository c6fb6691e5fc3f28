"""Fixtures of the board service's tests: a real PostgreSQL 15 in a temporary
folder, run as an unprivileged user, a Redis Cluster of six nodes, and the
server started on SQLite, on PostgreSQL, or on both databases.

The server's program is named by TEMBRILO_BOARD. All traffic goes to 127.0.0.1
and to a unix socket in the temporary folder.
"""
import http.client
import json
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid

import pytest

PG_BIN = "/usr/lib/postgresql/15/bin"
BOARD = os.environ.get("TEMBRILO_BOARD", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Postgres:
    """initdb, start and stop of one cluster; as `nobody` when run as root,
    since PostgreSQL refuses to run as root."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tembrilo-board-pg-")
        self.data = os.path.join(self.dir, "data")
        self.port = free_port()
        self.user = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
            self.user = ["runuser", "-u", "nobody", "--"]
        self.run("initdb", "-D", self.data, "-U", "postgres", "-A", "trust", "--no-sync")
        self.databases = 0

    def run(self, tool, *args):
        return subprocess.run(self.user + [os.path.join(PG_BIN, tool), *args], check=True,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=self.dir, timeout=60)

    def start(self):
        options = f"-p {self.port} -k {self.dir} -c listen_addresses='' -c shared_buffers=32MB"
        self.run("pg_ctl", "-D", self.data, "-o", options, "-l", os.path.join(self.dir, "log"), "-w", "start")

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def query(self, database, sql):
        """psql's rows, each a tuple of text fields."""
        out = subprocess.run(self.user + [os.path.join(PG_BIN, "psql"), "-h", self.dir, "-p", str(self.port),
                                          "-U", "postgres", "-d", database, "-AtF", "\t", "-c", sql],
                             check=True, capture_output=True, text=True, timeout=60).stdout
        return [tuple(line.split("\t")) for line in out.splitlines()]

    def new_database(self):
        """A fresh database's address, so each server starts from an empty record."""
        self.databases += 1
        name = f"board{self.databases}"
        self.run("createdb", "-h", self.dir, "-p", str(self.port), "-U", "postgres", name)
        return f"postgresql:///{name}?host={self.dir}&port={self.port}&user=postgres"

    def remove(self):
        try:
            self.stop()
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def postgres():
    pg = Postgres()
    try:
        pg.start()
        yield pg
    finally:
        pg.remove()


class RedisCluster:
    """Six redis-server nodes on 127.0.0.1, three masters with a replica each,
    a low node time-out so a failover takes about two seconds."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tembrilo-board-redis-")
        self.procs = {}
        self.ports = []

    def create(self):
        while len(self.ports) < 6:
            # The cluster's bus listens 10000 above each node's port.
            port = random.randrange(20000, 30000)
            if port not in self.ports and all(bindable(p) for p in (port, port + 10000)):
                self.ports.append(port)
        for port in self.ports:
            self.start(port)
        subprocess.run(["redis-cli", "--cluster", "create", *[f"127.0.0.1:{p}" for p in self.ports],
                        "--cluster-replicas", "1", "--cluster-yes"], check=True, capture_output=True, timeout=60)
        assert wait_for(self.ok), self.cli(self.ports[0], "CLUSTER", "INFO")

    def start(self, port):
        folder = os.path.join(self.dir, str(port))
        os.makedirs(folder, exist_ok=True)
        self.procs[port] = subprocess.Popen(
            ["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--cluster-enabled", "yes",
             "--cluster-config-file", "nodes.conf", "--cluster-node-timeout", "1000",
             "--cluster-replica-validity-factor", "0", "--repl-diskless-sync-delay", "0", "--save", "",
             "--appendonly", "no", "--dir", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: self.cli(port, "PING") == "PONG")

    def cli(self, port, *args):
        r = subprocess.run(["redis-cli", "-p", str(port), *args], capture_output=True, text=True, timeout=10)
        return r.stdout.strip()

    def ok(self):
        """Every slot served, and every replica caught up with its master."""
        def ready(port):
            info = self.cli(port, "INFO", "REPLICATION")
            return ("cluster_state:ok" in self.cli(port, "CLUSTER", "INFO") and
                    ("role:slave" not in info or "master_link_status:up" in info))
        return all(ready(p) for p in self.procs)

    def seeds(self):
        return ",".join(f"127.0.0.1:{p}" for p in self.ports)

    def master_of(self, key):
        """The port of the master serving the key, and of its replicas."""
        slot = int(self.cli(next(iter(self.procs)), "CLUSTER", "KEYSLOT", key))
        nodes = [line.split() for line in self.cli(next(iter(self.procs)), "CLUSTER", "NODES").splitlines()]
        ports = {n[0]: int(n[1].split("@")[0].rsplit(":", 1)[1]) for n in nodes}
        for n in nodes:
            if "master" in n[2] and "fail" not in n[2]:
                for span in n[8:]:
                    first, _, last = span.partition("-")
                    if int(first) <= slot <= int(last or first):
                        return ports[n[0]], [ports[r[0]] for r in nodes if r[3] == n[0]]
        raise AssertionError(f"no master serves slot {slot}")

    def kill(self, port):
        self.procs.pop(port).kill()

    def remove(self):
        for proc in self.procs.values():
            proc.kill()
            proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def bindable(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


@pytest.fixture
def redis():
    """A fresh cluster for each test: the tests kill and flush its nodes."""
    cluster = RedisCluster()
    try:
        cluster.create()
        yield cluster
    finally:
        cluster.remove()


class Server:
    """One tembrilo-board process; its address from the line it prints when ready."""

    def __init__(self, args):
        self.args = args
        self.start()

    def start(self):
        assert BOARD, "TEMBRILO_BOARD names the server's program"
        self.err = tempfile.TemporaryFile(mode="w+")
        self.killed = False
        self.proc = subprocess.Popen([BOARD, "--listen", "127.0.0.1:0", "--threads", "4", *self.args],
                                     stdout=subprocess.PIPE, stderr=self.err, text=True)
        line = self.proc.stdout.readline()
        if "serving " not in line:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"the server did not start: {line!r} {self.stderr()!r}")
        self.url = line.split("serving ", 1)[1].split(" ", 1)[0]
        self.port = int(self.url.rsplit(":", 1)[1])

    def kill(self):
        self.killed = True
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(10)

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        """SIGTERM; its status and what it said on standard error."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode, self.stderr()

    def client(self, **kw):
        return Client(self.port, **kw)


class Client:
    """A keep-alive connection with JSON in and out."""

    def __init__(self, port, context=None, timeout=10):
        if context:
            self.conn = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=timeout)
        else:
            self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)

    def call(self, method, path, body=None, token=None, headers=None):
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + token
        data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
        if data is not None:
            h.setdefault("Content-Type", "application/json")
        self.conn.request(method, path, body=data, headers=h)
        r = self.conn.getresponse()
        raw = r.read()
        return r.status, (json.loads(raw) if raw else None), r

    def device(self, name=None):
        status, body, _ = self.call("POST", "/v1/devices")
        assert status == 201, body
        if name:
            assert self.call("PUT", "/v1/me", {"name": name}, body["token"])[0] == 200
        return body["token"]

    def submit(self, token, score, board="HighScore", id=None):
        return self.call("POST", f"/v1/boards/{board}/scores", {"id": id or str(uuid.uuid4()), "score": score}, token)

    def close(self):
        self.conn.close()


@pytest.fixture
def servers(request):
    """Starts servers and stops them after the test, failed or not."""
    started = []

    def start(*args):
        s = Server(list(args))
        started.append(s)
        return s

    yield start
    # Every server not killed by its test stops cleanly, sanitizers quiet.
    stopped = [(s, *s.stop()) for s in started]
    for s, status, err in stopped:
        assert s.killed or status == 0, err


@pytest.fixture(params=["sqlite", "postgres"])
def store(request, tmp_path):
    """The arguments of a fresh store of each kind."""
    if request.param == "sqlite":
        return ["--data", str(tmp_path / "data")]
    return ["--postgres", request.getfixturevalue("postgres").new_database()]


def wait_for(what, seconds=20):
    """Polls `what` until it is true; the last value."""
    end = time.monotonic() + seconds
    while True:
        v = what()
        if v or time.monotonic() > end:
            return v
        time.sleep(0.2)
