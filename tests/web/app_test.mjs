// The browser build as an installed app, in headless Chromium as a phone: the
// page links a manifest that makes it one (full screen, landscape, its icons
// served as the PNG sizes it names); the service worker installs and keeps
// the game's files, deleting an older build's; opening the song list fetches no
// music, pointing at a song fetches its piece and picking one plays it. Then
// offline, with the server gone too, the page still starts, the song played
// before plays with its music, and one never fetched is said to be unavailable
// and plays silently on the game's time. Last, the worker's cache names follow
// what a build changed.
//
// usage: node app_test.mjs --site DIR --server tools/webserve --chromium PATH --cmake PATH --worker worker.cmake
//        --template sw.js.in
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { followConsole, launchPhone, serveSite, startTest, until } from './harness.mjs';
import { readPng } from './png.mjs';

const { args, chromium, log, check } = await startTest('app test', ['site', 'server', 'chromium', 'cmake', 'worker', 'template']);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const lines = [], errors = [], problems = [], musicAsked = [];
const linesOf = (type, from = 0) => lines.slice(from).filter((l) => l.type === type);
const lastControls = () => linesOf('controls').at(-1)?.shown ?? {};
const centre = ([x, y, w, h]) => ({ x: x + w / 2, y: y + h / 2 });
// The game's own messages other than these are faults here.
const expected = [/^http: GET https:\/\/tembrilo\.invalid\//, /^audio: music\/reactive\.mp3 is not available offline; it plays silently$/];

// The site is copied, so that a new build can be made of it.
const site = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrilo-app-'));
fs.cpSync(args.site, site, { recursive: true });
let served, context;

async function main() {
  served = serveSite(args.server, site);
  const address = await served.address;
  context = await launchPhone(chromium, args.chromium);
  // An older build's caches, there before this one's worker installs: it deletes them.
  await context.addInitScript(() => {
    if (!sessionStorage.getItem('stale')) {
      sessionStorage.setItem('stale', '1');
      caches.open('tembrilo-shell-0123456789abcdef');
      caches.open('tembrilo-sound-0123456789abcdef');
    }
  });
  const page = context.pages()[0] ?? (await context.newPage());
  followConsole(page, lines, (text, type) => {
    if (type !== 'error' && type !== 'warning') return;
    errors.push(text);
    if (/^(audio|page|settings|tembrilo): /.test(text) && !expected.some((re) => re.test(text))) problems.push(text);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => {
    const p = new URL(r.url()).pathname;
    if (p.startsWith('/music/')) musicAsked.push(p.slice(1));
  });

  await page.goto(address);
  await until('"Tap to play"', async () => (await page.textContent('#startText')) === 'Tap to play');
  await checkManifest(page, address);
  await checkInstalled(page);
  await pickSong(page);
  await offline(page, address);
  checkVersions();
  check(problems.length === 0, `the page reported problems:\n  ${problems.join('\n  ')}`);
}

// Full screen in landscape from the site's root, with its icons at the sizes it names.
async function checkManifest(page, address) {
  const href = await page.evaluate(() => document.querySelector('link[rel=manifest]')?.href);
  check(href, 'the page links no manifest');
  const response = await fetch(href);
  check(response.ok && response.headers.get('content-type') === 'application/manifest+json',
        `the manifest is served ${response.status} as ${response.headers.get('content-type')}`);
  const m = await response.json();
  check(m.name === 'Tembrilo' && m.short_name === 'Tembrilo', `the manifest names ${m.name}, ${m.short_name}`);
  check(m.display === 'fullscreen' && m.orientation === 'landscape', `the app starts ${m.display}, ${m.orientation}`);
  for (const field of ['start_url', 'scope'])
    check(new URL(m[field], href).href === address, `the manifest's ${field} ${m[field]} is not the site's root`);
  const sizes = [];
  for (const icon of m.icons) {
    const r = await fetch(new URL(icon.src, href));
    check(r.ok && icon.type === 'image/png' && r.headers.get('content-type') === 'image/png', `the icon ${icon.src}`);
    const png = readPng(Buffer.from(await r.arrayBuffer()));
    check(icon.sizes === `${png.width}x${png.height}`, `${icon.src} is ${png.width} x ${png.height}, not ${icon.sizes}`);
    // A picture, not a blank square: the blade's white and the block's red are in it.
    let white = false, red = false;
    for (let y = 0; y < png.height; y += 2)
      for (let x = 0; x < png.width; x += 2) {
        const [r8, g8, b8] = png.pixel(x, y);
        white ||= r8 > 240 && g8 > 240 && b8 > 240;
        red ||= r8 > 200 && g8 < 90 && b8 < 120;
      }
    check(white && red, `${icon.src} does not show the blade and the block`);
    sizes.push(icon.sizes);
  }
  check(sizes.includes('192x192') && sizes.includes('512x512'), `icons of ${sizes.join(', ')}: no 192 and 512`);
  log(`manifest: ${m.display}, ${m.orientation}, icons ${sizes.join(' ')}`);
}

const cacheNames = (page) => page.evaluate(() => caches.keys());
const cached = (page, name) =>
  page.evaluate(async (n) => (await (await caches.open(n)).keys()).map((r) => new URL(r.url).pathname.slice(1)), name);
const kept = (names, kind) => names.filter((n) => n.startsWith(`tembrilo-${kind}-`));

// The worker installs, takes the page over, and keeps every file of the game's own.
async function checkInstalled(page) {
  const state = await page.evaluate(() => navigator.serviceWorker.ready.then((r) => r.active.state));
  check(state === 'activated', `the service worker is ${state}`);
  await until('the worker to take the page over', () => page.evaluate(() => !!navigator.serviceWorker.controller));
  const names = await cacheNames(page);
  const shells = kept(names, 'shell');
  check(shells.length === 1 && !names.some((n) => n.endsWith('-0123456789abcdef')),
        `after the worker's activation the caches are ${names.join(', ')}`);
  const files = await cached(page, shells[0]);
  for (const f of ['index.html', 'tembrilo.js', 'tembrilo.wasm', 'tembrilo.data', 'manifest.webmanifest',
                   'icons/icon-192.png', 'icons/icon-512.png'])
    check(files.includes(f), `the worker does not keep ${f} (it keeps ${files.join(', ')})`);
  log(`the worker installed: ${shells[0]} keeps ${files.length} files; an older build's caches deleted`);
}

const state = (page) => page.evaluate(() => window.tembriloState());
const audio = (page) => page.evaluate(() => window.tembriloAudio());
const tapControl = async (page, name) => {
  const at = centre(await until(`the control ${name}`, () => lastControls()[name]));
  await page.touchscreen.tap(at.x, at.y);
};
const songPlaying = (page, key) =>
  until(`${key} to start`, async () => {
    const s = await state(page);
    return s && s.shared['şarkıismi'] === key && s.flags['şarkıbaşladı'] ? s : null;
  });

// Over a second of play: how far the song went against the audio clock, and how loud the music is.
async function listen(page) {
  const a0 = await audio(page), s0 = await state(page);
  await sleep(1000);
  const a1 = await audio(page), s1 = await state(page);
  return { clock: a1.time - a0.time, song: s1.music.position - s0.music.position, level: a1.level, playing: s1.music.playing };
}

// The song list fetches nothing; a song pointed at is fetched; one picked plays.
async function pickSong(page) {
  await page.touchscreen.tap(422, 195);
  await tapControl(page, 'kalibretamam');
  await tapControl(page, 'play');
  const before = musicAsked.length;
  await until('the song list', () => lastControls()['şarkı1']);
  await sleep(1000);
  check(musicAsked.length === before, `opening the song list fetched ${musicAsked.slice(before).join(', ')}`);
  const over = centre(lastControls()['şarkı2']);
  await page.mouse.move(over.x, over.y);
  await until('the pointed song fetched', () => linesOf('piece').find((l) => l.url === 'music/running.mp3' && l.event === 'fetched'));
  await page.mouse.move(10, 380);
  await tapControl(page, 'şarkı1');
  await songPlaying(page, 'cradles');
  const heard = await listen(page);
  check(heard.level > 0.002 && Math.abs(heard.song - heard.clock) < 0.1, `cradles online: ${JSON.stringify(heard)}`);
  const sounds = kept(await cacheNames(page), 'sound');
  await until('the pieces kept', async () => {
    const files = sounds.length === 1 ? await cached(page, sounds[0]) : [];
    return files.includes('music/cradles.mp3') && files.includes('music/running.mp3');
  });
  log(`the song list fetched nothing; running fetched when pointed at; cradles played and kept in ${sounds[0]}`);
}

// The worker's two names follow the build: a changed shell file renames the
// shell's cache and leaves the sounds' alone, a changed sound the other way round.
function checkVersions() {
  const names = () => {
    const made = spawnSync(args.cmake, [`-DSITE=${site}`, `-DTEMPLATE=${args.template}`, '-P', args.worker], { encoding: 'utf8' });
    check(made.status === 0, `the worker was not written: ${made.stderr}`);
    const text = fs.readFileSync(path.join(site, 'sw.js'), 'utf8');
    return ['shell', 'sound'].map((kind) => text.match(new RegExp(`'tembrilo-${kind}-([0-9a-f]{16})'`))[1]);
  };
  const [shell, sound] = names();
  fs.appendFileSync(path.join(site, 'tembrilo.data'), '\0');
  const [shell2, sound2] = names();
  check(shell2 !== shell && sound2 === sound, `a changed shell file: ${shell} ${sound} became ${shell2} ${sound2}`);
  fs.appendFileSync(path.join(site, 'music', 'cradles.mp3'), '\0');
  const [shell3, sound3] = names();
  check(shell3 === shell2 && sound3 !== sound2, `a changed sound: ${shell2} ${sound2} became ${shell3} ${sound3}`);
  log('a new build renames the cache of what it changed');
}

async function offline(page, address) {
  await context.setOffline(true);
  served.server.kill();
  await new Promise((resolve) => served.server.once('exit', resolve));

  // The song played before: the page starts, reaches the menu, and the music plays.
  let from = lines.length;
  await page.goto(`${address}?song=cradles`);
  await until('"Tap to play" offline', async () => (await page.textContent('#startText')) === 'Tap to play');
  await page.touchscreen.tap(422, 195);
  await until('the menu offline', () => linesOf('menu', from)[0]);
  await songPlaying(page, 'cradles');
  check(linesOf('piece', from).some((l) => l.url === 'music/cradles.mp3' && l.event === 'decoded'),
        'offline, the played song\'s piece did not decode');
  let heard = await listen(page);
  check(heard.level > 0.002 && Math.abs(heard.song - heard.clock) < 0.1, `cradles offline: ${JSON.stringify(heard)}`);
  log(`offline: cradles plays with its music (level ${heard.level.toFixed(4)})`);

  // A song never fetched: said, and played silently on the same clock.
  from = lines.length;
  await page.goto(`${address}?song=reactive`);
  await until('"Tap to play" offline', async () => (await page.textContent('#startText')) === 'Tap to play');
  await until('the unavailable piece said', () => errors.some((e) => expected[1].test(e)));
  await page.touchscreen.tap(422, 195);
  await songPlaying(page, 'reactive');
  heard = await listen(page);
  check(heard.playing && heard.level < 1e-4 && heard.clock > 0.5 && Math.abs(heard.song - heard.clock) < 0.1,
        `reactive offline: ${JSON.stringify(heard)}`);
  check(!linesOf('piece', from).some((l) => l.url === 'music/reactive.mp3'), 'offline, an unplayed piece was fetched');
  log(`offline: reactive said unavailable, plays silently in time (${heard.song.toFixed(3)} s of ${heard.clock.toFixed(3)} s)`);
}

try {
  await main();
  log('passed');
} catch (e) {
  console.error(`app test: ${e.message}`);
  const tail = lines.slice(-8).map((l) => JSON.stringify(l).slice(0, 200));
  if (tail.length) console.error(`the page's last lines:\n  ${tail.join('\n  ')}`);
  if (errors.length) console.error(`the console's errors:\n  ${errors.slice(-8).join('\n  ')}`);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  served?.server.kill();
  fs.rmSync(site, { recursive: true, force: true });
}
