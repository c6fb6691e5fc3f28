#!/usr/bin/env python3
"""The game window for real: Xvfb, xdotool clicks, the --trace lines, and the
pixels of screenshots.

usage: window_test.py --app PATH [--board PATH] CASE
  CASE: errors | nogl | menu | play | end | songs | clicks | focus | evening | advert | update | keys |
        options | wide | practice | cut | dark_side | mine | mine_far | new_best | frame_stats |
        render_scale | sound | sound_restart | sound_files | sound_volume | sound_knock | sound_menu |
        board | docs DIR
  (board starts a real tembrilo-board, the program --board names, and reads text off the screen with
  Tesseract.)
  (docs writes menu.png, songs.png, play.png and end.png into DIR for the README, and with --board
  leaderboard.png.)

Cases that need a display re-run themselves under
  xvfb-run -a -s "-screen 0 1280x720x24 -fbdir DIR"
so the screen can also be read back from Xvfb's frame buffer file. Set
LIBGL_ALWAYS_SOFTWARE=1 for Mesa's software renderer.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

try:
    from PIL import Image
except ImportError:
    sys.exit("window_test: Pillow is not installed for this Python (Debian package python3-pil)")

SCREEN = (1280, 720)
# The interface's palette (scene colours as 8-bit values).
ACCENT = (41, 115, 217)
ACCENT_HOVERED = (84, 143, 224)
DIM = (89, 97, 122)
GOLD = (255, 209, 77)


class Failure(Exception):
    pass


def read_png(path):
    try:
        return Picture(Image.open(path))
    except (OSError, ValueError) as error:
        raise Failure(f"{path} is not a readable PNG file: {error}") from None


def write_png(path, picture):
    picture.image.save(path, "PNG")


def read_xwd(path):
    """Xvfb's screen (-fbdir): an XWD header, then 32-bit pixels. Pillow reads no XWD,
    so the header is read here and the pixels handed to Pillow's raw decoder."""
    with open(path, "rb") as f:
        data = f.read()
    for order in (">", "<"):
        fields = struct.unpack(order + "25I", data[:100])
        if fields[0] < 4096:
            break
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bpp, stride = fields[7], fields[11], fields[12]
    masks, ncolors = fields[14:17], fields[19]
    if bpp != 32:
        raise Failure(f"Xvfb frame buffer has {bpp} bits a pixel; run the screen at depth 24")
    # Where each colour's byte sits in a pixel, as Pillow's raw modes name them ("BGRX").
    layout = ["X"] * 4
    for channel, mask in zip("RGB", masks):
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            raise Failure(f"Xvfb frame buffer has a colour mask {mask:#x}; run the screen at depth 24")
        layout[shift // 8 if byte_order == 0 else 3 - shift // 8] = channel
    start = header_size + ncolors * 12
    pixels = data[start:start + stride * height]
    return Picture(Image.frombuffer("RGB", (width, height), pixels, "raw", "".join(layout), stride, 1))


class Picture:
    """An RGB picture and the pixel counts the cases test."""

    def __init__(self, image):
        self.image = image.convert("RGB")
        self.width, self.height = self.image.size

    def pixels(self, box=None):
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(x1)), min(self.height, int(y1))
        if x1 <= x0 or y1 <= y0:
            return []
        return self.image.crop((x0, y0, x1, y1)).getdata()

    def count(self, test, box=None):
        return sum(1 for p in self.pixels(box) if test(p))

    def share(self, test, box):
        x0, y0, x1, y1 = box
        area = max(1, (int(x1) - int(x0)) * (int(y1) - int(y0)))
        return self.count(test, box) / area


def near(colour, tolerance=24):
    return lambda p: all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def bright(p):
    return min(p) >= 215


def inner(rect, margin=0.2):
    """The middle of a traced [x, y, w, h] rectangle, away from its corners and caption."""
    x, y, w, h = rect
    return (x + w * margin, y + h * margin, x + w * (1 - margin), y + h * (1 - margin))


def expect(condition, message):
    if not condition:
        raise Failure(message)


class App:
    """The game with --trace: its standard error read line by line as JSON."""

    def __init__(self, binary, *args, data_dir, env=None):
        self.command = [binary, "--trace", "--data-dir", data_dir, *args]
        self.events, self.text = [], []
        self.lines = queue.Queue()
        # Silent unless a case listens: a test never plays through the machine's speakers.
        environment = dict(os.environ if env is None else env)
        environment.setdefault("SDL_AUDIODRIVER", "dummy")
        self.process = subprocess.Popen(self.command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, encoding="utf-8", errors="replace", env=environment)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _take(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            return False
        if line is None:
            self.lines.put(None)
            return None
        self.text.append(line)
        try:
            event = json.loads(line)
            if isinstance(event, dict) and "type" in event:
                event["_at"] = time.monotonic()  # when it was read, for lining events up with sound
                self.events.append(event)
        except ValueError:
            pass
        return True

    def wait_for(self, what, test, timeout=30, after=0):
        """The first event from index `after` on that passes `test`."""
        deadline = time.monotonic() + timeout
        seen = after
        while True:
            for i in range(seen, len(self.events)):
                if test(self.events[i]):
                    return i, self.events[i]
            seen = len(self.events)
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"timed out after {timeout} s waiting for {what}")
            if self._take(min(left, 0.5)) is None and seen == len(self.events):
                raise Failure(f"the game exited with status {self.process.wait()} while waiting for {what}")

    def controls(self, what, test, after=0, timeout=30):
        return self.wait_for(what, lambda e: e["type"] == "controls" and test(e["shown"]), timeout, after)

    def finish(self, timeout=240):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure(f"the game did not finish within {timeout} s")
        while self._take(1) is not None:
            pass
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def tail(self, n=30):
        return "\n".join(self.text[-n:])


def run_screenshot(binary, out, data_dir, *args, env=None):
    app = App(binary, "--screenshot", out, *args, data_dir=data_dir, env=env)
    try:
        status = app.finish()
    finally:
        app.kill()
    if status != 0:
        raise Failure(f"the game exited with status {status}:\n{app.tail()}")
    image = read_png(out)
    expect((image.width, image.height) == SCREEN, f"screenshot is {image.width}x{image.height}, not 1280x720")
    return app, image


def last_controls(app):
    shown = [e["shown"] for e in app.events if e["type"] == "controls"]
    expect(shown, "no controls line in the trace")
    return shown[-1]


def case_errors(args, work):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    checks = [
        ([], env, 1, "xvfb-run"),                       # no display: says so and how to get one
        (["--frames"], env, 2, "usage:"),
        (["--frames", "0"], env, 2, "usage:"),
        (["--song", "nosuchsong"], env, 2, "usage:"),
        (["--fixed-dt", "2"], env, 2, "usage:"),
        (["--screenshot", "x.png"], env, 2, "--frames"),
        (["--seed", "-3"], env, 2, "usage:"),
        (["--seed", "18446744073709551615"], env, 1, "xvfb-run"),  # the whole 64-bit range is a seed
        (["--seed", "18446744073709551616"], env, 2, "to 18446744073709551615"),
        (["--frames", "1000001"], env, 2, "--frames takes a count from 1 to 1000000"),
        (["--fixed-dt", "0.34"], env, 2, "up to 1/3"),  # longer than the engine's longest frame
        (["--loud"], env, 2, "unknown option --loud"),
        (["--version-url", "file:///etc/passwd"], env, 2, "--version-url takes an http:// or https:// address"),
        (["--render-scale", "0.4"], env, 2, "--render-scale takes a share of the window from 0.5 to 1"),
        (["--render-scale", "1.01"], env, 2, "--render-scale takes a share of the window from 0.5 to 1"),
        (["--frame-budget", "0"], env, 2, "--frame-budget takes milliseconds"),
        (["--render-scale", "0.5", "--frame-budget", "8"], env, 2, "give one of them"),
    ]
    for extra, environment, status, message in checks:
        done = subprocess.run([args.app, "--data-dir", work, *extra], env=environment, capture_output=True,
                              text=True, timeout=60)
        expect(done.returncode == status,
               f"{extra}: exit status {done.returncode}, expected {status}\n{done.stderr}")
        expect(message in done.stderr, f"{extra}: standard error lacks \"{message}\":\n{done.stderr}")


def case_nogl(args, work):
    """A driver without OpenGL 3.3 (Mesa told to offer 3.1): a message naming it, status 1."""
    env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="3.1")
    done = subprocess.run([args.app, "--data-dir", work, "--frames", "2"], env=env, capture_output=True, text=True,
                          timeout=60)
    expect(done.returncode == 1, f"exit status {done.returncode}, expected 1\n{done.stderr}")
    expect("OpenGL 3.3" in done.stderr, f"standard error does not name OpenGL 3.3:\n{done.stderr}")


def case_menu(args, work, out=None):
    out = out or os.path.join(work, "menu.png")
    app, image = run_screenshot(args.app, out, work, "--frames", "5")
    shown = last_controls(app)
    # The first screen is modal: the menu's controls under it are out of reach.
    expect(set(shown) == {"kalibretamam"}, f"menu controls: {sorted(shown)}")
    # The calibration dialog's button in its colour, the title's letters bright.
    ready = inner(shown["kalibretamam"])
    expect(image.share(near(ACCENT), ready) > 0.5, "the calibration button is not drawn in its colour")
    caption = inner(shown["kalibretamam"], 0.05)
    expect(image.count(bright, caption) > 150, "the button has no bright caption")
    heading = (440, 205, 840, 255)  # "HOW TO PLAY"
    expect(image.count(near(GOLD, 40), heading) > 1500, "no gold heading on the first screen")
    # The dialog's dark panel covers the middle of the menu behind it.
    dialog = (160, 290, 300, 320)
    expect(image.share(lambda p: max(p) < 45, dialog) > 0.9, "the calibration panel is not over the menu")
    # The menu behind is dimmed: neither its title nor its QUIT control looks live.
    title = (190, 110, 1090, 150)
    expect(image.count(bright, title) < 50, "the menu's title shows at full brightness under the first screen")
    quit_box = inner((790, 618, 220, 64))
    expect(image.share(near(DIM), quit_box) < 0.1, "the QUIT control under the first screen looks clickable")


