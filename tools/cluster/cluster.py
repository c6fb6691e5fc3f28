"""The board as a cluster on one machine: test hosts in network namespaces.

    from cluster import Cluster
    c = Cluster(servers=3, board="build/default/apps/tembrilo-board").up()
    ... c.url (HAProxy, on loopback), c.postgres_url (the primary, for checks) ...
    c.servers[0].kill(); c.servers[0].start(); c.redis_master().kill(); c.primary.restart()
    c.down()

Each host is a namespace `tb-TAG-NAME` with one veth into the bridge `tb-TAG-br`,
addresses in 10.209.X.0/24 (X from TAG, or the next free one); the bridge's own
address .1 is the root namespace's, where HAProxy listens on 127.0.0.1 and reaches
the servers. Every
database process is a host of its own (PostgreSQL primary and replica, six Redis
nodes), so a server's traffic to each crosses that server's link: a partition or a
delay made on the link reaches every database the way it would between machines,
and a database killed or stopped takes nothing else with it.

Everything made is written to STATE/made.json before it is made, so `down()` (or
`Cluster.down_from(STATE)` in another process) removes it also after a crash.
"""
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time
import zlib

PG_BIN = "/usr/lib/postgresql/15/bin"
PG_PORT = 5432
REDIS_PORT = 6379
BOARD_PORT = 8090
DEFAULT_STATE = "/tmp/tembrilo-cluster"
# The database's own filesystem: room for a fault run's runs and WAL, small enough to fill quickly.
PG_DISK_MB = 1024


def log(*words):
    print("cluster:", *words, flush=True)


def sh(*args, check=True, timeout=60, ns=None, capture=False):
    """Runs a command, in namespace `ns` when given; its standard output when `capture`."""
    argv = (["ip", "netns", "exec", ns] if ns else []) + [str(a) for a in args]
    r = subprocess.run(argv, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: exit {r.returncode}: {r.stderr.strip()}")
    return r.stdout if capture else r.returncode


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, seconds, step=0.1):
    """Polls `what` until it is true or `seconds` pass; its last value."""
    end = time.monotonic() + seconds
    while True:
        v = what()
        if v or time.monotonic() > end:
            return v
        time.sleep(step)


def board_takes_redis(board):
    """Whether this build of the server has its cluster mode (`--redis`)."""
    r = subprocess.run([board, "--help"], capture_output=True, text=True, timeout=10)
    return "--redis" in r.stdout + r.stderr


def free_subnet(preferred):
    """10.209.X, X the preferred one or the next that no link of this machine is on."""
    used = subprocess.run(["ip", "-4", "-o", "addr"], capture_output=True, text=True).stdout
    for i in range(200):
        x = 20 + (preferred - 20 + i) % 200
        if f" 10.209.{x}." not in used:
            return f"10.209.{x}"
    raise RuntimeError("no free 10.209.X.0/24 for a cluster")


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except (ProcessLookupError, PermissionError):
        return False


def reap(proc):
    """Waits for a child we signalled, so it does not stay a zombie."""
    if proc is not None:
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            pass


class Made:
    """The record of what a cluster made, kept on disk as it grows."""

    def __init__(self, state):
        self.path = os.path.join(state, "made.json")
        self.items = {"netns": [], "links": [], "mounts": [], "pidfiles": []}
        if os.path.exists(self.path):
            with open(self.path) as f:
                self.items.update(json.load(f))

    def add(self, kind, value):
        self.items[kind].append(value)
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.items, f)
        os.replace(tmp, self.path)


