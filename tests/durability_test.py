#!/usr/bin/env python3
"""The settings file through kills, a second copy of the game, a lock held by
another program and bad input, with the runner as the game: whatever happens to
the process, what it said it stored stays stored.

usage: durability_test.py TEMBRILO_SIM
"""
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

SIM = sys.argv[1]
SONGS = ["cradles", "running", "reactive", "you", "titan", "freakshow"]  # şarkı1 .. şarkı6
KILLS = 200
# Kills in a row on one file; then a fresh one, since the bot soon stops
# beating its own bests and a run without a new best tests little.
KILLS_A_FILE = 5
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, file=sys.stderr)


def lines(text):
    out = []
    for line in text.splitlines():
        try:
            out.append(json.loads(line))
        except json.JSONDecodeError:
            pass  # a line the kill cut short
    return out


def stored(events):
    """The bests the runner said were committed to the file, highest per key."""
    best = {}
    for e in events:
        if e.get("type") == "store" and "kept" not in e and e["key"] in SONGS:
            best[e["key"]] = max(best.get(e["key"], e["value"]), e["value"])
    return best


def in_file(folder):
    """The file's check and its bests, read as the sqlite3 shell would."""
    path = os.path.join(folder, "settings.sqlite3")
    # Killed before it made its folder or file, a runner has stored nothing.
    if not os.path.exists(path):
        return "ok", {}
    db = sqlite3.connect(path, timeout=10)
    try:
        check = db.execute("PRAGMA integrity_check").fetchone()[0]
        # Killed before its tables were made, a file holds no best yet.
        made = db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'prefs'").fetchone()[0]
        rows = dict(db.execute("SELECT key, value FROM prefs")) if made else {}
    finally:
        db.close()
    return check, rows