def case_play(args, work, out=None):
    out = out or os.path.join(work, "play.png")
    app, image = run_screenshot(args.app, out, work, "--song", "cradles", "--fixed-dt", "0.05", "--frames", "125")
    clicks = [e["name"] for e in app.events if e["type"] == "click"]
    expect(clicks == ["kalibretamam", "play", "şarkı1"], f"clicks: {clicks}")
    expect(any(e["type"] == "spawn" and e.get("placed") == "block" for e in app.events), "no block was spawned")
    expect(set(last_controls(app)) == {"durdur"}, f"play controls: {sorted(last_controls(app))}")
    red = lambda p: p[0] > 150 and p[1] < 100 and p[2] < 140 and p[0] > 2 * p[1]
    blocks = image.count(red)
    expect(blocks > 500, f"only {blocks} pixels of block red")
    # The nearest block flies in the second lane from the left, so a mirrored
    # picture shows up here; the lanes lie on the floor, below the horizon.
    left, right = image.count(red, (0, 0, 620, 720)), image.count(red, (660, 0, 1280, 720))
    expect(left > 3 * right, f"block red left of the middle {left}, right of it {right}")
    # Lane blue is far greener than the sky's violet glow over the horizon.
    lane = lambda p: p[2] > 110 and p[1] > 1.6 * p[0] and p[2] > 1.6 * p[1]
    below, above = image.count(lane, (0, 420, 1280, 720)), image.count(lane, (0, 0, 1280, 340))
    expect(below > 20000 and above < 2000, f"lane blue below the horizon {below}, above it {above}")
    # The blade rises from the bottom of the view toward its middle, white hot.
    blade = image.count(lambda p: p[2] > 220 and p[0] > 180, (560, 430, 720, 720))
    expect(blade > 1500, f"only {blade} pixels of blade")
    pause = inner(last_controls(app)["durdur"])
    expect(image.share(near(DIM), pause) > 0.5, "the pause control is not drawn")
    expect(image.count(bright, (0, 0, 330, 100)) > 150, "no score in the top left")


def case_end(args, work, out=None):
    out = out or os.path.join(work, "end.png")
    app, image = run_screenshot(args.app, out, work, "--song", "freakshow", "--fixed-dt", "0.25",
                                "--frames", "760")
    expect(any(e["type"] == "end" for e in app.events), "the song never ended")
    shown = last_controls(app)
    expect(set(shown) == {"yeniden", "backtolist"}, f"end controls: {sorted(shown)}")
    expect(image.share(near(ACCENT), inner(shown["yeniden"])) > 0.5, "no play-again button")
    expect(image.share(near(DIM), inner(shown["backtolist"])) > 0.5, "no song-list button")
    expect(image.count(bright, (290, 140, 990, 200)) > 1500, "no bright heading on the end panel")
    expect(image.count(near(GOLD, 40), (290, 225, 990, 315)) > 800, "no score in gold on the end panel")
    # Straight ahead the spawn rings sit between the best and PLAY AGAIN: none glows through the panel.
    rings = image.count(ring_glow, (585, 350, 695, 370))
    expect(rings < 100, f"the spawn rings show through the end panel ({rings} pixels of their glow)")


def ring_glow(p):
    """The spawn rings' blue-green as it comes through a panel."""
    return p[1] > 28 and p[1] > p[0] + 10


def case_songs(args, work):
    """The song list as it opens: nothing stray under the songs, the rings not through it."""
    app, image = run_screenshot(args.app, os.path.join(work, "songs.png"), work, "--song", "cradles",
                                "--frames", "3")
    expect(set(last_controls(app)) == SONG_LIST, f"not the song list: {sorted(last_controls(app))}")
    expect(image.count(near(ACCENT), inner(last_controls(app)["şarkı1"])) > 0, "the songs are not drawn")
    lone = image.count(lambda p: max(p) > 80, (560, 630, 720, 690))
    expect(lone == 0, f"something is written under the songs ({lone} pixels of text)")
    rings = image.count(ring_glow, (621, 340, 659, 380))
    expect(rings < 100, f"the spawn rings show through the song list ({rings} pixels of their glow)")


