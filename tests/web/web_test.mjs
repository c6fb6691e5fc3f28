// The browser build in a real browser: Debian's Chromium, headless, driven by
// playwright-core, against the page served by tools/webserve. A phone held on
// its side (landscape, touch, twice the pixels) loads the page, taps its first
// screen, goes through calibration to a song at the controls' traced places,
// drags the view with the mouse, then steers it by the device orientation set
// through the DevTools protocol; tembriloState() must show the viewer turning
// as the phone does, and screenshots of play must show the view turned. The
// music must play on the audio clock (heard leaving its gain, silent while
// paused), after the menus' own piece, which stops as the song starts. Then
// the bot plays a song named in the address, whose best must
// survive reloading the page; hiding the page pauses the song and stops the
// clock; the version page is fetched across origins from a server the test
// runs (its body capped, a page without CORS headers unreadable); and a
// browser that refuses its storage keeps the visit in memory. Last, the
// phone's own screen (phone_screen.mjs): layout, control sizes, words, hints.
//
// usage: node web_test.mjs --site DIR --server tools/webserve --chromium PATH [--keep DIR]
import http from 'node:http';
import path from 'node:path';
import { phoneScreen } from './phone_screen.mjs';
import { followConsole, launchPhone, serveSite, until } from './harness.mjs';
import { readPng } from './png.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
for (const need of ['site', 'server', 'chromium'])
  if (!args[need]) fail(`--${need} is missing (usage: node web_test.mjs --site DIR --server PATH --chromium PATH)`);

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  fail('playwright-core is not installed in tests/web (./tembrilo test installs it: npm ci in tests/web)');
}

function fail(message) {
  console.error(`web test: ${message}`);
  process.exit(1);
}

// Quaternions [x, y, z, w] with the game's product and Euler angles (degrees,
// z then x then y), written out here from their definitions.
const mul = (a, b) => [
  a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
  a[3] * b[1] + a[1] * b[3] + a[2] * b[0] - a[0] * b[2],
  a[3] * b[2] + a[2] * b[3] + a[0] * b[1] - a[1] * b[0],
  a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2],
];
const about = (axis, deg) => {
  const h = (deg * Math.PI) / 360, q = [0, 0, 0, Math.cos(h)];
  q[axis] = Math.sin(h);
  return q;
};
const euler = (x, y, z) => mul(about(1, y), mul(about(0, x), about(2, z)));
// The view rolls the surroundings by a half turn about z, so the viewer's own
// rotation is that half turn times the turn the player sees.
const halfTurn = [0, 0, 1, 0];
const viewerFor = (pitch, yaw) => mul(halfTurn, euler(pitch, yaw, 0));
const sameRotation = (a, b, slack = 2e-5) =>
  1 - Math.abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]) < slack;

const started = Date.now();
const lines = [];
const problems = [];
const errors = [];
// The build's own version page is in the reserved .invalid domain: said, and played past;
// so is the build's online board, which this test does not start.
let expectedErrors = [/^http: GET https:\/\/tembrilo\.invalid\//, /^http: [A-Z]+ (\S*\/v1\/|an address that does not parse)/,
                      /^board: /];
let server, context;