def first_store(out_path, process, limit=10.0):
    """Waits until the runner has said it stored something (or ended, or `limit` went by)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and process.poll() is None:
        with open(out_path) as f:
            if '"type":"store"' in f.read():
                return
        time.sleep(0.01)


def play_script(songs, seconds):
    """Each song played for `seconds`, back to the list after each that ended."""
    script = "click kalibretamam\nclick play\nautoplay on\n"
    for i, song in enumerate(songs):
        script += "click şarkı%d\nrun %d\n" % (SONGS.index(song) + 1, seconds)
        if i + 1 < len(songs):
            script += "click backtolist\n"
    return script


class Runner:
    """A runner fed its script a line at a time, as the test goes."""

    def __init__(self, folder, seed):
        self.p = subprocess.Popen([SIM, "--trace", "--seed", str(seed), "--data-dir", folder],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, bufsize=1)
        self.events = []

    def state(self, commands):
        """Runs the commands, then returns the state line they end in."""
        self.p.stdin.write(commands + "state\n")
        self.p.stdin.flush()
        for line in self.p.stdout:
            e = json.loads(line)
            self.events.append(e)
            if e["type"] == "state":
                return e
        raise RuntimeError("the runner stopped: " + self.p.stderr.read())

    def finish(self):
        out, err = self.p.communicate("")
        self.events += lines(out)
        return self.p.returncode, err


def kills(root):
    """The runner plays songs with the bot, new bests going in, and is killed at
    random moments; each time the file is whole and keeps every best the runner
    said it committed."""
    rng = random.Random(19)
    with_writes = 0
    for n in range(KILLS):
        if n % KILLS_A_FILE == 0:
            folder = os.path.join(root, "kills%d" % n)
            promised = {}  # the highest best said committed so far, per song
        songs = rng.sample(SONGS, 3)
        script = os.path.join(root, "kill.sim")
        with open(script, "w") as f:
            f.write(play_script(songs, 260))
        out_path = os.path.join(root, "kill.out")
        with open(out_path, "w") as out:
            p = subprocess.Popen([SIM, "--trace", "--seed", str(rng.randrange(1 << 32)), "--data-dir", folder, script],
                                 stdout=out, stderr=subprocess.DEVNULL)
            # Some kills at any moment of the start, most once bests are going in,
            # however long this build takes to get there.
            if rng.random() < 0.8:
                first_store(out_path, p)
                time.sleep(rng.uniform(0, 0.2))
            else:
                time.sleep(rng.uniform(0.01, 0.25))
            p.send_signal(signal.SIGKILL)
            p.wait()
        with open(out_path) as f:
            said = stored(lines(f.read()))
        with_writes += bool(said)
        for key, value in said.items():
            promised[key] = max(promised.get(key, value), value)
        check, rows = in_file(folder)
        if check != "ok":
            fail("kill %d: the file fails its check: %s" % (n + 1, check))
            return
        for key, value in promised.items():
            if rows.get(key, -1) < value:
                fail("kill %d: %s is %s in the file, but %d was said stored" % (n + 1, key, rows.get(key), value))
                return
    if with_writes < KILLS // 2:
        fail("only %d of %d killed runs wrote a best: the kills test little" % (with_writes, KILLS))
    print("kills: %d, %d of them after new bests were stored; every best kept" % (KILLS, with_writes))


def two_copies(root):
    """One copy starts a song, another plays the same song to a higher best,
    then the first plays on to a lower one: the higher best stays."""
    folder = os.path.join(root, "two")
    first = Runner(folder, 1)
    first.state("click kalibretamam\nclick play\nautoplay on\nclick şarkı6\nrun 20\n")
    second = subprocess.run([SIM, "--trace", "--seed", "3", "--data-dir", folder],
                            input=play_script(["freakshow"], 176) + "state\n", capture_output=True, text=True)
    if second.returncode != 0:
        fail("the second copy exited %d: %s" % (second.returncode, second.stderr))
    high = stored(lines(second.stdout)).get("freakshow", 0)
    first.state("run 40\n")
    code, err = first.finish()
    low = stored(first.events).get("freakshow", 0)
    if code != 0:
        fail("the first copy exited %d: %s" % (code, err))
    if not 0 < low < high:
        fail("the setup did not make a lower best after a higher one: %d, then %d" % (high, low))
    check, rows = in_file(folder)
    if check != "ok" or rows.get("freakshow") != high:
        fail("two copies: the file says %s and holds %s, not the higher best %d" % (check, rows.get("freakshow"), high))
    for text in (second.stderr, err):
        if text.strip():
            fail("two copies: standard error is not empty: " + text)
    print("two copies: %d stays over the later %d" % (high, low))


def locked(root):
    """Another program holds the file's lock for longer than a short wait: the
    runner says so once, keeps its bests, and saves them once the lock goes."""
    folder = os.path.join(root, "locked")
    game = Runner(folder, 2)
    game.state("click kalibretamam\nclick play\nautoplay on\nclick şarkı4\nrun 10\n")
    other = sqlite3.connect(os.path.join(folder, "settings.sqlite3"), isolation_level=None)
    other.execute("BEGIN IMMEDIATE")
    held = game.state("run 4\n")
    other.execute("ROLLBACK")
    other.close()
    final = game.state("run 10\n")
    code, err = game.finish()
    kept = [e for e in game.events if e["type"] == "store" and e.get("kept") == "memory"]
    if not kept:
        fail("locked: no best was written while the lock was held")
    told = [l for l in err.splitlines() if "cannot save" in l]
    if len(told) != 1 or "locked" not in told[0]:
        fail("locked: expected one clear line about the lock, got: %r" % err)
    if not any("works again" in l for l in err.splitlines()):
        fail("locked: no line says saving works again: %r" % err)
    check, rows = in_file(folder)
    best = final["prefs"].get("you")
    if code != 0 or check != "ok" or rows.get("you") != best or best is None or best < held["prefs"]["you"]:
        fail("locked: exit %d, check %s, the file holds %s, the game %s" % (code, check, rows.get("you"), best))
    print("locked: %d bests kept in memory, then saved; told once" % len(kept))


def bad_input(root):
    """A file that is not a database, and a data folder that cannot be made:
    each said clearly, nothing lost, and the game goes on."""
    folder = os.path.join(root, "junk")
    os.makedirs(folder)
    junk = b"these bytes were never a database\n" * 4
    with open(os.path.join(folder, "settings.sqlite3"), "wb") as f:
        f.write(junk)
    r = subprocess.run([SIM, "--data-dir", folder], input=play_script(["cradles"], 30) + "state\n",
                       capture_output=True, text=True)
    asides = [n for n in os.listdir(folder) if ".broken-" in n and not n.endswith(("-wal", "-shm"))]
    kept = len(asides) == 1 and open(os.path.join(folder, asides[0]), "rb").read() == junk
    if r.returncode != 0 or "is damaged (file is not a database); moved it to" not in r.stderr or not kept:
        fail("junk file: exit %d, kept aside %s, said: %r" % (r.returncode, kept, r.stderr))
    if in_file(folder)[1].get("cradles", 0) <= 0:
        fail("junk file: the fresh file took no best")

    plain = os.path.join(root, "plain")
    with open(plain, "w") as f:
        f.write("a file where the data folder should be\n")
    for data in (plain, os.path.join(plain, "deeper")):
        r = subprocess.run([SIM, "--data-dir", data], input=play_script(["cradles"], 30) + "state\n",
                           capture_output=True, text=True)
        state = json.loads(r.stdout.splitlines()[-1]) if r.stdout else {}
        if r.returncode != 0 or "cannot create data folder " + data not in r.stderr or "kept in memory" not in r.stderr:
            fail("folder %s: exit %d, said: %r" % (data, r.returncode, r.stderr))
        elif state.get("prefs", {}).get("cradles", 0) <= 0:
            fail("folder %s: the best was not kept in memory" % data)
    if open(plain).read() != "a file where the data folder should be\n":
        fail("the file in the data folder's place was changed")
    print("bad input: a junk file moved aside, an impossible folder said, play went on")


def main():
    root = tempfile.mkdtemp(prefix="tembrilo-durability-")
    try:
        for case in (kills, two_copies, locked, bad_input):
            case(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("durability: all good")


if __name__ == "__main__":
    main()