def xdotool(*args, timeout=20):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise Failure(f"xdotool {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout.strip()


def case_clicks(args, work):
    app = App(args.app, "--no-practice", data_dir=work)
    try:
        clicks_flow(app)
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
    finally:
        app.kill()


def clicks_flow(app):
    i, _ = app.controls("the menu", lambda s: "kalibretamam" in s)
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
    # Smaller window: the canvas scales by 0.75, and the traced places follow.
    xdotool("windowsize", window, "960", "540")
    i, e = app.controls("controls after the resize", lambda s: s.get("kalibretamam", [0, 0, 0])[2] == 210,
                        after=i)
    expect(e["shown"]["kalibretamam"] == [375, 338, 210, 60], f"scaled calibration button: {e['shown']}")

    def click(name, after):
        x, y, w, h = last_controls(app)[name]
        xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")
        return app.wait_for(f"the click on {name}", lambda ev: ev["type"] == "click" and ev["name"] == name,
                            after=after)[0]

    i = click("kalibretamam", i)
    i, _ = app.controls("the calibration dialog gone", lambda s: set(s) == MENU, after=i)
    i = click("play", i)
    i, _ = app.controls("the song list", lambda s: "şarkı1" in s and "play" not in s, after=i)
    i = click("şarkı1", i)
    i, _ = app.wait_for("the spawner's first wait", lambda ev: ev["type"] == "wait", after=i)
    i, _ = app.controls("the play controls", lambda s: set(s) == {"durdur"}, after=i)
    i, _ = app.wait_for("a block", lambda ev: ev["type"] == "spawn" and ev.get("placed") == "block", after=i)

    xdotool("key", "Escape")
    i, _ = app.wait_for("Escape pausing", lambda ev: ev["type"] == "click" and ev["name"] == "durdur", after=i)
    i, e = app.controls("the pause panel", lambda s: set(s) == {"resume", "anamenu"}, after=i)
    check_pause_on_screen(window, e["shown"])

    xdotool("key", "Escape")
    i, _ = app.wait_for("Escape resuming", lambda ev: ev["type"] == "click" and ev["name"] == "resume", after=i)
    i, _ = app.controls("play again", lambda s: set(s) == {"durdur"}, after=i)

    xdotool("key", "Escape")
    i, _ = app.controls("the pause panel again", lambda s: set(s) == {"resume", "anamenu"}, after=i)
    i = click("anamenu", i)
    i, _ = app.wait_for("the scene reloading", lambda ev: ev["type"] == "scene", after=i)
    # Back at the menu the calibration is remembered, so only play is offered.
    app.controls("the menu after the reload", lambda s: set(s) == MENU, after=i)

    app.process.send_signal(signal.SIGTERM)
    status = app.finish(timeout=30)
    expect(status == 0, f"the game exited with status {status} when asked to quit")


def case_evening(args, work):
    """Song after song from the menus alone, clicking where the controls are traced."""
    # A tenth of a second a frame: a song lasts some 2,000 frames, several seconds even where
    # frames are fast, so each screen outlasts the second it is watched for.
    app = App(args.app, "--autoplay", "--fixed-dt", "0.1", data_dir=work)
    try:
        evening(app)
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
    finally:
        app.kill()


# Each song's first segment wait, which tells whose choreography runs.
FIRST_WAIT = {"şarkı2": 1.8, "şarkı4": 1.3, "şarkı6": 1.4}
PLAYING, PAUSED, ENDED = {"durdur"}, {"resume", "anamenu"}, {"yeniden", "backtolist"}
MENU = {"play", "seçenekler", "tahta", "quit"}
SONG_LIST = {f"şarkı{n}" for n in range(1, 7)} | {"anamenu2"}


def evening(app):
    i, _ = app.controls("the first screen", lambda s: set(s) == {"kalibretamam"})
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]

    def press(x, y):
        xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def click(name, after):
        x, y, w, h = last_controls(app)[name]
        press(x + w // 2, y + h // 2)
        return app.wait_for(f"the click on {name}", lambda e: e["type"] == "click" and e["name"] == name,
                            after=after)[0]

    def settle(what, shown, after, hold=1.0, until_end=False):
        """The screen the last step leads to, and nothing else for `hold` seconds (or, with
        `until_end`, until the song's end, which brings its own panel)."""
        j, _ = app.controls(what, lambda s: set(s) == shown, after=after)
        deadline = time.monotonic() + hold
        while time.monotonic() < deadline:
            app._take(0.05)
        for e in app.events[j + 1:]:
            if until_end and e["type"] == "end":
                break
            if e["type"] == "controls" and set(e["shown"]) != shown:
                raise Failure(f"{what}: the controls changed on their own to {sorted(e['shown'])}")
            if e["type"] == "click":
                raise Failure(f"{what}: a click on {e['name']} nobody made")
        return len(app.events)

    def song(name, after):
        c = click(name, after)
        j = settle(f"{name} playing", PLAYING, c)
        _, intro = app.wait_for("the intro wait", lambda e: e["type"] == "wait", after=c)
        k, first = app.wait_for(f"{name}'s first wait after a spawn", lambda e: e["type"] == "wait" and e["t"] > 1,
                                after=c)
        expect(intro["seconds"] == 2, f"{name}: the first wait is {intro['seconds']} s, not the intro")
        expect(abs(first["seconds"] - FIRST_WAIT[name]) < 1e-6,
               f"{name}: the choreography waits {first['seconds']} s, not this song's {FIRST_WAIT[name]} s")
        return max(j, k)

    # Under the first screen the menu takes no click and Escape does nothing.
    press(770, 650)  # where QUIT sits under the dialog
    xdotool("key", "Escape")
    i = settle("the first screen, after a click on the menu under it", {"kalibretamam"}, i)
    expect(app.process.poll() is None, "a click through the first screen quit the game")

    i = click("kalibretamam", i)
    i = settle("the menu", MENU, i)
    i = click("play", i)
    i = settle("the song list", SONG_LIST, i)
    # The song list's way back to the main menu reloads the scene, as the pause panel's does.
    i = click("anamenu2", i)
    i, _ = app.wait_for("the scene reloading from the song list", lambda e: e["type"] == "scene", after=i)
    i = settle("the menu from the song list", MENU, i)
    i = click("play", i)
    i = settle("the song list once more", SONG_LIST, i)
    i = song("şarkı6", i)
    i, _ = app.wait_for("the end of the first song", lambda e: e["type"] == "end", after=i, timeout=120)
    i = settle("the end panel", ENDED, i)
    i = click("backtolist", i)
    # Back at the list an advert comes up; its close control works after two seconds.
    i, _ = app.controls("the advert's close control", lambda s: set(s) == {"reklamkapat"}, after=i)
    i = click("reklamkapat", i)
    i = settle("the song list again", SONG_LIST, i)
    i = song("şarkı4", i)
    i = click("durdur", i)
    i = settle("the pause panel", PAUSED, i)
    i = click("resume", i)
    settle("play after resume", PLAYING, i, until_end=True)
    i, _ = app.wait_for("the end of the second song", lambda e: e["type"] == "end", after=i, timeout=120)
    i = settle("the second end panel", ENDED, i)
    i = click("yeniden", i)
    i = settle("the song again", PLAYING, i)
    i = click("durdur", i)
    i = settle("the pause panel again", PAUSED, i)
    i = click("anamenu", i)
    i, _ = app.wait_for("the scene reloading", lambda e: e["type"] == "scene", after=i)
    i = settle("the menu after the reload", MENU, i)
    i = click("play", i)
    i = settle("the song list a third time", SONG_LIST, i)
    song("şarkı2", i)


# The house advert's colours.
ADVERT_BACKDROP = (51, 15, 77)
ADVERT_POSTER = (199, 51, 107)


def window_picture(window):
    """The window as it is on Xvfb's screen, cropped to it."""
    geometry = xdotool("getwindowgeometry", window)
    ox, oy = [int(v) for v in geometry.split("Position:")[1].split()[0].split(",")]
    w, h = [int(v) for v in geometry.split("Geometry:")[1].split()[0].split("x")]
    screen = read_xwd(os.path.join(os.environ["TB_FBDIR"], "Xvfb_screen0"))
    return Picture(screen.image.crop((ox, oy, ox + w, oy + h)))


def picture_until(window, checks, timeout=10):
    """The window's picture once every check (a test of it and what it shows) passes: the screen
    lags the trace by a frame or two."""
    deadline = time.monotonic() + timeout
    while True:
        picture = window_picture(window)
        failing = [what for test, what in checks if not test(picture)]
        if not failing:
            return picture
        if time.monotonic() > deadline:
            raise Failure(f"not on the screen: {', '.join(failing)}")
        time.sleep(0.2)


def case_advert(args, work):
    """Back from an end panel, the house advert covers the song list until its close control closes it."""
    if not os.environ.get("TB_FBDIR"):
        raise Failure("the advert case reads Xvfb's frame buffer; run it under the test's own Xvfb")
    app = App(args.app, "--song", "freakshow", "--autoplay", "--fixed-dt", "0.25", data_dir=work)
    try:
        advert_flow(app)
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
    finally:
        app.kill()


def advert_flow(app):
    ad = lambda event: (lambda e: e["type"] == "ad" and e["event"] == event)
    i, _ = app.wait_for("the end of the song", lambda e: e["type"] == "end", timeout=120)
    i, _ = app.controls("the end panel", lambda s: set(s) == ENDED, after=i)
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]

    def press(rect):
        x, y, w, h = rect
        xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")

    press(last_controls(app)["backtolist"])
    i, _ = app.wait_for("the click on backtolist", lambda e: e["type"] == "click" and e["name"] == "backtolist",
                        after=i)
    _, e = app.controls("the song list", lambda s: set(s) == SONG_LIST, after=i)
    song_list = e["shown"]
    i, _ = app.wait_for("the advert asked for", ad("load"), after=i)
    i, _ = app.wait_for("the advert shown", ad("show"), after=i)
    # Nothing to click at first: the list is under the advert, its close control not there yet.
    j, _ = app.controls("no control under the advert", lambda s: s == {}, after=i)
    i, e = app.controls("the advert's close control", lambda s: set(s) == {"reklamkapat"}, after=j)
    close = e["shown"]["reklamkapat"]

    backdrop = near(ADVERT_BACKDROP, 12)
    whole = lambda p: (0, 0, p.width, p.height)
    poster = (340, 250, 940, 330)  # beside the title, inside the poster
    lit = lambda p: near(ACCENT)(p) or near(ACCENT_HOVERED)(p)
    picture_until(window, [
        (lambda p: p.share(backdrop, whole(p)) > 0.5, "the advert's backdrop"),
        (lambda p: p.share(near(ADVERT_POSTER), poster) > 0.4, "its poster"),
        (lambda p: p.count(bright, (280, 250, 1000, 430)) > 2000, "the song's title on the poster"),
        (lambda p: p.share(lit, inner(close)) > 0.5, "its close control"),
        (lambda p: p.share(near(ACCENT), inner(song_list["şarkı1"])) < 0.05, "the song list hidden under it"),
    ])

    # A click on a song under the advert reaches nothing.
    press(song_list["şarkı1"])
    time.sleep(1)
    while app._take(0.05):
        pass
    clicks = [e["name"] for e in app.events[i + 1:] if e["type"] == "click"]
    expect(not clicks, f"clicks through the advert: {clicks}")

    press(close)
    i, _ = app.wait_for("the click on reklamkapat", lambda e: e["type"] == "click" and e["name"] == "reklamkapat",
                        after=i)
    i, _ = app.wait_for("the advert closed", ad("close"), after=i)
    app.controls("the song list after the advert", lambda s: set(s) == SONG_LIST, after=i)
    picture_until(window, [
        (lambda p: p.share(backdrop, whole(p)) < 0.05, "the advert gone"),
        (lambda p: p.share(lit, inner(song_list["şarkı1"])) > 0.5, "the song list back"),
    ])


def case_wide(args, work):
    """A window wider than 16:9 (21:9): the full-screen panels reach its edges, and what sits in a
    corner at 16:9 sits in the same corner, as far from it."""
    if not os.environ.get("TB_FBDIR"):
        raise Failure("the wide case reads Xvfb's frame buffer; run it under the test's own Xvfb")
    app = App(args.app, "--fixed-dt", "0.05", data_dir=work)
    try:
        wide_flow(app)
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
    finally:
        app.kill()


