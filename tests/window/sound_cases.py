"""What the game window really mixed, read back through SDL's disk audio
driver (SDL_AUDIODRIVER=disk writes every buffer the mixer hands the device to
SDL_DISKAUDIOFILE, at the pace of a real device).

The music is decoded and mixed the same way every run, so two runs of one song
hand the device the very same samples until their effects differ: a run with
the effects at volume 0 is the reference of the music alone.
"""

import os
import sqlite3
import time
import wave

import numpy

RATE = 48000


def cases(w):
    """The cases, given the window test module for its helpers."""

    def env_to(path, driver="disk"):
        return dict(os.environ, SDL_AUDIODRIVER=driver, SDL_DISKAUDIOFILE=path)

    def read(path):
        data = numpy.fromfile(path, dtype="<i2")
        return data.reshape(-1, 2).astype(numpy.int32)

    def first_sound(a, after=0):
        loud = numpy.nonzero(numpy.any(a[after:] != 0, axis=1))[0]
        w.expect(len(loud) > 0, "nothing was ever heard")
        return after + int(loud[0])

    def silences(a, start, shortest):
        """(first, end) of every run of exact silence at least `shortest` frames long."""
        quiet = numpy.all(a[start:] == 0, axis=1).astype(numpy.int8)
        edges = numpy.diff(numpy.concatenate(([0], quiet, [0])))
        starts, ends = numpy.nonzero(edges == 1)[0], numpy.nonzero(edges == -1)[0]
        return [(start + int(s), start + int(e)) for s, e in zip(starts, ends) if e - s >= shortest]

    def same_run(a, b):
        """How many frames from the start of both are equal."""
        n = min(len(a), len(b))
        differ = numpy.nonzero(numpy.any(a[:n] != b[:n], axis=1))[0]
        return int(differ[0]) if len(differ) else n

    def settings(folder, **values):
        """Stores the player's own settings before the game starts (it made the file on a first run)."""
        db = sqlite3.connect(os.path.join(folder, "settings.sqlite3"))
        with db:
            for key, value in values.items():
                db.execute("INSERT OR REPLACE INTO prefs(key, value) VALUES(?, ?)", (key, value))
        db.close()

    def first_run(args, folder):
        """A first start makes the data folder and its settings file."""
        done = w.subprocess.run([args.app, "--data-dir", folder, "--frames", "2"], capture_output=True,
                                env=dict(os.environ, SDL_AUDIODRIVER="dummy"), timeout=60)
        w.expect(done.returncode == 0, f"a first start failed:\n{done.stderr}")

    def stop(app):
        """Closes the game as the window's close does, so its device writes out every sample."""
        app.process.send_signal(w.signal.SIGTERM)
        try:
            app.finish(timeout=30)
        finally:
            app.kill()

    def listen(args, work, name, song, seconds, effects=80, steps=None, extra=()):
        """Plays `song` in real time with the bot; `steps(app, i)` acts during the song."""
        folder = os.path.join(work, name)
        first_run(args, folder)
        settings(folder, effectsVolume=effects)
        out = os.path.join(work, name + ".raw")
        app = w.App(args.app, "--song", song, "--autoplay", *extra, data_dir=folder, env=env_to(out))
        try:
            i, _ = app.controls(f"{name}: the song playing", lambda s: set(s) == {"durdur"})
            _, spec = app.wait_for(f"{name}: the audio line", lambda e: e["type"] == "audio", after=0)
            w.expect(spec["rate"] == RATE and spec["channels"] == 2, f"{name}: the device took {spec}")
            if steps:
                steps(app, i)
            else:
                deadline = time.monotonic() + seconds
                while time.monotonic() < deadline:
                    app._take(0.05)
        except w.Failure as error:
            raise w.Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
        finally:
            app.ended = time.monotonic()
            stop(app)
        return app, read(out)

    def wait(app, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            app._take(0.05)

    def case_sound(args, work):
        """Music while playing, silence while paused, on from where it stopped, cuts over it."""
        def pause_and_cut(app, i):
            wait(app, 3)
            w.xdotool("key", "Escape")
            i, _ = app.controls("the pause panel", lambda s: set(s) == {"resume", "anamenu"}, after=i)
            wait(app, 1.5)
            w.xdotool("key", "Escape")
            i, _ = app.controls("play again", lambda s: set(s) == {"durdur"}, after=i)
            app.wait_for("a scoring cut", lambda e: e["type"] == "hit" and e["scored"], after=i, timeout=30)
            wait(app, 1.5)

        app, a = listen(args, work, "played", "cradles", 0, steps=pause_and_cut)
        _, b = listen(args, work, "music", "cradles", 13, effects=0)
        sa, sb = first_sound(a), first_sound(b)
        a, b = a[sa:], b[sb:]

        # The pause: the one long silence, about as long as it lasted.
        quiet = silences(a, 0, RATE // 4)
        w.expect(quiet, "no silence while paused")
        p0, p1 = quiet[0]
        w.expect(1.0 * RATE < p1 - p0 < 2.5 * RATE, f"the pause's silence lasted {(p1 - p0) / RATE:.2f} s, not 1.5")
        w.expect(p0 > 2 * RATE, f"the music before the pause lasted {p0 / RATE:.2f} s, not 3")
        w.expect(numpy.sqrt(numpy.mean(a[:p0].astype(float) ** 2)) > 300, "the music before the pause is too quiet")
        # Before it, the very samples of the music alone; after it, the same music on from there.
        w.expect(same_run(a[:p0], b) == p0, "what was heard before the pause is not the song's music")
        on = same_run(a[p1:], b[p0:])
        w.expect(on > RATE, f"after the pause the music goes on from where it stopped for only {on / RATE:.2f} s")
        # The first difference is the first cut's sound, heard about when the blade cut.
        effect = a[p1 + on:p1 + on + RATE // 4] - b[p0 + on:p0 + on + RATE // 4]
        w.expect(numpy.abs(effect).max() > 1000, "no sound where the music and the played run part")
        # Music time of the first effect against the first cut's time in the music: from the resume on, at
        # the pace the device really took the samples (the disk driver's is not quite the wall clock's).
        resumed = next(e for e in app.events if e["type"] == "click" and e["name"] == "resume")
        cut = next(e for e in app.events if e["type"] == "hit" and e["scored"])
        pace = (len(a) - p1) / RATE / (app.ended - resumed["_at"])
        heard = (p0 + on) / RATE
        expected = p0 / RATE + (cut["_at"] - resumed["_at"]) * pace
        print(f"sound: music {p0 / RATE:.2f} s, pause {(p1 - p0) / RATE:.2f} s, first cut heard at {heard:.2f} s "
              f"of music, made at {expected:.2f} s (the device's pace {pace:.3f})")
        w.expect(abs(heard - expected) < 0.15,
                 f"the cut's sound comes at {heard:.2f} s of music, the cut at {expected:.2f} s")

    def case_sound_restart(args, work):
        """PLAY AGAIN plays the piece from its start; another song's piece is another piece."""
        def to_end_and_again(app, i):
            i, _ = app.wait_for("the end panel", lambda e: e["type"] == "end", after=i, timeout=120)
            i, _ = app.controls("the end controls", lambda s: "yeniden" in s, after=i)
            window = w.xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
            x, y, wd, h = w.last_controls(app)["yeniden"]
            w.xdotool("mousemove", "--window", window, str(x + wd // 2), str(y + h // 2), "click", "1")
            app.wait_for("the restart", lambda e: e["type"] == "click" and e["name"] == "yeniden", after=i)
            wait(app, 1.5)

        _, r = listen(args, work, "restart", "freakshow", 0, effects=0, steps=to_end_and_again,
                      extra=("--fixed-dt", "0.25"))
        r = r[first_sound(r):]
        opening = r[:RATE // 5]
        w.expect(numpy.abs(opening).max() > 0, "the piece opens in silence")
        again = [i for i in numpy.nonzero(numpy.all(r == opening[0], axis=1))[0] if i > RATE // 5 and
                 same_run(r[i:], opening) == len(opening)]
        w.expect(again, "after PLAY AGAIN the piece does not start over")

        _, other = listen(args, work, "other", "cradles", 2, effects=0)
        other = other[first_sound(other):]
        n = min(len(other), len(r), 2 * RATE)
        x, y = r[:n, 0].astype(float), other[:n, 0].astype(float)
        likeness = abs(numpy.dot(x, y)) / (numpy.linalg.norm(x) * numpy.linalg.norm(y) + 1e-9)
        w.expect(likeness < 0.5, f"Freakshow and Cradles open alike (correlation {likeness:.2f})")

    def case_sound_files(args, work):
        """The player's own music sets the clip length; a bad file and a missing device are said and played past."""
        def bar_lit(image):
            box = (380, 15, 900, 25)  # the timer bar, top middle
            return image.count(w.bright, box)

        def shot(name, *extra, env=None, music=None):
            folder = os.path.join(work, name)
            options = ["--song", "cradles", "--fixed-dt", "0.05", "--frames", "70", *extra]
            if music:
                options += ["--music-dir", music]
            app, image = w.run_screenshot(args.app, os.path.join(work, name + ".png"), folder, *options,
                                          env=env or env_to(os.devnull))
            return app, image

        own = os.path.join(work, "own")
        os.makedirs(own)
        with wave.open(os.path.join(own, "cradles.wav"), "wb") as f:
            f.setnchannels(1)
            f.setsampwidth(2)
            f.setframerate(22050)
            f.writeframes(numpy.zeros(22050 * 2, dtype="<i2").tobytes())  # two seconds
        _, short = shot("short", music=own)
        _, normal = shot("normal")
        w.expect(bar_lit(normal) > 1500, "the timer bar is not full early in the song")
        w.expect(bar_lit(short) < 100, "a two-second file of the player's did not empty the timer bar in 3 s")

        bad = os.path.join(work, "bad")
        os.makedirs(bad)
        with open(os.path.join(bad, "cradles.ogg"), "wb") as f:
            f.write(b"this is not sound at all")
        app, image = shot("badfile", music=bad)
        said = "\n".join(app.text)
        w.expect("cradles.ogg does not play" in said, f"no message naming the bad file:\n{app.tail()}")
        w.expect(bar_lit(image) > 1500, "with a bad file of the player's, the song's own piece does not set the bar")

        app, image = shot("nodevice", env=dict(os.environ, SDL_AUDIODRIVER="nosuchdriver"))
        said = "\n".join(app.text)
        w.expect("no sound" in said and "plays on silently" in said, f"no message about the missing sound:\n{said}")
        w.expect(bar_lit(image) > 1500, "without sound the song does not play on")

    def case_sound_volume(args, work):
        """M mutes and stays muted in the next run; --volume holds for one run and is not kept."""
        folder = os.path.join(work, "muted")
        first_run(args, folder)

        def press_m(app, i):
            wait(app, 1.5)
            w.xdotool("key", "m")
            app.wait_for("the mute stored", lambda e: e["type"] == "store" and e["key"] == "mute" and
                         e["value"] == 1, after=i)
            wait(app, 1.0)

        out = os.path.join(work, "muting.raw")
        app = w.App(args.app, "--song", "cradles", data_dir=folder, env=env_to(out))
        try:
            i, _ = app.controls("the song playing", lambda s: set(s) == {"durdur"})
            press_m(app, i)
        finally:
            app.kill()
        a = read(out)
        start = first_sound(a)
        w.expect(numpy.abs(a[start:start + RATE]).max() > 1000, "no music before M")
        w.expect(not numpy.any(a[-RATE // 2:]), "the sound goes on after M")

        def silent_run(name, folder, *extra):
            out = os.path.join(work, name + ".raw")
            app = w.App(args.app, "--song", "cradles", *extra, data_dir=folder, env=env_to(out))
            try:
                app.controls(f"{name}: the song playing", lambda s: set(s) == {"durdur"})
                wait(app, 2)
            finally:
                app.kill()
            w.expect(not numpy.any(read(out)), f"{name}: a sound was heard")

        silent_run("still muted", folder)
        fresh = os.path.join(work, "quiet")
        silent_run("volume 0", fresh, "--volume", "0")
        db = sqlite3.connect(os.path.join(fresh, "settings.sqlite3"))
        kept = db.execute("SELECT key FROM prefs WHERE key IN ('musicVolume', 'effectsVolume', 'mute')").fetchall()
        db.close()
        w.expect(not kept, f"--volume was kept: {kept}")

    def find(a, needle):
        """Where `needle` first lies in `a`, to the sample; None when nowhere."""
        for c in numpy.nonzero(numpy.all(a == needle[0], axis=1))[0]:
            if len(a) - c >= len(needle) and numpy.array_equal(a[c:c + len(needle)], needle):
                return int(c)
        return None

    def through_the_menus(args, folder, out, linger):
        """The first screen, the main menu and the song list, `linger` seconds on the first, then a song."""
        app = w.App(args.app, data_dir=folder, env=env_to(out))
        try:
            i, _ = app.controls("the first screen", lambda s: set(s) == {"kalibretamam"})
            window = w.xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
            wait(app, linger)
            for name, then in (("kalibretamam", {"play"}), ("play", {"şarkı1"}), ("şarkı1", {"durdur"})):
                x, y, wd, h = w.last_controls(app)[name]
                w.xdotool("mousemove", "--window", window, str(x + wd // 2), str(y + h // 2), "click", "1")
                i, _ = app.controls(f"the screen after {name}", lambda s: then <= set(s), after=i)
            wait(app, 4)
        except w.Failure as error:
            raise w.Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
        finally:
            stop(app)
        return read(out)

    def case_sound_menu(args, work):
        """The menus' piece after a moment in the menus; a song's start stops it, and then what is heard
        is the song's piece as it is without it. The music volume holds it too."""
        folder = os.path.join(work, "menus")
        first_run(args, folder)
        settings(folder, effectsVolume=0, practiceDone=1)  # READY straight to the main menu
        a = through_the_menus(args, folder, os.path.join(work, "menus.raw"), 5)
        _, b = listen(args, work, "alone", "cradles", 6, effects=0)
        b = b[first_sound(b):]

        # Half a second into the song, once the menus' piece has faded out, the very samples of the song alone.
        at = find(a, b[RATE // 2:RATE // 2 + 256])
        w.expect(at is not None, "the song's piece is not heard as it is without the menus' piece")
        song = at - RATE // 2
        same = same_run(a[at:], b[RATE // 2:])
        w.expect(same > 3 * RATE, f"the song alone for only {same / RATE:.2f} s after the menus' piece")
        level = numpy.sqrt(numpy.mean(a[song - RATE:song].astype(float) ** 2))
        w.expect(level > 200, f"the menus' piece is not heard in the menus (level {level:.0f})")
        w.expect(first_sound(a) > RATE, f"the menus' piece comes in {first_sound(a) / RATE:.2f} s after the device "
                 "opened, without a moment of quiet")
        print(f"sound_menu: the menus' piece from {first_sound(a) / RATE:.2f} s at level {level:.0f}, the song "
              f"from {song / RATE:.2f} s, then the song alone for {same / RATE:.2f} s")

        quiet = os.path.join(work, "quiet")
        first_run(args, quiet)
        settings(quiet, musicVolume=0)
        app = w.App(args.app, data_dir=quiet, env=env_to(os.path.join(work, "quiet.raw")))
        try:
            app.controls("the first screen", lambda s: set(s) == {"kalibretamam"})
            wait(app, 5)
        finally:
            app.kill()
        w.expect(not numpy.any(read(os.path.join(work, "quiet.raw"))), "the menus' piece sounds at music volume 0")

    def case_sound_knock(args, work):
        """A block's dark side met first is heard, once, as a knock. Held still (no --autoplay, the
        mouse never moved), seed 38's first block meets the blade with its dark half, then its bright
        half while cutting is held back, which is silent; the next contact is 18 s later. With the
        music at 0, the knock is all there is to hear."""
        folder = os.path.join(work, "knock")
        first_run(args, folder)
        settings(folder, musicVolume=0)
        out = os.path.join(work, "knock.raw")
        app = w.App(args.app, "--song", "cradles", "--seed", "38", data_dir=folder, env=env_to(out))
        try:
            app.wait_for("the dark half met", lambda e: e["type"] == "hit" and e["tag"] == "düşman", timeout=60)
            wait(app, 2)
        except w.Failure as error:
            raise w.Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
        finally:
            stop(app)
        contacts = [(e["tag"], e["scored"]) for e in app.events if e["type"] == "hit"]
        w.expect(contacts == [("düşman", False), ("red", False)], f"the contacts: {contacts}")
        a = read(out)
        loud = numpy.nonzero(numpy.any(a != 0, axis=1))[0]
        w.expect(len(loud) > 0, "nothing was heard")
        # Sounds apart by a tenth of a second of silence or more.
        breaks = numpy.nonzero(numpy.diff(loud) > RATE // 10)[0]
        starts = [loud[0], *loud[breaks + 1]]
        ends = [*loud[breaks], loud[-1]]
        lengths = [(e - b + 1) / RATE for b, e in zip(starts, ends)]
        print(f"sound: {len(lengths)} sound heard, {lengths[0]:.3f} s long, peak {numpy.abs(a).max()}")
        w.expect(len(lengths) == 1, f"{len(lengths)} sounds heard, lasting {lengths} s: not the one knock")
        w.expect(0.27 < lengths[0] <= 0.31, f"the one sound lasts {lengths[0]:.3f} s, not the knock's 0.3")
        w.expect(numpy.abs(a).max() > 2000, "the knock is too quiet to hear")

    return {"sound": case_sound, "sound_restart": case_sound_restart, "sound_files": case_sound_files,
            "sound_volume": case_sound_volume, "sound_menu": case_sound_menu, "sound_knock": case_sound_knock}