class Host:
    """One namespace on the bridge."""

    def __init__(self, cluster, name, last_octet):
        self.cluster = cluster
        self.name = name
        self.netns = f"tb-{cluster.tag}-{name}"
        self.address = f"{cluster.net}.{last_octet}"
        self.dir = os.path.join(cluster.state, name)

    def run(self, *args, **kw):
        return sh(*args, ns=self.netns, **kw)

    def popen(self, args, **kw):
        return subprocess.Popen(["ip", "netns", "exec", self.netns, *map(str, args)], **kw)

    def partition(self, *hosts):
        """Drops this host's packets to and from `hosts` (nftables in its own namespace)."""
        addrs = ", ".join(h.address for h in hosts)
        rules = (f"table inet tb_partition {{\n"
                 f" chain out {{ type filter hook output priority 0; ip daddr {{ {addrs} }} drop; }}\n"
                 f" chain in {{ type filter hook input priority 0; ip saddr {{ {addrs} }} drop; }}\n}}\n")
        path = os.path.join(self.cluster.state, f"{self.name}.nft")
        with open(path, "w") as f:
            f.write(rules)
        self.run("nft", "-f", path)

    def heal(self):
        self.run("nft", "delete", "table", "inet", "tb_partition", check=False)


class Server(Host):
    """One tembrilo-board process in its own namespace."""

    def __init__(self, cluster, index):
        super().__init__(cluster, f"s{index}", 30 + index)
        self.index = index
        self.proc = None
        self.url = f"http://{self.address}:{BOARD_PORT}"

    def start(self):
        c = self.cluster
        args = [c.board, "--postgres", c.server_postgres_url, "--listen", f"{self.address}:{BOARD_PORT}",
                "--threads", str(c.server_threads)]
        if c.redis_nodes and c.use_redis:
            args += ["--redis", ",".join(f"{r.address}:{REDIS_PORT}" for r in c.redis_nodes[:3])]
        if c.verifier:
            args += ["--verifier", c.verifier]
        args += list(c.server_args)
        if c.server_cpus:
            args = ["taskset", "-c", c.server_cpus] + args
        os.makedirs(self.dir, exist_ok=True)
        out = os.path.join(self.dir, "stdout")
        with open(out, "w") as o, open(os.path.join(self.dir, "stderr"), "a") as e:
            self.proc = self.popen(args, stdout=o, stderr=e, stdin=subprocess.DEVNULL)
        started = wait_for(lambda: "serving " in open(out).read() or self.proc.poll() is not None, 30)
        if not started or self.proc.poll() is not None:
            self.kill()
            raise RuntimeError(f"server {self.name} did not start; see {self.dir}/stderr")
        return self

    def kill(self):
        """SIGKILL, as a crash."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            reap(self.proc)

    def stop(self):
        """SIGTERM: it answers what it was given, then exits."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.kill()

    def running(self):
        return self.proc is not None and self.proc.poll() is None