def wide_flow(app):
    i, _ = app.controls("the first screen", lambda s: "kalibretamam" in s)
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
    # 0.75 window pixels a canvas pixel: the canvas is 1680 x 720.
    w, h = 1260, 540
    xdotool("windowsize", window, str(w), str(h))
    i, _ = app.controls("the resized first screen", lambda s: s.get("kalibretamam", [0, 0, 0])[2] == 210, after=i)

    def click(name, after):
        x, y, cw, ch = last_controls(app)[name]
        xdotool("mousemove", "--window", window, str(x + cw // 2), str(y + ch // 2), "click", "1")
        return app.wait_for(f"the click on {name}", lambda e: e["type"] == "click" and e["name"] == name,
                            after=after)[0]

    i = click("kalibretamam", i)
    i, _ = app.controls("the menu", lambda s: "play" in s, after=i)
    i = click("play", i)
    i, e = app.controls("the song list", lambda s: "anamenu2" in s, after=i)
    # 30 and 28 canvas pixels from the bottom-left corner, as at 16:9.
    x, y, cw, ch = e["shown"]["anamenu2"]
    expect(abs(x - 22.5) <= 1 and abs(y + ch - 519) <= 1, f"MAIN MENU at {e['shown']['anamenu2']}, not in the corner")

    def edges_are_the_panels(p):
        """The outer columns as dark as the panel's inside: not the scene, unpainted."""
        brightness = lambda box: sum(sum(px) for px in p.pixels(box)) / max(1, 3 * len(p.pixels(box)))
        rows = (0, 0, h // 2)  # above the control in the corner
        outer = max(brightness((0, 0, 8, rows[2])), brightness((w - 8, 0, w, rows[2])))
        inside = brightness((160, 0, 168, rows[2]))
        return outer <= inside + 4

    picture_until(window, [(edges_are_the_panels, "the song list's panel at the window's left and right edges")])
    i = click("şarkı1", i)
    i, e = app.controls("play", lambda s: set(s) == {"durdur"}, after=i)
    x, y, cw, ch = e["shown"]["durdur"]
    expect(abs(x + cw - 1252.5) <= 1 and abs(y + ch - 525) <= 1, f"the pause control at {e['shown']['durdur']}")
    picture_until(window, [(lambda p: p.count(bright, (0, 0, 150, 90)) > 100, "the score in the top-left corner")])


def case_keys(args, work):
    """The arrow keys move a visible focus between the controls a click could reach; Enter clicks it."""
    app = App(args.app, "--autoplay", "--fixed-dt", "0.05", data_dir=work)
    try:
        i, _ = app.controls("the first screen", lambda s: set(s) == {"kalibretamam"})
        window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
        xdotool("mousemove", "--window", window, "5", "5")  # the pointer out of the way

        def keys(*names, clicked):
            for n in names:
                xdotool("key", "--window", window, n)
            return app.wait_for(f"Enter clicking {clicked}",
                                lambda e: e["type"] == "click" and e["name"] == clicked, after=i)[0]

        i = keys("Down", "Return", clicked="kalibretamam")
        i, _ = app.controls("the menu", lambda s: set(s) == MENU, after=i)
        i = keys("Up", "Return", clicked="play")  # the first, wherever the key points
        i, e = app.controls("the song list", lambda s: "şarkı1" in s, after=i)
        xdotool("key", "--window", window, "Right")
        xdotool("key", "--window", window, "Right")
        check_focus_on_screen(window, e["shown"]["şarkı2"])
        i = keys("Down", "Return", clicked="şarkı4")
        i, _ = app.controls("play", lambda s: set(s) == {"durdur"}, after=i)
        xdotool("key", "--window", window, "Escape")
        i, _ = app.controls("the pause panel", lambda s: set(s) == {"resume", "anamenu"}, after=i)
        # The focus left behind on the song list is gone: the first again.
        i = keys("Down", "Return", clicked="resume")
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
    finally:
        app.kill()


def case_options(args, work):
    """The options change what is in effect at once, are kept for the next run, and a run's own
    --volume shows without being kept; a stored value out of range is read as its default, said once."""
    import sqlite3

    def stored(key):
        db = sqlite3.connect(os.path.join(work, "settings.sqlite3"))
        row = db.execute("SELECT value FROM prefs WHERE key = ?", (key,)).fetchone()
        db.close()
        return row[0] if row else None

    def session(*extra, steps):
        app = App(args.app, "--no-practice", *extra, data_dir=work)
        try:
            i, _ = app.controls("the first screen or the menu", lambda s: "kalibretamam" in s or "seçenekler" in s)
            window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]

            def click(name, after):
                x, y, w, h = last_controls(app)[name]
                xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")
                return app.wait_for(f"the click on {name}",
                                    lambda e: e["type"] == "click" and e["name"] == name, after=after)[0]

            if "kalibretamam" in last_controls(app):
                i = click("kalibretamam", i)
            i, _ = app.controls("the menu", lambda s: "seçenekler" in s, after=i)
            i = click("seçenekler", i)
            i, e = app.controls("the options", lambda s: "seçenekleriKapat" in s, after=i)
            expect("play" not in e["shown"], "the menu takes clicks under the options")
            steps(app, click, i, window)
        except Failure as error:
            raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
        finally:
            app.kill()
        return app

    def first(app, click, i, window):
        i = click("müzikAzalt", i)
        i = click("müzikAzalt", i)
        i = click("hassasiyetArtır", i)
        i = click("tersY", i)
        app.wait_for("the volume stored", lambda e: e["type"] == "store" and e["key"] == "musicVolume" and
                     e["value"] == 60)
        app.wait_for("the sensitivity stored", lambda e: e["type"] == "store" and e["key"] == "mouseSensitivity"
                     and e["value"] == 125)
        if os.environ.get("TB_FBDIR") and os.environ.get("TB_KEEP_SHOT"):
            write_png(os.environ["TB_KEEP_SHOT"], read_xwd(os.path.join(os.environ["TB_FBDIR"], "Xvfb_screen0")))
        i = click("seçenekleriKapat", i)
        app.controls("the menu again", lambda s: "seçenekler" in s and "seçenekleriKapat" not in s, after=i)

    session(steps=first)
    expect((stored("musicVolume"), stored("mouseSensitivity"), stored("invertY")) == (60, 125, 1),
           f"kept: music {stored('musicVolume')}, sensitivity {stored('mouseSensitivity')}, "
           f"invert {stored('invertY')}")

    # Another run: kept; a run's own --volume shows and is not kept; a bad stored value is said once.
    db = sqlite3.connect(os.path.join(work, "settings.sqlite3"))
    with db:
        db.execute("UPDATE prefs SET value = 9999 WHERE key = 'mouseSensitivity'")
    db.close()
    app = session("--volume", "30", steps=lambda *a: None)
    said = [line for line in app.text if "mouseSensitivity" in line and "9999" in line]
    expect(len(said) == 1, f"the bad sensitivity is said {len(said)} times")
    expect(stored("musicVolume") == 60, "--volume was kept")


def check_focus_on_screen(window, rect):
    if not os.environ.get("TB_FBDIR"):
        return
    picture_until(window, [(lambda p: p.share(near(ACCENT_HOVERED), inner(rect)) > 0.5,
                            "the focused control drawn lighter")])


def check_pause_on_screen(window, shown):
    if not os.environ.get("TB_FBDIR"):
        return
    heading = (220, 115, 740, 170)  # "PAUSED", at 0.75 scale
    # The pointer may rest on the button, which then shows lighter.
    accent = lambda p: near(ACCENT)(p) or near(ACCENT_HOVERED)(p)
    picture_until(window, [(lambda p: p.share(accent, inner(shown["resume"])) > 0.5, "the pause panel's RESUME"),
                           (lambda p: p.count(bright, heading) > 400, "its heading")])


def case_focus(args, work):
    """Another window taking the focus during play pauses the game."""
    game = App(args.app, "--song", "cradles", data_dir=os.path.join(work, "game"))
    other = None
    try:
        i, _ = game.controls("the play controls", lambda s: set(s) == {"durdur"})
        window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
        xdotool("windowfocus", "--sync", window)
        other = App(args.app, data_dir=os.path.join(work, "other"))
        other.controls("the second window's first screen", lambda s: "kalibretamam" in s)
        second = [w for w in xdotool("search", "--sync", "--name", "^Tembrilo$").split() if w != window]
        expect(second, "the second window is not there")
        xdotool("windowfocus", "--sync", second[0])
        i, _ = game.wait_for("the pause on focus loss", lambda e: e["type"] == "click" and e["name"] == "durdur",
                             after=i)
        game.controls("the pause panel", lambda s: set(s) == {"resume", "anamenu"}, after=i)
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{game.tail()}") from None
    finally:
        game.kill()
        if other:
            other.kill()


def case_practice(args, work):
    """A first run: READY leads to the practice over the play view, where the mouse steers;
    Escape skips it to the main menu, kept, so the next start on the same data goes straight there."""
    if not os.environ.get("TB_FBDIR"):
        raise Failure("the practice case reads Xvfb's frame buffer; run it under the test's own Xvfb")
    app = App(args.app, data_dir=work)
    try:
        practice_flow(app)
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
    finally:
        app.kill()
    again = App(args.app, data_dir=work)
    try:
        i, _ = again.controls("the first screen again", lambda s: set(s) == {"kalibretamam"})
        window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
        x, y, w, h = last_controls(again)["kalibretamam"]
        xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")
        i, _ = again.controls("the menu at once", lambda s: set(s) == MENU, after=i)
        expect(not any(e["type"] == "controls" and "alıştırmaGeç" in e["shown"] for e in again.events),
               "the practice came again")
    finally:
        again.kill()


def practice_flow(app):
    i, _ = app.controls("the first screen", lambda s: set(s) == {"kalibretamam"})
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
    x, y, w, h = last_controls(app)["kalibretamam"]
    xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")
    i, _ = app.controls("the practice", lambda s: set(s) == {"alıştırmaGeç"}, after=i)
    red = lambda p: p[0] > 150 and p[1] < 100 and p[2] < 140 and p[0] > 2 * p[1]
    lane = lambda p: p[2] > 110 and p[1] > 1.6 * p[0] and p[2] > 1.6 * p[1]
    horizon = (0, 390, 1280, 480)  # just under it when the view is level
    level = picture_until(window, [
        (lambda p: p.count(near(GOLD, 40), (440, 25, 840, 80)) > 1000, "the PRACTICE heading"),
        (lambda p: p.count(red, (540, 250, 740, 450)) > 300, "a block coming down the middle lane"),
        # The stroke beside it, white, right of the blade.
        (lambda p: p.count(bright, (670, 200, 800, 450)) > 20, "the stroke drawn beside the block"),
        (lambda p: p.count(lane, horizon) > 5000, "the lanes"),
    ])
    # The mouse steers here as in play: looking up takes the lanes down from under the horizon.
    for _ in range(6):
        xdotool("mousemove_relative", "--", "0", "-50")
    picture_until(window, [(lambda p: p.count(lane, horizon) < level.count(lane, horizon) / 10,
                            "the view turned up by the mouse")])
    xdotool("key", "Escape")
    i, _ = app.wait_for("Escape skipping", lambda e: e["type"] == "click" and e["name"] == "alıştırmaGeç", after=i)
    i, _ = app.controls("the main menu", lambda s: set(s) == MENU, after=i)
    app.wait_for("the practice kept as done", lambda e: e["type"] == "store" and e["key"] == "practiceDone" and
                 e["value"] == 1)
    app.process.send_signal(signal.SIGTERM)
    status = app.finish(timeout=30)
    expect(status == 0, f"the game exited with status {status} when asked to quit")


# Without --autoplay the mouse is never moved, so the view looks straight down
# the middle lane and the blade lies along it: what flies in that lane meets it.
# The seeds and frame counts below were found with the runner, whose frames at
# 60 a second are these frames (a --song run clicks a control a frame from the
# second on, as the runner's script does between frames); each case checks the
# trace for the contact it expects, so a change of timing fails with a message.

STILL = ("--song", "cradles", "--fixed-dt", "0.01666666753590107")


def still_shot(args, work, name, seed, frames, *extra):
    data = tempfile.mkdtemp(dir=work)
    out = os.path.join(work, f"{name}-{frames}.png")
    return run_screenshot(args.app, out, data, *STILL, "--seed", str(seed), "--frames", str(frames), *extra)


def hits(app, tag, scored=None):
    return [e for e in app.events if e["type"] == "hit" and e["tag"] == tag and
            (scored is None or e["scored"] == scored)]


def spark(p):
    """A spark of a cut: the block's colour burnt toward white, neither the lanes' and
    the blade's blue nor the sky's violet."""
    return p[0] > 200 and 90 < p[1] < 235 and p[2] > 110 and p[0] - p[1] > 15


def case_cut(args, work):
    # Seed 3: the first block flies down the middle lane and is cut in frame 413.
    before_app, before = still_shot(args, work, "cut", 3, 411)
    expect(not hits(before_app, "red", True), "a block was cut before the frame expected")
    after_app, after = still_shot(args, work, "cut", 3, 418)
    expect(len(hits(after_app, "red", True)) == 1, "the block in the middle lane was not cut in frame 413")
    # Where the block was: its bright half's red, around the blade in the middle of the view.
    red = lambda p: p[0] > 150 and p[1] < 100 and p[2] < 140 and p[0] > 2 * p[1]
    xs, ys = [], []
    for y in range(120, 600):
        for x in range(320, 960):
            if red(before.image.getpixel((x, y))):
                xs.append(x)
                ys.append(y)
    expect(len(xs) > 500, f"no block in the middle of the view before the cut ({len(xs)} pixels)")
    # The red is its bright half's; the box takes in the rest of it and its glow.
    box = (min(xs) - 40, min(ys) - 40, max(xs) + 40, max(ys) + 40)
    # Its sparks fly out of it: around it, where nothing of the kind was before.
    around = (box[0] - 120, box[1] - 120, box[2] + 120, box[3] + 120)
    burst = after.count(spark, around) - after.count(spark, box)
    earlier = before.count(spark, around) - before.count(spark, box)
    expect(burst > 500 and earlier < 50,
           f"no burst around where the block was {box}: {burst} pixels of sparks after the cut, {earlier} before")
    # Its halves part, and are gone within half a second.
    parted = (box[0] - 40, box[1] - 40, box[2] + 40, box[3] + 40)
    expect(after.count(red, parted) > 400, "the block's halves are not drawn after the cut")
    _, later = still_shot(args, work, "cut", 3, 445)
    middle = (box[0] + 40, box[1] + 40, box[2] - 40, box[3] - 40)
    expect(later.count(red, middle) < 80,
           f"the block's halves still show half a second on ({later.count(red, middle)} pixels)")


def case_mine(args, work):
    # Seed 8: the first object is a mine in the middle lane; it meets the blade in frame 414.
    before_app, before = still_shot(args, work, "mine", 8, 412)
    expect(not hits(before_app, "mayın"), "a mine was hit before the frame expected")
    after_app, after = still_shot(args, work, "mine", 8, 416)
    expect(hits(after_app, "mayın"), "the mine in the middle lane did not meet the blade in frame 414")

    def redness(picture, box):
        px = list(picture.pixels(box))
        return sum(p[0] - (p[1] + p[2]) / 2 for p in px) / len(px)
    # A band round the view's edges; the middle, where the blocks come, stays as it was.
    edges = [(0, 0, 1280, 60), (0, 660, 1280, 720), (0, 0, 80, 720), (1200, 0, 1280, 720)]
    for box in edges:
        expect(redness(after, box) > 30 and redness(after, box) > redness(before, box) + 60,
               f"the view's edge {box} is not red after the mine: {redness(before, box):.0f} before, "
               f"{redness(after, box):.0f} after")
    middle = (440, 200, 840, 520)
    expect(redness(after, middle) < redness(before, middle) + 15,
           f"the middle of the view is flooded red: {redness(before, middle):.0f} before, "
           f"{redness(after, middle):.0f} after")
    # A quarter of a second on it is gone (a flash of 0.4 s would still redden the edges then).
    _, later = still_shot(args, work, "mine", 8, 428)
    for box in edges:
        expect(redness(later, box) < redness(before, box) + 10,
               f"the red of the mine still shows at the edge {box} a quarter of a second on")


def case_mine_far(args, work):
    # Seed 30: the first object is a mine in lane 5, placed at its spawn ring in frame 123.
    _, ahead = still_shot(args, work, "far", 30, 121)
    app, image = still_shot(args, work, "far", 30, 130)
    expect(any(e["type"] == "spawn" and e.get("placed") == "mine" and e["lane"] == 5 for e in app.events),
           "no mine was placed in lane 5")
    lime = lambda p: p[1] > 90 and p[1] > p[0] + 35 and p[1] > p[2] + 25
    ring = (655, 335, 720, 390)  # lane 5's spawn ring, a little right of the middle at eye height
    seen, before = image.count(lime, ring), ahead.count(lime, ring)
    expect(seen > 25 and before < 5, f"the mine at its spawn ring shows {seen} pixels of its colour "
           f"({before} before it was placed)")
    # Nothing on the floor or in the sky has that colour.
    elsewhere = image.count(lime) - seen
    expect(elsewhere < 10, f"{elsewhere} pixels of the mine's colour away from the mine")


def case_dark_side(args, work):
    # Seed 38: the first object is a block in the middle lane whose dark half meets the blade in frame 653.
    before_app, before = still_shot(args, work, "dark", 38, 652)
    expect(not hits(before_app, "düşman"), "a dark half was met before the frame expected")
    after_app, after = still_shot(args, work, "dark", 38, 654)
    expect(len(hits(after_app, "düşman")) == 1, "the block's dark half did not meet the blade in frame 653")

    def mean(picture, box):
        px = list(picture.pixels(box))
        return [sum(p[c] for p in px) / len(px) for c in range(3)]
    # Either side of the blade, over the block's dark half: a grey light, every colour alike.
    for box in [(580, 365, 620, 425), (660, 365, 700, 425)]:
        rise = [a - b for a, b in zip(mean(after, box), mean(before, box))]
        expect(min(rise) > 40 and max(rise) - min(rise) < 30,
               f"no grey flash over the dark half {box}: the colours rose by {[round(r) for r in rise]}")


def case_new_best(args, work):
    # Seed 4: the blade's first cut in the middle lane is in frame 533, a second in frame 653;
    # with nothing stored, each is a new best.
    shown_app, shown = still_shot(args, work, "best", 4, 560)
    submits = [e for e in shown_app.events if e["type"] == "submit"]
    expect(len(submits) == 1, f"{len(submits)} new bests by frame 560, expected the first cut's")
    banner = (340, 50, 940, 150)
    gold = shown.count(near(GOLD, 40), banner)
    expect(gold > 1200, f"no NEW BEST on the play panel after the first new best ({gold} gold pixels)")
    again_app, again = still_shot(args, work, "best", 4, 660)
    submits = [e for e in again_app.events if e["type"] == "submit"]
    expect(len(submits) == 2, f"{len(submits)} new bests by frame 660, expected two")
    gold = again.count(near(GOLD, 40), banner)
    expect(gold < 100, f"NEW BEST shows again for the second new best of the run ({gold} gold pixels)")


def case_frame_stats(args, work):
    """--frame-stats writes a header and a line a frame of times that add up."""
    stats = os.path.join(work, "frames.tsv")
    # Told when it was launched, it says when its first frame was shown.
    env = dict(os.environ, TEMBRILO_LAUNCHED_AT=str(time.clock_gettime_ns(time.CLOCK_MONOTONIC)))
    # Without --trace: its lines are made as they happen, and a player's game makes none.
    env["SDL_AUDIODRIVER"] = "dummy"
    done = subprocess.run([args.app, "--data-dir", work, "--song", "cradles", "--autoplay", "--fixed-dt", "0.05",
                           "--frames", "160", "--frame-stats", stats], env=env, capture_output=True, text=True,
                          timeout=120)
    expect(done.returncode == 0, f"the game exited with status {done.returncode}:\n{done.stderr}")
    with open(stats) as f:
        lines = f.read().splitlines()
    expect(lines[0].split("\t") == ["frame", "bot_us", "engine_us", "prepare_us", "submit_us", "ours_us",
                                    "wall_us", "allocs", "sqlite_heap", "syncs", "playing", "scale"],
           f"header: {lines[0]}")
    shown = [line.split("\t") for line in lines if line.startswith("# first_frame_us\t")]
    expect(len(shown) == 1 and 0 < float(shown[0][1]) < 60e6, f"when the first frame was shown: {shown}")
    rows = [[float(v) for v in line.split("\t")] for line in lines[1:] if not line.startswith("#")]
    expect([int(r[0]) for r in rows] == list(range(1, 161)), "not one line for each of the 160 frames")
    for r in rows:
        expect(all(v >= 0 for v in r), f"a negative time: {r}")
        expect(abs(r[5] - (r[2] + r[3])) < 0.2, f"ours is not engine + prepare: {r}")
        expect(r[6] >= r[5], f"the wall time is shorter than our processor time: {r}")
        expect(r[11] == 1, f"with a fixed frame time and no budget the scene is drawn whole: {r}")
    # Eight seconds of play with blocks cut and bests stored, and the song's
    # flourishes gone: after the frame the song starts in, not one allocation of
    # ours or SQLite's, and not one disk sync on the game's thread.
    playing = [r for r in rows if r[10] == 1]
    expect(len(playing) > 150, f"only {len(playing)} frames of play")
    import sqlite3
    db = sqlite3.connect(os.path.join(work, "settings.sqlite3"))
    best = db.execute("SELECT value FROM prefs WHERE key = 'cradles'").fetchone()
    db.close()
    expect(best and best[0] > 0, "no best was stored while the frames were counted")
    for r in playing[1:]:
        expect(r[7] == 0 and r[8] == 0, f"frame {int(r[0])} allocated: {int(r[7])} of ours, {int(r[8])} of SQLite's")
        expect(r[9] == 0, f"frame {int(r[0])} synced the disk {int(r[9])} times")
    done = subprocess.run([args.app, "--data-dir", work, "--frames", "1", "--frame-stats",
                           os.path.join(work, "no", "such", "folder", "f.tsv")], capture_output=True, text=True,
                          timeout=60)
    expect(done.returncode == 1 and "frame statistics" in done.stderr,
           f"an unwritable statistics file: status {done.returncode}, {done.stderr}")


def sharp_steps(picture, box, contrast=120):
    """Neighbours side by side whose colours differ by more than `contrast` (summed over R, G, B)."""
    x0, y0, x1, y1 = box
    rows = picture.image.crop(box).load()
    return sum(1 for y in range(y1 - y0) for x in range(x1 - x0 - 1)
               if sum(abs(a - b) for a, b in zip(rows[x, y], rows[x + 1, y])) > contrast)


def case_render_scale(args, work):
    """--render-scale 0.5: the scene at half the window's resolution, stretched over it, under
    the interface at full resolution; --frame-budget adapts it, in steps, each traced once."""
    pictures = {}
    for scale in ("1", "0.5"):
        out = os.path.join(work, f"scale-{scale}.png")
        app, pictures[scale] = run_screenshot(args.app, out, tempfile.mkdtemp(dir=work), "--song", "cradles",
                                              "--fixed-dt", "0.05", "--frames", "125", "--render-scale", scale)
    whole, half = pictures["1"], pictures["0.5"]
    # The same scene: close colours all over, but its edges are steps of two pixels, each half as steep.
    scene = (0, 200, 1100, 600)
    apart = sum(sum(abs(a - b) for a, b in zip(p, q)) for p, q in zip(whole.pixels(scene), half.pixels(scene)))
    apart /= 3 * len(whole.pixels(scene))
    expect(apart < 8, f"the scene at half its resolution is not the same scene: {apart:.1f} apart a channel")
    sharp_whole, sharp_half = sharp_steps(whole, scene), sharp_steps(half, scene)
    expect(sharp_half < 0.6 * sharp_whole,
           f"the scene's edges are as sharp at half its resolution: {sharp_half} steep steps, {sharp_whole} whole")
    # The interface is not scaled: the score's digits as sharp, the pause control the same to the pixel.
    score = (0, 0, 330, 100)
    sharp_whole, sharp_half = sharp_steps(whole, score), sharp_steps(half, score)
    expect(sharp_whole > 100 and sharp_half > 0.9 * sharp_whole,
           f"the score's edges are blurred with the scene: {sharp_half} steep steps, {sharp_whole} whole")
    pause = inner(last_controls(app)["durdur"], 0.05)
    differ = sum(1 for p, q in zip(whole.pixels(pause), half.pixels(pause)) if p != q)
    expect(differ == 0, f"{differ} pixels of the pause control differ with the scene's scale")

    # A budget no frame meets: down a step, then on a step at a time (down while that makes frames
    # faster, back up when it does not), each step traced once and in the frame statistics from the
    # next frame on.
    stats = os.path.join(work, "frames.tsv")
    app = App(args.app, "--fixed-dt", "0.05", "--frames", "200", "--frame-budget", "0.1", "--frame-stats", stats,
              data_dir=os.path.join(work, "budget"))
    expect(app.finish() == 0, f"the game failed:\n{app.tail()}")
    steps = [e["scale"] for e in app.events if e["type"] == "renderscale"]
    tenths = [10] + [round(step * 10) for step in steps]
    expect(len(steps) >= 2 and steps[0] == 0.9 and all(abs(b - a) == 1 for a, b in zip(tenths, tenths[1:]))
           and min(tenths) >= 5, f"the scale's steps: {steps}")
    with open(stats) as f:
        scales = [float(line.split("\t")[11]) for line in f.read().splitlines()[1:] if not line.startswith("#")]
    changed = [scales[i] for i in range(1, len(scales)) if scales[i] != scales[i - 1]]
    expect(scales[0] == 1 and changed == steps, f"the frames' scales change {changed}")


def docs_menu(args, work, out):
    """The main menu as a player sees it once past the first screen's dialog."""
    app = App(args.app, "--no-practice", data_dir=work)
    try:
        app.controls("the menu", lambda s: "kalibretamam" in s)
        window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
        x, y, w, h = last_controls(app)["kalibretamam"]
        xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")
        app.controls("the menu alone", lambda s: set(s) == MENU)
        xdotool("mousemove", "--window", window, "5", "5")  # off the button, so it is not lit
        time.sleep(1)
        write_png(out, read_xwd(os.path.join(os.environ["TB_FBDIR"], "Xvfb_screen0")))
    finally:
        app.kill()


def docs_songs(args, work, out):
    """The song list: --song clicks PLAY in the second frame and the song in the third."""
    app, image = run_screenshot(args.app, out, work, "--song", "cradles", "--frames", "3")
    expect(set(last_controls(app)) == SONG_LIST, f"not the song list: {sorted(last_controls(app))}")


def docs_play(args, work, out):
    """A cut as it happens: the block's halves part, its sparks fly, NEW BEST."""
    _, image = run_screenshot(args.app, out, work, *STILL, "--seed", "3", "--frames", "417")
    expect(image.count(spark) > 500, "no cut in the picture")


def docs_leaderboard(args, work, out):
    """The LEADERBOARD panel over a real board: a run of the bot's among three others, named."""
    board = Board(args.board, os.path.join(work, "board"))
    try:
        for name, score in RIVALS.items():
            board.player(name, {"HighScore": score})
        data = os.path.join(work, "data")
        app = App(args.app, "--song", "freakshow", "--autoplay", "--fixed-dt", "0.25", "--board-url", board.url,
                  data_dir=data)
        try:
            app.wait_for("the end of the song", lambda e: e["type"] == "end", timeout=120)
            window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
            text_until(window, (290, 355, 990, 389), r"RANK #\d+", "the rank on the end panel")
        finally:
            app.kill()
        app = App(args.app, "--no-practice", "--board-url", board.url, data_dir=data)
        try:
            board_panel(app, board)
            xdotool("mousemove", "--window", xdotool("search", "--name", "^Tembrilo$").split()[0], "5", "5")
            time.sleep(1)
            write_png(out, read_xwd(os.path.join(os.environ["TB_FBDIR"], "Xvfb_screen0")))
        finally:
            app.kill()
    finally:
        board.stop()


def docs_end(args, work, out):
    """The end panel against the docs' own board, once the board has given the rank."""
    app = App(args.app, "--song", "freakshow", "--fixed-dt", "0.25", "--board-url", args.board_url, data_dir=work)
    try:
        i, _ = app.wait_for("the end of the song", lambda e: e["type"] == "end", timeout=120)
        app.controls("the end panel", lambda s: set(s) == ENDED, after=i)
        window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
        xdotool("mousemove", "--window", window, "5", "5")
        text_until(window, (290, 355, 990, 389), r"RANK #[\d,]+ of [\d,]+", "the rank on the end panel")
        write_png(out, read_xwd(os.path.join(os.environ["TB_FBDIR"], "Xvfb_screen0")))
    finally:
        app.kill()


def case_docs(args, work, folder):
    os.makedirs(folder, exist_ok=True)
    cases = [("menu", docs_menu), ("songs", docs_songs), ("play", docs_play), ("end", case_end)]
    board = None
    if args.board:
        cases = [*cases[:3], ("end", docs_end), ("leaderboard", docs_leaderboard)]
        board = Board(args.board, os.path.join(work, "end-board"))
        for name, score in RIVALS.items():
            board.player(name, {"HighScore": score})
        args.board_url = board.url
    else:
        print("no --board: no leaderboard.png")
    try:
        for name, case in cases:
            data = tempfile.mkdtemp(dir=work)
            case(args, data, os.path.join(folder, name + ".png"))
            print(f"wrote {os.path.join(folder, name + '.png')}")
    finally:
        if board:
            board.stop()


def serve_page(folder, name, body):
    """A version page from a real HTTP server on 127.0.0.1: its address, and the server."""
    import functools
    import http.server
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(body)
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    handler.func.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}/{name}", server


def case_update(args, work):
    """A version page that differs: the update panel over the first screen takes
    every click, UPDATE asks for the store listing (opened by nothing, with
    --no-open), and LATER hides the panel."""
    url, server = serve_page(os.path.join(work, "site"), "version.html", "<p><zidoruduve>9.9.9</zidoruduve></p>")
    # The server is reached directly, whatever proxy the machine's environment names.
    env = {k: v for k, v in os.environ.items() if k not in ("http_proxy", "https_proxy", "HTTPS_PROXY",
                                                             "all_proxy", "ALL_PROXY")}
    app = App(args.app, "--version-url", url, "--no-open", data_dir=os.path.join(work, "data"), env=env)
    try:
        update_flow(app)
    except Failure as error:
        raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
    finally:
        app.kill()
        server.shutdown()


def update_flow(app):
    i, e = app.controls("the update panel", lambda s: set(s) == {"guncelle", "guncellekapat"})
    expect(any(ev["type"] == "log" and ev["text"] == "Eşit değil" for ev in app.events), "no verdict logged")
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
    check_update_on_screen(window, e["shown"])

    def click(name, after):
        x, y, w, h = last_controls(app)[name]
        xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")
        return app.wait_for(f"the click on {name}", lambda ev: ev["type"] == "click" and ev["name"] == name,
                            after=after)[0]

    i = click("guncelle", i)
    i, e = app.wait_for("the store listing", lambda ev: ev["type"] == "openurl", after=i)
    expect(e["url"].startswith("https://") and e["url"].endswith("/store/apps/details?id=com.Korvessa.Tembrilo"),
           f"the store listing's address: {e['url']}")
    expect(set(last_controls(app)) == {"guncelle", "guncellekapat"}, "the panel went with UPDATE")
    i = click("guncellekapat", i)
    app.controls("the first screen again", lambda s: set(s) == {"kalibretamam"}, after=i)
    app.process.send_signal(signal.SIGTERM)
    status = app.finish(timeout=30)
    expect(status == 0, f"the game exited with status {status} when asked to quit")


def check_update_on_screen(window, shown):
    if not os.environ.get("TB_FBDIR"):
        return
    heading = (240, 210, 1040, 270)  # "UPDATE AVAILABLE"
    accent = lambda p: near(ACCENT)(p) or near(ACCENT_HOVERED)(p)
    picture_until(window, [(lambda p: p.share(accent, inner(shown["guncelle"])) > 0.5, "the update panel's UPDATE"),
                           (lambda p: p.count(near(GOLD, 40), heading) > 1000, "its heading")])


class Board:
    """A real tembrilo-board on SQLite in `folder`, on 127.0.0.1 at a port of its choosing, and
    calls to its API as the tests' own players make them."""

    def __init__(self, binary, folder, verifier=None):
        import urllib.request
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        verifying = ["--verifier", verifier, "--verifiers", "1"] if verifier else []
        self.process = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--threads", "2", "--data", folder,
                                         *verifying],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if "serving " not in line:
            self.stop()
            raise Failure(f"the board did not start: {line!r}")
        self.url = line.split("serving ", 1)[1].split(" ", 1)[0]
        self.reader = None  # a player's token, which reading the boards takes

    def call(self, method, path, body=None, token=None):
        import urllib.error
        import urllib.request
        request = urllib.request.Request(self.url + path, method=method,
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with self.opener.open(request, timeout=10) as answer:
                return answer.status, json.loads(answer.read() or b"null")
        except urllib.error.HTTPError as error:
            return error.code, None

    def player(self, name, scores):
        """A device of its own with `name` and a score on each board in `scores`."""
        import uuid
        status, device = self.call("POST", "/v1/devices")
        expect(status == 201, f"the board made no device: {status}")
        token = device["token"]
        self.reader = self.reader or token
        expect(self.call("PUT", "/v1/me", {"name": name}, token)[0] == 200, f"the board refused the name {name}")
        for board, score in scores.items():
            status, _ = self.call("POST", f"/v1/boards/{board}/scores", {"id": str(uuid.uuid4()), "score": score},
                                  token)
            expect(status == 200, f"the board refused {name}'s {score} on {board}: {status}")

    def entries(self, board):
        status, page = self.call("GET", f"/v1/boards/{board}?limit=10", token=self.reader)
        expect(status == 200, f"the board's page of {board}: status {status}")
        return page

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def read_text(picture, box):
    """The line of text the game drew in `box` (window pixels), read by Tesseract: light text on a
    dark panel, taken as dark on light, three times as large."""
    if not shutil.which("tesseract"):
        raise Failure("tesseract is not installed (Debian package tesseract-ocr)")
    crop = picture.image.crop(tuple(int(v) for v in box)).convert("L")
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS).point(lambda v: 255 if v < 110 else 0)
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        crop.save(f.name)
        done = subprocess.run(["tesseract", f.name, "stdout", "--psm", "7"], capture_output=True, text=True,
                              timeout=30)
    return done.stdout.strip()


