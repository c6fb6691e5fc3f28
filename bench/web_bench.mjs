// tembrilo-web-bench: the browser build against its goals. First, what the
// first load downloads (the page, the script, the program, the fonts, the
// manifest, its icons and the service worker, which keeps them all),
// gzip-compressed as a server would send them, a figure that load does not
// move; the soundtrack, fetched later (the effects after the first frame, a
// song's piece when its control is pointed at or picked), reported apart. Then the time from the start of the page's load to the end of the
// first frame that draws the main menu, in headless Chromium, against a
// reference page that only makes a WebGL 2 context and clears it in its
// first frame; the two load alternately in one run and their ratio is printed.
//
// usage: node web_bench.mjs --site DIR --server tools/webserve --chromium PATH [--quick]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { serveSite } from '../tests/web/harness.mjs';

const argv = process.argv.slice(2);
const option = (name) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : undefined;
};
const quick = argv.includes('--quick');
const site = option('site'), serverPath = option('server'), chromiumPath = option('chromium') ?? 'chromium';
if (!site || !serverPath) {
  console.error('usage: node web_bench.mjs --site DIR --server tools/webserve --chromium PATH [--quick]');
  process.exit(2);
}

const here = path.dirname(fileURLToPath(import.meta.url));
let chromium;
try {
  ({ chromium } = await import(path.join(here, '../tests/web/node_modules/playwright-core/index.mjs')));
} catch {
  console.error('web bench: playwright-core is not installed in tests/web (./tembrilo bench installs it)');
  process.exit(1);
}

const MB = 1e6;
const goalBytes = 2 * MB, goalSeconds = 1;
const verdict = (ok) => (ok ? 'met' : 'not met');
// A line for ./tembrilo bench's table, where TEMBRILO_BENCH_FIGURES names a file.
const figure = (name, value, goal, ok) => {
  if (process.env.TEMBRILO_BENCH_FIGURES)
    fs.appendFileSync(process.env.TEMBRILO_BENCH_FIGURES, `${name}\t${value}\t${goal}\t${verdict(ok)}\n`);
};
const kb = (n) => `${(n / 1000).toFixed(1).padStart(8)} kB`;

const firstLoad = ['index.html', 'tembrilo.js', 'tembrilo.wasm', 'tembrilo.data', 'manifest.webmanifest',
                   'icons/icon-192.png', 'icons/icon-512.png', 'sw.js'];
const what = { 'index.html': 'the page', 'tembrilo.js': 'the script', 'tembrilo.wasm': 'the program',
               'tembrilo.data': 'the fonts', 'manifest.webmanifest': 'the manifest', 'icons/icon-192.png': 'an icon',
               'icons/icon-512.png': 'an icon', 'sw.js': 'the service worker' };
console.log('Web 1. What the first load downloads, gzip level 6 as a server sends it');
let total = 0;
for (const f of firstLoad) {
  const raw = fs.readFileSync(path.join(site, f));
  const gz = zlib.gzipSync(raw, { level: 6 }).length;
  total += gz;
  console.log(`  ${f.padEnd(20)} ${kb(raw.length)} ${kb(gz)} compressed   ${what[f]}`);
}
console.log(`  first load: ${(total / MB).toFixed(3)} MB compressed; goal under ${goalBytes / MB} MB: ${verdict(total < goalBytes)}`);
figure('browser: first download, compressed (MB)', (total / MB).toFixed(3), `under ${goalBytes / MB}`, total < goalBytes);
const music = fs.readdirSync(path.join(site, 'music')).filter((f) => f.endsWith('.mp3')).sort();
let musicBytes = 0;
const pieces = music.map((f) => {
  const n = fs.statSync(path.join(site, 'music', f)).size;
  musicBytes += n;
  return `${f.replace('.mp3', '')} ${(n / MB).toFixed(2)}`;
});
console.log(`  fetched later (MP3, which gzip does not shrink): ${(musicBytes / MB).toFixed(2)} MB in all, MB each: ${pieces.join(', ')}`);
console.log();

// The reference beside a copy of the site, served by the same server.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrilo-web-bench-'));
fs.mkdirSync(path.join(folder, 'icons'));
for (const f of firstLoad) fs.copyFileSync(path.join(site, f), path.join(folder, f));
fs.mkdirSync(path.join(folder, 'music'));
for (const f of music) fs.copyFileSync(path.join(site, 'music', f), path.join(folder, 'music', f));
fs.writeFileSync(path.join(folder, 'reference.html'), `<!doctype html>
<html><head><meta charset="utf-8"><style>html,body{margin:0;height:100%}canvas{width:100%;height:100%;display:block}</style></head>
<body><canvas id="c"></canvas><script>
  var c = document.getElementById('c');
  c.width = c.clientWidth * devicePixelRatio; c.height = c.clientHeight * devicePixelRatio;
  var gl = c.getContext('webgl2', { antialias: true, alpha: false });
  requestAnimationFrame(function () {
    gl.clearColor(0.02, 0.02, 0.06, 1); gl.clear(gl.COLOR_BUFFER_BIT);
    console.log(JSON.stringify({ type: 'menu', ms: performance.now() }));
  });
</script></body></html>`);

const { server, address: served } = serveSite(serverPath, folder);
const address = await served;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrilo-web-bench-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath, headless: true,
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  viewport: { width: 844, height: 390 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
});

// One load in a fresh tab: the milliseconds to the menu line, and what was asked for before it.
async function load(url) {
  const page = await context.newPage();
  const asked = [];
  let ms = null;
  page.on('request', (r) => { if (ms === null) asked.push(new URL(r.url()).pathname); });
  const menu = new Promise((resolve) => page.on('console', (m) => {
    const t = m.text();
    if (t.startsWith('{"type":"menu"')) resolve(JSON.parse(t).ms);
  }));
  await page.goto(url);
  let timer;
  ms = await Promise.race([menu, new Promise((r) => (timer = setTimeout(() => r(NaN), 30000)))]);
  clearTimeout(timer);
  await page.close();
  return { ms, asked };
}

const rounds = quick ? 3 : 10;
const game = [], reference = [];
let asked = [];
await load(address);  // the browser's own first start, not the page's
for (let i = 0; i < rounds; ++i) {
  const g = await load(address);
  game.push(g.ms);
  asked = g.asked;
  reference.push((await load(address + 'reference.html')).ms);
}
await context.close();
server.kill();
fs.rmSync(folder, { recursive: true, force: true });
fs.rmSync(profile, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const g = median(game) / 1000, r = median(reference) / 1000;
console.log(`Web 2. From the start of the page's load to the first drawn frame of the main menu, headless Chromium (software WebGL), ${rounds} loads each, alternately`);
console.log(`  the game:      median ${g.toFixed(3)} s (${game.map((x) => (x / 1000).toFixed(3)).join(' ')})`);
console.log(`  the reference: median ${r.toFixed(3)} s (a page that only clears a WebGL 2 canvas in its first frame)`);
console.log(`  ratio ${(g / r).toFixed(2)}; goal under ${goalSeconds} s: ${verdict(g < goalSeconds)}`);
figure("browser: page load to the main menu's first frame (s)", g.toFixed(3), `under ${goalSeconds}`, g < goalSeconds);
const musicAsked = asked.filter((p) => p.startsWith('/music/'));
console.log(`  asked for before the first frame: ${asked.join(' ')}` +
            (musicAsked.length ? ` (music in the first load: ${musicAsked.join(' ')})` : ' (no music)'));