class Postgres(Host):
    """PostgreSQL 15 as `nobody` (it refuses root): the primary on a small
    filesystem of its own, or a streaming replica of it."""

    def __init__(self, cluster, name, last_octet, primary=None):
        super().__init__(cluster, name, last_octet)
        self.primary = primary
        self.data = os.path.join(self.dir, "data")
        self.url = f"postgresql://postgres@{self.address}:{PG_PORT}/board"

    def pg(self, tool, *args, check=True, timeout=60):
        return self.run("runuser", "-u", "nobody", "--", os.path.join(PG_BIN, tool), *args,
                        check=check, timeout=timeout)

    def create(self):
        c = self.cluster
        os.makedirs(self.dir, exist_ok=True)
        if self.primary is None:
            image = os.path.join(c.state, "pg-disk.img")
            with open(image, "wb") as f:
                f.truncate(c.pg_disk_mb << 20)
            sh("mkfs.ext4", "-q", "-F", "-m", "0", image)
            c.made.add("mounts", self.dir)
            sh("mount", "-o", "loop", image, self.dir)
        os.chown(self.dir, c.nobody.pw_uid, c.nobody.pw_gid)
        if self.primary is None:
            self.pg("initdb", "-D", self.data, "-U", "postgres", "-A", "trust", "--no-sync")
            with open(os.path.join(self.data, "pg_hba.conf"), "a") as f:
                f.write(f"host all all {c.net}.0/24 trust\nhost replication all {c.net}.0/24 trust\n")
        else:
            self.pg("pg_basebackup", "-h", self.primary.address, "-p", PG_PORT, "-U", "postgres",
                    "-D", self.data, "-R", "-X", "stream", "--no-sync")

    def start(self):
        options = (f"-p {PG_PORT} -k {self.dir} -c listen_addresses='{self.address}'"
                   " -c shared_buffers=128MB -c max_connections=300"
                   " -c max_wal_size=96MB -c min_wal_size=32MB -c wal_keep_size=64MB")
        self.pg("pg_ctl", "-D", self.data, "-o", options, "-l", os.path.join(self.dir, "log"), "-w",
                "-t", "60", "start")

    def stop(self, mode="fast"):
        self.pg("pg_ctl", "-D", self.data, "-m", mode, "-w", "-t", "60", "stop", check=False)

    def restart(self):
        self.stop()
        self.start()

    def running(self):
        return self.pg("pg_ctl", "-D", self.data, "status", check=False) == 0

    def ready(self):
        """Accepting connections (not starting, recovering or stopping)."""
        return sh(os.path.join(PG_BIN, "pg_isready"), "-q", "-h", self.address, "-p", PG_PORT,
                  check=False, timeout=10) == 0

    def log_tail(self, lines=8):
        with open(os.path.join(self.dir, "log"), errors="replace") as f:
            return " | ".join(f.read().splitlines()[-lines:])

    def sql(self, query, database="board"):
        """One query's rows, each a list of text fields, through psql from the root namespace."""
        out = sh("psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                 "-h", self.address, "-p", PG_PORT, "-U", "postgres", "-d", database, "-c", query,
                 capture=True, timeout=60)
        return [line.split("\t") for line in out.splitlines() if line]


class Redis(Host):
    """One node of the Redis Cluster, nothing persisted but its cluster config."""

    def __init__(self, cluster, index):
        super().__init__(cluster, f"r{index}", 20 + index)
        self.proc = None

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        err = open(os.path.join(self.dir, "log"), "a")
        self.proc = self.popen(
            ["redis-server", "--bind", self.address, "--port", REDIS_PORT, "--protected-mode", "no",
             "--cluster-enabled", "yes", "--cluster-config-file", os.path.join(self.dir, "nodes.conf"),
             "--cluster-node-timeout", "2000", "--dir", self.dir, "--save", "", "--appendonly", "no",
             "--daemonize", "no"],
            stdout=err, stderr=err, stdin=subprocess.DEVNULL)
        if not wait_for(lambda: self.cli("PING", check=False).strip() == "PONG", 10):
            raise RuntimeError(f"redis {self.name} did not start; see {err.name}")
        return self

    def cli(self, *args, check=True):
        return sh("redis-cli", "-h", self.address, "-p", REDIS_PORT, *args, capture=True, check=check,
                  timeout=10)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            reap(self.proc)

    def role(self):
        """'master', 'slave', or '' when it does not answer."""
        try:
            out = self.cli("ROLE", check=False)
        except subprocess.TimeoutExpired:
            return ""
        return out.split("\n", 1)[0].strip()

    def cluster_ok(self):
        try:
            return "cluster_state:ok" in self.cli("CLUSTER", "INFO", check=False)
        except subprocess.TimeoutExpired:
            return False