def text_until(window, box, pattern, what, timeout=30):
    """The first reading of `box` that matches `pattern`; the screen follows the board's answers."""
    import re
    deadline = time.monotonic() + timeout
    while True:
        seen = read_text(window_picture(window), box)
        found = re.search(pattern, seen)
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure(f"{what}: the screen reads {seen!r}")
        time.sleep(0.5)


# The others on the board before the game's first request: one far above any run, two below.
RIVALS = {"ADA": 90000000, "BORA": 20, "CEM": 10}


def case_board(args, work):
    """A real board: a song with the bot, then the end panel's world rank read from the screen
    and matched with the board's page; another session names the player, and the LEADERBOARD
    panel's rows read from the screen match the board's."""
    if not os.environ.get("TB_FBDIR"):
        raise Failure("the board case reads Xvfb's frame buffer; run it under the test's own Xvfb")
    expect(args.board, "the board case needs --board, the tembrilo-board program")
    board = Board(args.board, os.path.join(work, "board"))
    env = {k: v for k, v in os.environ.items() if k not in ("http_proxy", "https_proxy", "HTTPS_PROXY",
                                                             "all_proxy", "ALL_PROXY")}
    try:
        for name, score in RIVALS.items():
            board.player(name, {"freakshow": score, "HighScore": score})
        data = os.path.join(work, "data")
        # A song played to its end panel, then a second session on the same data.
        for options, step in ((("--song", "freakshow", "--autoplay", "--fixed-dt", "0.25"), board_end_panel),
                              (("--no-practice",), board_panel)):
            app = App(args.app, *options, "--board-url", board.url, data_dir=data, env=env)
            try:
                step(app, board)
            except Failure as error:
                raise Failure(f"{error}\n--- last lines from the game:\n{app.tail()}") from None
            finally:
                app.kill()
    finally:
        board.stop()


