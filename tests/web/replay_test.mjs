// ?replay= in headless Chromium: a run the runner recorded, served from
// another origin on 127.0.0.1 that allows the page, is shown to its end panel
// with the score and highest that the runner's --verify gives for the file;
// a damaged file and a missing one are said on the page and the console, and
// the game goes on to its menu. The run is recorded at 4 frames a second and
// the page's clock is moved on by hand, a recorded frame at a time, so the
// song's three minutes take a few seconds.
//
// usage: node replay_test.mjs --site DIR --server tools/webserve --sim tembrilo-sim --chromium PATH
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { followConsole, launchPhone, serveSite, startTest, until } from './harness.mjs';

const { args, chromium, log, check } = await startTest('replay test', ['site', 'server', 'sim', 'chromium']);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrilo-replay-web-'));
const lines = [], errors = [];
const linesOf = (type, from = 0) => lines.slice(from).filter((l) => l.type === type);
let served, context, files;

// The bot's freakshow, recorded by the runner, and what --verify says of it.
function record() {
  const script = path.join(dir, 'song.sim'), run = path.join(dir, 'run.tbr');
  fs.writeFileSync(script, 'click kalibretamam\nclick play\nclick şarkı6\nautoplay on\nrun 180\n');
  execFileSync(args.sim, ['--fps', '4', '--record', run, script], { stdio: 'ignore', timeout: 30000 });
  const verify = JSON.parse(execFileSync(args.sim, ['--verify', run], { timeout: 30000 }).toString());
  check(verify.asClaimed && verify.end === 'finished' && verify.highest > 0, `the recorded run verifies as ${JSON.stringify(verify)}`);
  // Damaged inside the compressed frames: the runner's reason is the page's.
  const bytes = fs.readFileSync(run);
  bytes[bytes.length - 3] ^= 0xff;
  fs.writeFileSync(path.join(dir, 'damaged.tbr'), bytes);
  const refused = spawnSync(args.sim, ['--verify', path.join(dir, 'damaged.tbr')], { timeout: 30000 });
  check(refused.status === 2, `the damaged file verifies with status ${refused.status}`);
  const why = refused.stderr.toString().trim().replace(`tembrilo-sim: ${path.join(dir, 'damaged.tbr')}: `, '');
  return { verify, damagedWhy: why };
}

// The replays' own origin, which lets any page read them; anything else is a 404.
async function serveReplays() {
  const server = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, name);
    if (!name.endsWith('.tbr') || !fs.existsSync(file))
      return void res.writeHead(404, { 'Access-Control-Allow-Origin': '*' }).end('no such file');
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/octet-stream' })
      .end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}

const notice = (page) => page.evaluate(() => {
  const n = document.getElementById('notice');
  return n.hidden ? '' : n.textContent;
});

async function open(page, address, replay) {
  const from = lines.length;
  await page.goto(`${address}?replay=${encodeURIComponent(replay)}`);
  await until('"Tap to play"', async () => (await page.textContent('#startText')) === 'Tap to play');
  await page.touchscreen.tap(422, 195);
  return from;
}

// A file that does not come or does not read: said, and the main menu follows the first screen.
async function refused(page, address, file, why) {
  const errorsFrom = errors.length;
  const from = await open(page, address, `${files.url}/${file}`);
  const said = `Cannot show the replay: ${why}`;
  await until(`the page to say "${said}"`, async () => (await notice(page)) === said, 20)
    .catch(async (e) => { throw new Error(`${e.message}; it says "${await notice(page)}"`); });
  check(errors.slice(errorsFrom).includes(`page: cannot show the replay: ${why}`),
        `the console has not "${why}": ${errors.slice(errorsFrom).join(' | ')}`);
  await until('the main menu', () => linesOf('menu', from).length > 0, 20);
  check(linesOf('replay', from).length === 0, `${file} was shown`);
  log(`${file}: "${said}", then the menu`);
}

async function shown(page, address, verify) {
  const from = await open(page, address, `${files.url}/run.tbr`);
  await until('the replay to start', () => linesOf('replay', from).find((l) => l.event === 'start'), 30);
  // From here the page's time goes on a recorded frame (0.25 s) at a time.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
  let end;
  for (let i = 0; i < 2 * verify.frames && !end; ++i) {
    await page.clock.fastForward(250);
    end = linesOf('replay', from).find((l) => l.event === 'end');
  }
  await page.clock.resume();
  end ??= await until('the replay\'s end', () => linesOf('replay', from).find((l) => l.event === 'end'), 10);
  const want = { song: verify.song, score: verify.score, highest: verify.highest, end: verify.end, frames: verify.frames };
  const got = { song: end.song, score: end.score, highest: end.highest, end: end.end, frames: end.frames };
  check(JSON.stringify(got) === JSON.stringify(want), `the page's replay ended ${JSON.stringify(got)}, --verify says ${JSON.stringify(want)}`);
  // Nothing of a replay is kept: no best in the page's storage.
  const best = await page.evaluate((s) => localStorage.getItem(`tembrilo.prefs.${s}`), verify.song);
  check(best === null, `the replay stored a best of ${best}`);
  log(`run.tbr shown to its end panel: ${end.score} (highest ${end.highest}) in ${end.frames} frames, as --verify`);
}

async function main() {
  const { verify, damagedWhy } = record();
  files = await serveReplays();
  const site = serveSite(args.server, args.site);
  served = site.server;
  const address = await site.address;
  context = await launchPhone(chromium, args.chromium);
  // Installed before the page loads; time runs as usual until paused.
  await context.clock.install();
  const page = context.pages()[0] ?? (await context.newPage());
  followConsole(page, lines, (text, type) => type === 'error' && errors.push(text));
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  await refused(page, address, 'damaged.tbr', damagedWhy);
  await refused(page, address, 'none.tbr', 'its address answered HTTP 404');
  await shown(page, address, verify);
  const failures = errors.filter((t) => t.startsWith('page error') || /^tembrilo: /.test(t));
  check(failures.length === 0, `the page failed:\n  ${failures.join('\n  ')}`);
}

try {
  await main();
  log('passed');
} catch (e) {
  console.error(`replay test: ${e.message}`);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  served?.kill();
  files?.server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