class Cluster:
    """PostgreSQL primary + replica, a Redis Cluster of 3 masters and 3 replicas,
    `servers` board servers and HAProxy before them, on one machine.

    tag: 1 to 3 letters naming this cluster's namespaces and links, so two clusters
        (a bench's and a fault run's) can stand side by side, each with its own `state`.
    slow_link: a server's index whose link to the bridge goes through a vde wirefilter
        (see `delay`); the others have plain veths.
    server_cpus: a cpu list (taskset -c) the servers are pinned to.
    port: HAProxy's port on 127.0.0.1 (0: a free one).
    """

    def __init__(self, servers=3, board="build/default/apps/tembrilo-board", verifier=None, tag="c",
                 state=DEFAULT_STATE, slow_link=None, server_cpus=None, server_threads=4,
                 server_args=(), port=0, redis=True, pg_disk_mb=PG_DISK_MB):
        assert 1 <= len(tag) <= 3 and tag.isalnum(), "Cluster(): tag is 1 to 3 letters or digits"
        assert 1 <= servers <= 9, "Cluster(): 1 to 9 servers"
        self.tag = tag
        self.state = os.path.abspath(state)
        self.board = os.path.abspath(board)
        self.verifier = os.path.abspath(verifier) if verifier else None
        self.net = free_subnet(20 + zlib.crc32(tag.encode()) % 200)
        self.bridge = f"tb-{tag}-br"
        self.slow_link = slow_link
        self.server_cpus = server_cpus
        self.server_threads = server_threads
        self.server_args = server_args
        self.pg_disk_mb = pg_disk_mb
        self.port = port or free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.nobody = pwd.getpwnam("nobody")
        self.primary = Postgres(self, "pg0", 10)
        self.replica = Postgres(self, "pg1", 11, primary=self.primary)
        self.postgres_url = self.primary.url
        self.server_postgres_url = self.primary.url + "?connect_timeout=2"
        self.redis_nodes = [Redis(self, i) for i in range(6)] if redis else []
        self.servers = [Server(self, i) for i in range(servers)]
        self.use_redis = redis and board_takes_redis(self.board)
        self.made = None

    def hosts(self):
        return [self.primary, self.replica, *self.redis_nodes, *self.servers]

    def up(self):
        """Brings everything up; on a failure removes what it made and raises."""
        Cluster.down_from(self.state)
        os.makedirs(self.state)
        self.made = Made(self.state)
        try:
            self.network()
            for pg in (self.primary, self.replica):
                pg.create()
                pg.start()
            self.primary.pg("createdb", "-h", self.primary.dir, "-p", PG_PORT, "-U", "postgres", "board")
            if self.redis_nodes:
                self.redis_cluster()
            # Without the cluster mode only one server may hold the database.
            for s in self.servers if self.use_redis else self.servers[:1]:
                s.start()
            if not self.use_redis and len(self.servers) > 1:
                log("this tembrilo-board has no --redis: only server s0 started")
            self.start_haproxy()
        except BaseException:
            self.down()
            raise
        return self

    def down(self):
        Cluster.down_from(self.state)

    def network(self):
        self.made.add("links", self.bridge)
        sh("ip", "link", "add", self.bridge, "type", "bridge")
        sh("ip", "addr", "add", f"{self.net}.1/24", "dev", self.bridge)
        sh("ip", "link", "set", self.bridge, "up")
        for h in self.hosts():
            self.made.add("netns", h.netns)
            sh("ip", "netns", "add", h.netns)
            h.run("ip", "link", "set", "lo", "up")
            if isinstance(h, Server) and h.index == self.slow_link:
                self.vde_link(h)
            else:
                link = h.netns
                self.made.add("links", link)
                sh("ip", "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", h.netns)
                sh("ip", "link", "set", link, "master", self.bridge, "up")
            h.run("ip", "addr", "add", f"{h.address}/24", "dev", "eth0")
            h.run("ip", "link", "set", "eth0", "up")

    def vde_link(self, host):
        """host's eth0 a tap on a vde switch in its namespace, wired through a wirefilter
        to a second switch whose tap is on the bridge: a link whose delay can be set."""
        d = os.path.join(self.state, "vde")
        os.makedirs(d, exist_ok=True)
        inner, outer = os.path.join(d, "inner"), os.path.join(d, "outer")
        tap = f"tb-{self.tag}-v{host.index}"
        self.made.add("links", tap)
        for name, ns, dev in (("inner", host.netns, "eth0"), ("outer", None, tap)):
            pidfile = os.path.join(d, name + ".pid")
            self.made.add("pidfiles", pidfile)
            sh("vde_switch", "-s", os.path.join(d, name), "-t", dev, "-d", "-p", pidfile, ns=ns)
        if not wait_for(lambda: os.path.exists(f"/sys/class/net/{tap}") and
                        host.run("ip", "link", "show", "eth0", check=False) == 0, 5):
            raise RuntimeError("vde_switch made no tap")
        sh("ip", "link", "set", tap, "master", self.bridge, "up")
        pidfile = os.path.join(d, "wirefilter.pid")
        self.made.add("pidfiles", pidfile)
        self.wirefilter_mgmt = os.path.join(d, "wirefilter.mgmt")
        sh("wirefilter", "-v", f"{inner}:{outer}", "-M", self.wirefilter_mgmt, "--daemon", "--pidfile", pidfile)
        wait_for(lambda: os.path.exists(self.wirefilter_mgmt), 5)

    def delay(self, ms, jitter=0):
        """Sets the slow link's extra delay each way, ms ± jitter (uniform); 0 clears it."""
        assert self.slow_link is not None, "Cluster.delay(): made without a slow_link"
        value = f"{ms}+{jitter}U" if jitter else f"{ms}"
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(self.wirefilter_mgmt)
            s.recv(4096)
            s.sendall(f"delay {value}\n".encode())
            reply = b""
            while b"1000 Success" not in reply and b"Error" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        if b"1000 Success" not in reply:
            raise RuntimeError(f"wirefilter: delay {value}: {reply!r}")

    def running(self):
        """The servers running now."""
        return [s for s in self.servers if s.running()]

    def repair(self):
        """Brings back whatever a fault left down: the databases, Redis nodes, servers
        (each up in HAProxy). What it had to do, or ''."""
        done = []
        for pg in (self.primary, self.replica):
            if not pg.running():
                pg.start()
                done.append(f"started {pg.name}")
        for r in self.redis_nodes:
            if not (r.proc and r.proc.poll() is None):
                r.start()
                done.append(f"started {r.name}")
        if self.redis_nodes and not wait_for(self.redis_settled, 20, 0.3):
            done.append("the Redis Cluster did not settle")
        for s in self.servers if self.use_redis else self.servers[:1]:
            if not s.running():
                s.start()
                done.append(f"started {s.name}")
        if not wait_for(lambda: all(self.haproxy_states().get(s.name) == "UP" for s in self.running()), 15):
            done.append(f"HAProxy sees {self.haproxy_states()}")
        return "; ".join(done)

    def redis_cluster(self):
        for r in self.redis_nodes:
            r.start()
        sh("redis-cli", "--cluster", "create", *(f"{r.address}:{REDIS_PORT}" for r in self.redis_nodes),
           "--cluster-replicas", "1", "--cluster-yes", timeout=60)
        if not wait_for(lambda: all(r.cluster_ok() for r in self.redis_nodes), 30, 0.3):
            raise RuntimeError("the Redis Cluster did not settle")

    def redis_master(self):
        """A node that is a master now."""
        return next(r for r in self.redis_nodes if r.role() == "master")

    def redis_settled(self):
        """Three masters answering and every live node seeing the cluster whole."""
        live = [r for r in self.redis_nodes if r.proc and r.proc.poll() is None]
        return sum(r.role() == "master" for r in live) == 3 and all(r.cluster_ok() for r in live)

    def start_haproxy(self):
        lines = [
            "global",
            "  maxconn 8000",
            "  nbthread 4",
            f"  stats socket {self.state}/haproxy.sock mode 600 level admin",
            "defaults",
            "  mode http",
            "  timeout connect 1s",
            "  timeout client 30s",
            "  timeout server 15s",
            "  timeout http-keep-alive 30s",
            "  timeout check 2s",
            "  retries 2",
            # A server that refused the connection or died before answering: the request
            # goes to another (every call the load makes is idempotent by its id).
            "  option redispatch 1",
            "  retry-on conn-failure empty-response",
            "frontend board",
            f"  bind 127.0.0.1:{self.port}",
            "  default_backend servers",
            "backend servers",
            # A slow server holds its requests longer, so it is given fewer.
            "  balance leastconn",
            "  option httpchk GET /v1/health",
            "  http-check expect status 200",
            "  default-server inter 500ms fall 2 rise 2 on-marked-down shutdown-sessions",
        ]
        lines += [f"  server {s.name} {s.address}:{BOARD_PORT} check" for s in self.servers]
        config = os.path.join(self.state, "haproxy.cfg")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        pidfile = os.path.join(self.state, "haproxy.pid")
        self.made.add("pidfiles", pidfile)
        sh("haproxy", "-f", config, "-D", "-p", pidfile)
        if not wait_for(lambda: any(v == "UP" for v in self.haproxy_states().values()), 15):
            raise RuntimeError(f"HAProxy sees no server up: {self.haproxy_states()}")

    def haproxy_states(self):
        """Each server's state as HAProxy sees it: UP, DOWN, ..."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(os.path.join(self.state, "haproxy.sock"))
                s.sendall(b"show stat\n")
                out = b""
                while chunk := s.recv(65536):
                    out += chunk
        except OSError:
            return {}
        rows = out.decode().splitlines()
        head = rows[0].lstrip("# ").split(",")
        states = {}
        for row in rows[1:]:
            f = dict(zip(head, row.split(",")))
            if f.get("pxname") == "servers" and f.get("svname", "").startswith("s"):
                states[f["svname"]] = f["status"].split(" ")[0]
        return states

    def fill_disk(self):
        """Fills the primary's filesystem to the last block."""
        for block in ("1M", "4k"):
            sh("dd", "if=/dev/zero", f"of={self.primary.dir}/fill-{block}", f"bs={block}", check=False,
               timeout=120)

    def free_disk(self):
        for block in ("1M", "4k"):
            os.remove(os.path.join(self.primary.dir, f"fill-{block}"))

    def describe(self):
        lines = [f"board (HAProxy): {self.url}", f"PostgreSQL primary: {self.primary.url}",
                 f"PostgreSQL replica: {self.replica.url}"]
        lines += [f"Redis node {r.name}: {r.address}:{REDIS_PORT} ({r.role()})" for r in self.redis_nodes]
        lines += [f"server {s.name}: {s.url} in {s.netns}" + ("" if s.running() else " (not started)")
                  for s in self.servers]
        lines += [f"state: {self.state}"]
        return "\n".join(lines)

    @staticmethod
    def down_from(state):
        """Removes every process, namespace, link, mount and the folder a cluster made; idempotent."""
        state = os.path.abspath(state)
        path = os.path.join(state, "made.json")
        if not os.path.exists(path):
            if os.path.isdir(state) and not os.path.ismount(state):
                shutil.rmtree(state, ignore_errors=True)
            return
        made = Made(state).items
        for pidfile in made["pidfiles"]:
            try:
                with open(pidfile) as f:
                    pid = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            # Only a process still ours: its pid file lives in our folder.
            if alive(pid) and state in open(f"/proc/{pid}/cmdline", "rb").read().decode(errors="replace"):
                os.kill(pid, signal.SIGKILL)
        for ns in made["netns"]:
            for pid in sh("ip", "netns", "pids", ns, capture=True, check=False).split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        # Killed processes leave the namespaces and the mount once the kernel is done with them.
        for ns in made["netns"]:
            wait_for(lambda: not sh("ip", "netns", "pids", ns, capture=True, check=False).split(), 10)
        for mount in made["mounts"]:
            if os.path.ismount(mount):
                wait_for(lambda: sh("umount", mount, check=False) == 0, 10, 0.3)
        for ns in made["netns"]:
            sh("ip", "netns", "del", ns, check=False)
        for link in made["links"]:
            if os.path.exists(f"/sys/class/net/{link}"):
                sh("ip", "link", "del", link, check=False)
        if not any(os.path.ismount(m) for m in made["mounts"]):
            shutil.rmtree(state, ignore_errors=True)
        else:
            log(f"could not unmount {made['mounts']}; left {state}")