def board_end_panel(app, board):
    i, _ = app.wait_for("the end of the song", lambda e: e["type"] == "end", timeout=120)
    app.controls("the end panel", lambda s: set(s) == ENDED, after=i)
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
    rank = (290, 355, 990, 389)  # the rank, between the numbers and PLAY AGAIN
    text_until(window, rank, r"WORLD RANK #[\d,]+ of [\d,]+", "the rank on the end panel")
    name = "freakshow"  # the song's own board, which the run's bests go to beside HighScore
    # Blocks cut after the end still score: the board holds the game's best once both have settled.
    deadline = time.monotonic() + 30
    while True:
        while app._take(0.05):
            pass
        best = max(e["score"] for e in app.events if e["type"] == "submit")
        page = board.entries(name)
        ours = [e for e in page["entries"] if e["name"] not in RIVALS]
        if ours and ours[0]["score"] == best:
            break
        expect(time.monotonic() < deadline, f"the board {name} has no row of the game's best {best}: {page}")
        time.sleep(0.5)
    found = text_until(window, rank, r"WORLD RANK #([\d,]+) of ([\d,]+)", "the rank on the end panel")
    shown = (int(found.group(1).replace(",", "")), int(found.group(2).replace(",", "")))
    expect(shown == (ours[0]["rank"], page["total"]),
           f"the end panel shows #{shown[0]} of {shown[1]}, the board {name} #{ours[0]['rank']} of {page['total']}")
    expect(shown == (2, 4), f"the game's run is not between the rivals: #{shown[0]} of {shown[1]}")