function log(text) {
  console.log(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${text}`);
}

// The version pages, on another origin than the game's: the current version
// with CORS headers, one over the body cap, and one without CORS headers.
let versions;
async function serveVersions() {
  versions = http.createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/html' };
    if (req.url === '/version.html') res.writeHead(200, cors).end('<p><zidoruduve> 9.9.9 </zidoruduve></p>');
    else if (req.url === '/big.html') res.writeHead(200, cors).end('<zidoruduve>9.9.9</zidoruduve>' + 'x'.repeat(100 * 1024));
    else if (req.url === '/nocors.html') res.writeHead(200, { 'Content-Type': 'text/html' }).end('<zidoruduve>9.9.9</zidoruduve>');
    else res.writeHead(404, cors).end('no such page');
  });
  await new Promise((resolve) => versions.listen(0, '127.0.0.1', resolve));
  return `http://127.0.0.1:${versions.address().port}`;
}

const linesOf = (type, from = 0) => lines.slice(from).filter((l) => l.type === type);
const lastControls = () => linesOf('controls').at(-1)?.shown ?? {};
const waitControl = (name) => until(`the control ${name}`, () => lastControls()[name]);
const centre = ([x, y, w, h]) => ({ x: x + w / 2, y: y + h / 2 });

async function main() {
  const served = serveSite(args.server, args.site);
  server = served.server;
  const address = await served.address;
  log(`serving ${args.site} at ${address}`);
  context = await launchPhone(chromium, args.chromium);
  const page = context.pages()[0] ?? (await context.newPage());
  followConsole(page, lines, (text, type) => {
    if (type !== 'error') return;
    errors.push(text);
    if (!expectedErrors.some((re) => re.test(text))) problems.push(`console: ${text}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  const state = () => page.evaluate(() => window.tembriloState());
  const waitState = (what, test, seconds) =>
    until(what, async () => {
      const s = await state();
      return s && test(s) ? s : null;
    }, seconds);
  const viewerNear = (q) => (s) => sameRotation(s.viewer.rotation, q);
  const cdp = await context.newCDPSession(page);
  const orient = (alpha, beta, gamma) => cdp.send('DeviceOrientation.setDeviceOrientationOverride', { alpha, beta, gamma });

  await page.goto(address);
  await until('the first screen to say "Tap to play"', async () =>
    (await page.textContent('#startText')) === 'Tap to play');
  const sceneAndAngle = await page.evaluate(() => [screen.orientation.angle, devicePixelRatio]);
  log(`loaded; the screen's angle ${sceneAndAngle[0]}, ${sceneAndAngle[1]} device pixels a CSS pixel`);
  await waitControl('kalibretamam');
  const first = await state();
  check(first.type === 'state' && first.objects.kalibre === true, 'the calibration screen is not shown at load');

  // The first screen: a tap asks for what only a tap gets, and goes.
  await page.touchscreen.tap(422, 195);
  const pageLine = await until('the first screen to report', () => linesOf('page')[0]);
  log(`first screen: ${JSON.stringify(pageLine)}`);
  check(await page.isHidden('#start'), 'the first screen is still shown after the tap');
  check(pageLine.audio === 'running', `sound is ${pageLine.audio} after the tap, not running`);
  const audioLine = await until('the audio line', () => linesOf('audio')[0]);
  log(`audio: ${JSON.stringify(audioLine)}`);
  check(audioLine.rate >= 8000 && audioLine.channels >= 1, 'the audio line gives no rate');
  // The menus' own piece, once sound is allowed and after a moment in the menus.
  const menuPiece = 'music/menu.mp3';
  await until("the menus' piece", () => linesOf('music').find((l) => l.event === 'loop' && l.url === menuPiece), 10);
  await until("the menus' piece heard", async () => (await audio(page)).level > 0.002, 10);
  log("the menus' piece plays under the first screen");

  // Calibration by touch, then the menu and a song with the mouse, each at its traced place.
  const clicked = (name) => until(`a click on ${name}`, () => linesOf('click').find((l) => l.name === name));
  let at = centre(await waitControl('kalibretamam'));
  await page.touchscreen.tap(at.x, at.y);
  await clicked('kalibretamam');
  // A first visit has the practice next; SKIP, tapped, leads on to the menu.
  at = centre(await waitControl('alıştırmaGeç'));
  await page.touchscreen.tap(at.x, at.y);
  await clicked('alıştırmaGeç');
  at = centre(await waitControl('play'));
  await page.mouse.click(at.x, at.y);
  await clicked('play');
  at = centre(await waitControl('şarkı1'));
  await page.mouse.click(at.x, at.y);
  await clicked('şarkı1');
  const playing = await waitState('the song to start', (s) => s.shared['şarkıismi'] === 'cradles' && s.flags['şarkıbaşladı']);
  await until("the menus' piece to stop with the song's start",
              () => linesOf('music').find((l) => l.event === 'loop-end' && l.url === menuPiece), 5);
  check(playing.objects.kalibre === false, 'the calibration screen is still up');
  await checkMusicPlays('music/cradles.mp3', state, () => audio(page));
  const awake = await until('the screen kept awake', () => linesOf('wakelock')[0]);
  check(awake.held, `the screen is not kept awake while the song plays: ${JSON.stringify(awake)}`);
  check(sameRotation(playing.viewer.rotation, viewerFor(0, 0)), 'the song does not start looking straight ahead');
  log(`playing ${playing.shared['şarkıismi']}; clicks ${linesOf('click').map((l) => l.name).join(', ')}`);
  await until('a block', () => linesOf('spawn').find((l) => l.placed === 'block'), 20);

  // No phone yet: the mouse drags the view, 0.0416 degrees a CSS pixel.
  const perPixel = 0.0416;
  const controls = Object.values(lastControls());
  const free = { x: 200, y: 300 };
  check(!controls.some(([x, y, w, h]) => free.x >= x && free.x <= x + w && free.y >= y && free.y <= y + h),
        'the drag would start on a control');
  await page.mouse.move(free.x, free.y);
  await page.mouse.down();
  await page.mouse.move(free.x + 100, free.y - 40, { steps: 5 });
  await page.mouse.up();
  await waitState('the drag to turn the view right and up', viewerNear(viewerFor(-40 * perPixel, 100 * perPixel)), 10);
  log('the mouse dragged the view');

  // The phone reports: held up on its side it looks straight ahead, then turns with it.
  const poses = [
    ['upright', [90, 0, -90], 0, 0],
    ['turned left 30', [120, 0, -90], 0, -30],
    ['looking down 20', [90, 0, -70], 20, 0],
    // Gamma stays within -90 to 90: looking up on its side is 180 away in alpha and beta.
    ['turned right 15, looking up 10', [255, -180, 80], -10, 15],
  ];
  for (const [what, [alpha, beta, gamma], pitch, yaw] of poses) {
    await orient(alpha, beta, gamma);
    const s = await waitState(`the view to follow the phone ${what}`, viewerNear(viewerFor(pitch, yaw)), 10);
    log(`phone ${what}: viewer ${s.viewer.rotation.map((v) => v.toFixed(4)).join(', ')}`);
  }

  // The picture turns with the phone: ahead, then turned right, looking a little
  // down as a player does. (Exactly level, SwiftShader drops the lanes' triangles
  // whose near corners lie in the eye's own plane.)
  await orient(90, 0, -80);
  await waitState('the view ahead', viewerNear(viewerFor(10, 0)));
  const ahead = readPng(await page.screenshot({ path: args.keep && path.join(args.keep, 'web-play.png') }));
  await orient(60, 0, -80);
  await waitState('the view turned right', viewerNear(viewerFor(10, 30)));
  const turned = readPng(await page.screenshot({ path: args.keep && path.join(args.keep, 'web-turned.png') }));
  checkPictures(ahead, turned, lastControls());

  // Paused, the view still follows the phone.
  at = centre(await waitControl('durdur'));
  await page.mouse.click(at.x, at.y);
  await waitState('the pause', (s) => s.timeScale === 0);
  await orient(90, 0, -80);
  await waitState('the paused view to follow the phone', viewerNear(viewerFor(10, 0)));
  log('paused; the view follows the phone');
  await checkMusicPaused(state, () => audio(page));
  await until('the screen let go while paused', () => linesOf('wakelock').find((l) => !l.held && l.why === 'released'));

  await botAndStore(page, address);
  await refusedStorage(address);
  await phoneScreen({ context, address, log, lines });
  check(problems.length === 0, `the page reported problems:\n  ${problems.join('\n  ')}`);
}

const audio = (page) => page.evaluate(() => window.tembriloAudio());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Decoded before the song's start, then heard: the audio clock runs, the
// music leaves its gain, and the song's position follows the clock.
async function checkMusicPlays(url, state, audioOf) {
  const decoded = lines.findIndex((l) => l.type === 'piece' && l.url === url && l.event === 'decoded');
  const started = lines.findIndex((l) => l.type === 'music' && l.event === 'start' && l.url === url);
  check(decoded >= 0 && started > decoded, `the music of ${url} started before its piece was decoded`);
  const a0 = await audioOf(), s0 = await state();
  await sleep(1000);
  const a1 = await audioOf(), s1 = await state();
  const clock = a1.time - a0.time, song = s1.music.position - s0.music.position;
  log(`music: the clock went ${clock.toFixed(3)} s, the song ${song.toFixed(3)} s; level ${a1.level.toFixed(4)}`);
  check(a1.state === 'running' && clock > 0.5, `the audio clock does not run (${a1.state}, ${clock} s)`);
  check(s1.music.playing && Math.abs(song - clock) < 0.1, 'the song does not follow the audio clock');
  check(a1.level > 0.002, `no music leaves the music gain (level ${a1.level})`);
}

async function checkMusicPaused(state, audioOf) {
  const s0 = await state();
  await sleep(400);
  const s1 = await state(), a1 = await audioOf();
  check(!s1.music.playing && s1.music.position === s0.music.position, 'paused, the song goes on');
  check(a1.level < 1e-4, `paused, music still leaves the gain (level ${a1.level})`);
}

// Hiding the page as a phone does when the player switches away.
const setHidden = (page, hidden) =>
  page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { value: h, configurable: true });
    Object.defineProperty(document, 'visibilityState', { value: h ? 'hidden' : 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

// The bot plays the song the address names; its best is kept across a
// reload; hiding the page pauses; the version page is read across origins.
async function botAndStore(page, address) {
  const versionsAt = await serveVersions();
  const state = () => page.evaluate(() => window.tembriloState());
  const from = lines.length;
  await page.goto(`${address}?autoplay&song=titan&version-url=${encodeURIComponent(versionsAt + '/version.html')}`);
  await until('the first screen', async () => (await page.textContent('#startText')) === 'Tap to play');
  const versionLines = (from) => linesOf('http', from).filter((l) => l.url.startsWith(versionsAt));
  const http200 = await until('the version page', () => versionLines(from)[0]);
  check(http200.status === 200 && http200.bytes > 0, `the version page: ${JSON.stringify(http200)}`);
  await until('the versions compared', () => linesOf('log', from).find((l) => l.text === 'Eşit değil'));
  await page.touchscreen.tap(422, 195);
  const s = await until('the bot to score a best of titan', async () => {
    const st = linesOf('store', from).find((l) => l.key === 'titan' && l.value > 0);
    return st;
  }, 60);
  check(!s.kept, `the best was not stored: ${JSON.stringify(s)}`);
  await checkMusicPlays('music/titan.mp3', state, () => audio(page));
  const clicks = linesOf('click', from).map((l) => l.name);
  check(clicks.join() === 'kalibretamam,play,şarkı5', `the address clicked ${clicks.join()}`);
  log(`the bot stored a best of ${s.value} for titan; update panel shown: ${(await state()).objects.panel}`);

  // Hidden: the clock stops at once, and the song pauses.
  await setHidden(page, true);
  const hidden = await waitState(page, 'the pause on hiding', (st) => st.flags.pauseGame && st.timeScale === 0);
  check((await audio(page)).state === 'suspended', 'hidden, the audio clock still runs');
  await sleep(300);
  check((await state()).music.position === hidden.music.position, 'hidden, the song goes on');
  await setHidden(page, false);
  await until('the clock back', async () => (await audio(page)).state === 'running');
  check((await state()).flags.pauseGame, 'shown again, the song did not stay paused');
  log('hiding the page paused the song and stopped the clock');

  // A reload keeps the best; the leaderboard kept it and counted.
  const best = Math.max(...linesOf('store', from).filter((l) => l.key === 'titan').map((l) => l.value));
  const submits = linesOf('submit', from).length;
  // Said by the game, and by the browser for the page without CORS headers.
  expectedErrors.push(/^http: GET http:\/\/127\.0\.0\.1:\d+\/(big|nocors)\.html: /, /nocors\.html.*blocked by CORS policy/,
                      /^Failed to load resource: net::ERR_FAILED$/);
  const reloadFrom = lines.length;
  await page.goto(`${address}?version-url=${encodeURIComponent(versionsAt + '/big.html')}`);
  const after = await waitState(page, 'the page back', (st) => st.prefs.titan !== undefined);
  check(after.prefs.titan === best, `after a reload the best of titan is ${after.prefs.titan}, not ${best}`);
  const board = await page.evaluate(() => JSON.parse(localStorage.getItem('tembrilo.leaderboard.HighScore')));
  check(board && board.best >= best && board.submissions === submits,
        `the leaderboard holds ${JSON.stringify(board)} after ${submits} submissions of up to ${best}`);
  const capped = await until('the capped version page', () => versionLines(reloadFrom)[0]);
  check(/the body is over 64 KiB/.test(capped.error), `a body over the cap: ${JSON.stringify(capped)}`);
  await page.goto(`${address}?version-url=${encodeURIComponent(versionsAt + '/nocors.html')}`);
  const refused = await until('the version page without CORS', () => versionLines(reloadFrom)[1]);
  check(refused.error, `a page without CORS headers was read: ${JSON.stringify(refused)}`);
  log(`after reloads: best ${after.prefs.titan}, leaderboard ${JSON.stringify(board)}; ${capped.error}; ${refused.error}`);
}

async function waitState(page, what, test, seconds) {
  return until(what, async () => {
    const s = await page.evaluate(() => window.tembriloState());
    return s && test(s) ? s : null;
  }, seconds);
}

// A browser that refuses the page its storage: a console message, and the
// settings kept for the visit.
async function refusedStorage(address) {
  const page = await context.newPage();
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', {
      get() { throw new DOMException('The page may not use its storage', 'SecurityError'); },
    });
  });
  await page.goto(address);
  await until('the message', () => errors.find((e) => /^settings: the browser keeps no local storage/.test(e)));
  // The options' mute is a setting like any other: kept, in memory.
  await page.keyboard.press('m');
  const s = await waitState(page, 'mute kept in memory', (st) => st.prefs.mute === 1);
  check(s.prefs.mute === 1, 'the setting was not kept');
  log('refused storage: said on the console, the visit kept in memory');
  await page.close();
}

function check(ok, message) {
  if (!ok) throw new Error(message);
}

// Palette aside: the picture of play is a scene (the lanes light the ground
// below the sky), turning the phone right moves the lanes to the left of the
// picture, and the interface over the view stays where it was.
function checkPictures(ahead, turned, shown) {
  check(ahead.width === 1688 && ahead.height === 780, `a screenshot of ${ahead.width} x ${ahead.height} pixels`);
  const brightness = (img, x0, x1, y0, y1) => {
    let sum = 0, n = 0;
    for (let y = y0; y < y1; y += 3)
      for (let x = x0; x < x1; x += 3, ++n) sum += img.pixel(x, y).reduce((a, b) => a + b, 0) / 3;
    return sum / n;
  };
  // The ground's band, either side of the blade in the middle.
  const band = [560, 780], left = [0, 700], right = [988, 1688];
  const sides = (img) => [brightness(img, ...left, ...band), brightness(img, ...right, ...band)];
  const sky = brightness(ahead, 0, 1688, 0, 200), ground = brightness(ahead, 0, 1688, ...band);
  const [aheadLeft, aheadRight] = sides(ahead), [turnedLeft, turnedRight] = sides(turned);
  log(`play: sky ${sky.toFixed(1)}, ground ${ground.toFixed(1)}; ground left and right ahead ` +
      `${aheadLeft.toFixed(1)} ${aheadRight.toFixed(1)}, turned right ${turnedLeft.toFixed(1)} ${turnedRight.toFixed(1)}`);
  check(ground > sky + 10, 'the ground is no brighter than the sky: no lanes');
  check(Math.abs(aheadLeft - aheadRight) < 0.25 * ground, 'looking ahead, the lanes are not in the middle');
  check(turnedLeft > 2 * turnedRight, 'turned right, the lanes did not move to the left');
  const [x, y, w, h] = shown.durdur.map((v) => v * 2);
  let same = 0, n = 0;
  for (let py = y + 4; py < y + h - 4; py += 2)
    for (let px = x + 4; px < x + w - 4; px += 2, ++n) {
      const a = ahead.pixel(px, py), b = turned.pixel(px, py);
      if (Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) <= 24) ++same;
    }
  check(same / n > 0.9, `the pause control moved with the view (${same} of ${n} pixels the same)`);
}

try {
  await main();
  log('passed');
} catch (e) {
  console.error(`web test: ${e.message}`);
  const tail = lines.slice(-8).map((l) => JSON.stringify(l).slice(0, 200));
  if (tail.length) console.error(`the page's last lines:\n  ${tail.join('\n  ')}`);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  server?.kill();
  versions?.close();
}