def to_the_menu(app):
    """The window's main menu, past the first screen when it shows; the window, a click on a
    control by name (the index of its click line), and the index reached."""
    i, _ = app.controls("the first screen or the menu", lambda s: "kalibretamam" in s or "tahta" in s)
    window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]

    def click(name, after):
        x, y, w, h = last_controls(app)[name]
        xdotool("mousemove", "--window", window, str(x + w // 2), str(y + h // 2), "click", "1")
        return app.wait_for(f"the click on {name}", lambda e: e["type"] == "click" and e["name"] == name,
                            after=after)[0]

    if "kalibretamam" in last_controls(app):
        i = click("kalibretamam", i)
    i, _ = app.controls("the menu", lambda s: set(s) == MENU, after=i)
    return window, click, i


def board_panel(app, board):
    window, click, i = to_the_menu(app)
    # The name: typed into the options' field and kept as Enter leaves it.
    i = click("seçenekler", i)
    i, _ = app.controls("the options", lambda s: "oyuncuAdı" in s, after=i)
    i = click("oyuncuAdı", i)
    time.sleep(0.5)  # the click's handler runs in the next frame, and takes the keyboard
    xdotool("type", "--delay", "30", "TEMBRI")
    xdotool("key", "BackSpace", "Return")
    i = click("seçenekleriKapat", i)
    i, _ = app.controls("the menu again", lambda s: set(s) == MENU, after=i)
    i = click("tahta", i)
    app.controls("the leaderboard", lambda s: "tahtaKapat" in s and "tahtaSeç7" in s, after=i)

    def rows_read():
        picture = window_picture(window)
        read = []
        for k in range(4):
            y = 288 + 34 * k  # the top ten's rows, 34 canvas pixels apart from y 72 down
            line = read_text(picture, (60, y - 16, 620, y + 16))
            gold = picture.count(near(GOLD, 40), (60, y - 16, 620, y + 16))
            read.append((line, gold))
        return read

    import re
    expected = board.entries("HighScore")
    want = [(e["rank"], e["name"], e["score"]) for e in expected["entries"]]
    expect(len(want) == 4 and any(e[1] == "TEMBR" for e in want), f"the board's own rows: {expected}")
    deadline = time.monotonic() + 30
    while True:
        read = rows_read()
        rows = [re.match(r"(\d+)\.\s+(\S+)\s+(\d+)$", line) for line, _ in read]
        got = [(int(m.group(1)), m.group(2), int(m.group(3))) if m else line for m, (line, _) in zip(rows, read)]
        if got == want:
            break
        if time.monotonic() > deadline:
            raise Failure(f"the LEADERBOARD panel reads {got}, the board has {want}")
        time.sleep(0.5)
    for (rank, name, _), (_, gold) in zip(want, read):
        mine = name == "TEMBR"
        expect((gold > 100) == mine, f"row {rank} ({name}) has {gold} gold pixels: the player's row is the gold one")


def case_replay(args, work):
    # The bot's freakshow at four frames a second: the window keeps its replay at the end panel.
    data = os.path.join(work, "played")
    app = App(args.app, "--song", "freakshow", "--autoplay", "--fixed-dt", "0.25", "--frames", "780",
              data_dir=data)
    try:
        status = app.finish()
    finally:
        app.kill()
    expect(status == 0, f"the game exited with status {status}:\n{app.tail()}")
    ends = [e for e in app.events if e["type"] == "end"]
    expect(ends, "the song never ended")
    kept = os.path.join(data, "replays", "freakshow.tbr")
    expect(os.path.exists(kept), f"no replay kept at {kept}:\n{app.tail()}")
    expect(not os.path.exists(kept + ".tmp"), "the temporary file was left beside the replay")

    verify = subprocess.run([args.sim, "--verify", kept], capture_output=True, text=True, timeout=60)
    expect(verify.returncode == 0, f"the runner's verify: status {verify.returncode}: {verify.stdout}{verify.stderr}")
    verified = json.loads(verify.stdout)
    expect(verified["asClaimed"] and verified["score"] == ends[-1]["skor"],
           f"the runner re-played {verified}, the window's song ended at {ends[-1]['skor']}")
    expect(verified["highest"] > 0, f"the bot scored nothing: {verified}")

    # Shown again in the window, from another data folder: the same score at its end panel.
    shown = App(args.app, "--replay", kept, "--fixed-dt", "0.25", "--frames", str(verified["frames"] + 20),
                data_dir=os.path.join(work, "watching"))
    try:
        status = shown.finish()
    finally:
        shown.kill()
    expect(status == 0, f"the replay's window exited with status {status}:\n{shown.tail()}")
    done = [e for e in shown.events if e["type"] == "replay" and e.get("event") == "end"]
    expect(done, f"the replay never reached its end:\n{shown.tail()}")
    got = {k: done[0][k] for k in ("score", "highest", "end", "frames")}
    want = {k: verified[k] for k in ("score", "highest", "end", "frames")}
    expect(got == want, f"the window showed {got}, the runner verified {want}")
    expect(not any(e["type"] == "store" for e in shown.events), "showing a replay wrote to the store")

    # PLAY AGAIN: the second run plays on from what the first left, so its replay holds both. The
    # first run's file is taken away once written, so the second is kept whatever it scores.
    data = os.path.join(work, "again")
    app = App(args.app, "--song", "freakshow", "--autoplay", "--fixed-dt", "0.25", "--frames", "2200",
              data_dir=data)
    kept = os.path.join(data, "replays", "freakshow.tbr")
    try:
        i, _ = app.wait_for("the first end panel", lambda e: e["type"] == "end", timeout=120)
        deadline = time.monotonic() + 30
        while not os.path.exists(kept):
            expect(time.monotonic() < deadline, f"the first run was not kept at {kept}")
            time.sleep(0.1)
        first = json.loads(subprocess.run([args.sim, "--verify", kept], capture_output=True, text=True,
                                          timeout=60).stdout)
        os.remove(kept)
        i, _ = app.controls("the end controls", lambda s: "yeniden" in s, after=i)
        window = xdotool("search", "--sync", "--name", "^Tembrilo$").split()[0]
        x, y, wd, h = last_controls(app)["yeniden"]
        xdotool("mousemove", "--window", window, str(x + wd // 2), str(y + h // 2), "click", "1")
        i, _ = app.wait_for("the restart", lambda e: e["type"] == "click" and e["name"] == "yeniden", after=i)
        app.wait_for("the second end panel", lambda e: e["type"] == "end", after=i, timeout=120)
        status = app.finish()
    finally:
        app.kill()
    expect(status == 0, f"the game exited with status {status}:\n{app.tail()}")
    ends = [e for e in app.events if e["type"] == "end"]
    deadline = time.monotonic() + 30
    while not os.path.exists(kept):
        expect(time.monotonic() < deadline, f"the run after PLAY AGAIN was not kept at {kept}")
        time.sleep(0.1)
    verify = subprocess.run([args.sim, "--verify", kept], capture_output=True, text=True, timeout=60)
    expect(verify.returncode == 0, f"verify after PLAY AGAIN: status {verify.returncode}: {verify.stdout}{verify.stderr}")
    again = json.loads(verify.stdout)
    expect(again["score"] == ends[-1]["skor"] and again["frames"] > first["frames"],
           f"after PLAY AGAIN the runner re-played {again} (the first run {first}), the window ended at "
           f"{ends[-1]['skor']}")

    # A file that is no replay: said, and the game goes on to its first screen.
    bad = os.path.join(work, "bad.tbr")
    with open(bad, "wb") as f:
        f.write(b"TBRP\x01\x00garbage")
    app = App(args.app, "--replay", bad, "--frames", "20", data_dir=os.path.join(work, "bad"))
    try:
        status = app.finish()
    finally:
        app.kill()
    expect(status == 0 and any("cannot show the replay" in line for line in app.text),
           f"a bad replay: status {status}:\n{app.tail()}")
    expect(any(e["type"] == "controls" and "kalibretamam" in e["shown"] for e in app.events),
           "after a bad replay the game did not go on to its first screen")


def case_watch(args, work):
    """WATCH on a board's row: the bot's run, kept and sent by the window and verified by a real
    board, is fetched from the board and shown again; it ends at the score the board ranks."""
    expect(args.board and args.verifier, "the watch case needs --board and --verifier")
    board = Board(args.board, os.path.join(work, "board"), verifier=args.verifier)
    try:
        board.player("ADA", {"freakshow": 10})
        data = os.path.join(work, "data")
        app = App(args.app, "--song", "freakshow", "--autoplay", "--fixed-dt", "0.25", "--board-url", board.url,
                  data_dir=data)
        try:
            app.wait_for("the end of the song", lambda e: e["type"] == "end", timeout=120)
            # The run goes to the board once the end panel shows, and is re-played there.
            deadline = time.monotonic() + 60
            while True:
                page = board.entries("freakshow")
                ours = [e for e in page["entries"] if e["name"] != "ADA"]
                if ours and ours[0]["verified"] and ours[0]["run"]:
                    break
                expect(time.monotonic() < deadline, f"the board never verified the window's run: {page}")
                time.sleep(0.5)
        finally:
            app.kill()
        expect(ours[0]["rank"] == 1, f"a verified run does not rank first: {page}")
        # One recorded frame a window frame, so the song shows in seconds.
        app = App(args.app, "--no-practice", "--fixed-dt", "0.25", "--board-url", board.url,
                  data_dir=os.path.join(work, "watcher"))
        try:
            _, click, i = to_the_menu(app)
            i = click("tahta", i)
            i, _ = app.controls("the leaderboard", lambda s: "tahtaSeç6" in s, after=i)
            i = click("tahtaSeç6", i)  # freakshow's board
            i, _ = app.controls("WATCH on the first row", lambda s: "tahtaÜst1İzle" in s, after=i, timeout=30)
            i = click("tahtaÜst1İzle", i)
            _, done = app.wait_for("the watched run's end",
                                   lambda e: e["type"] == "replay" and e.get("event") == "end", after=i, timeout=120)
        finally:
            app.kill()
        expect(done["highest"] == ours[0]["score"],
               f"the watched run reached {done['highest']}, the board ranks {ours[0]['score']}")
        expect(done["end"] == "finished", f"the watched run did not reach its end panel: {done}")
    finally:
        board.stop()


CASES = {"errors": case_errors, "menu": case_menu, "play": case_play, "end": case_end, "songs": case_songs,
         "clicks": case_clicks,
         "focus": case_focus, "nogl": case_nogl, "evening": case_evening, "advert": case_advert,
         "update": case_update, "keys": case_keys, "options": case_options, "practice": case_practice,
         "cut": case_cut, "dark_side": case_dark_side, "mine": case_mine,
         "mine_far": case_mine_far, "new_best": case_new_best, "frame_stats": case_frame_stats, "wide": case_wide,
         "render_scale": case_render_scale, "board": case_board, "replay": case_replay,
         "watch": case_watch}


def main():
    import sound_cases  # beside this file; its cases use this module's helpers
    CASES.update(sound_cases.cases(sys.modules[__name__]))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the tembrilo binary")
    parser.add_argument("case", choices=[*CASES, "docs"])
    parser.add_argument("folder", nargs="?", help="docs: where to write the screenshots")
    parser.add_argument("--board", help="the tembrilo-board program (the board case, and the docs)")
    parser.add_argument("--sim", help="the tembrilo-sim program (the replay case)")
    parser.add_argument("--verifier", help="the tembrilo-verify program (the watch case)")
    args = parser.parse_args()
    args.app = os.path.abspath(args.app)
    if args.board:
        args.board = os.path.abspath(args.board)
    if args.sim:
        args.sim = os.path.abspath(args.sim)
    if args.verifier:
        args.verifier = os.path.abspath(args.verifier)
    if args.case == "docs" and not args.folder:
        parser.error("docs needs a folder")

    needs_display = args.case != "errors"
    if needs_display and not os.environ.get("TB_UNDER_XVFB"):
        # Once more, under a virtual screen of our own.
        for tool in ("xvfb-run", "xdotool"):
            if not shutil.which(tool):
                sys.exit(f"window_test: {tool} is not installed (Debian packages xvfb, xauth, xdotool)")
        fbdir = tempfile.mkdtemp(prefix="tembrilo-fb-")
        env = dict(os.environ, TB_UNDER_XVFB="1", TB_FBDIR=fbdir)
        env.setdefault("LIBGL_ALWAYS_SOFTWARE", "1")
        command = ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN[0]}x{SCREEN[1]}x24 -fbdir {fbdir}",
                   sys.executable, os.path.abspath(__file__), "--app", args.app]
        if args.board:
            command += ["--board", args.board]
        if args.sim:
            command += ["--sim", args.sim]
        if args.verifier:
            command += ["--verifier", args.verifier]
        command.append(args.case)
        if args.folder:
            command.append(os.path.abspath(args.folder))
        try:
            sys.exit(subprocess.run(command, env=env).returncode)
        finally:
            shutil.rmtree(fbdir, ignore_errors=True)

    work = tempfile.mkdtemp(prefix="tembrilo-window-")
    try:
        if args.case == "docs":
            case_docs(args, work, args.folder)
        else:
            CASES[args.case](args, work)
    except Failure as error:
        print(f"window_test {args.case}: FAILED: {error}", file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"window_test {args.case}: passed")


if __name__ == "__main__":
    main()
