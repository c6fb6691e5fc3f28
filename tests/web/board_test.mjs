// The browser build against a real tembrilo-board, started here on 127.0.0.1
// with --cors for the page's origin, in headless Chromium as a phone. The bot
// plays a song named in the address (paused a few bests in, so that the best
// stands still), and the board's answer for this device holds the local best;
// on the way, a 429 whose Retry-After (read across origins) holds the next
// score back that long, through a stand-in in front of the board.
// Then with the board stopped the bot plays past that best, and the page is
// loaded again with the best waiting in local storage; the board comes back on
// the same address, and the kept best arrives. The token is never on the
// console, the service worker keeps no answer of the board's, and an address
// that is no board's is said and left out.
// Last, the player's name as a phone gives it: a tap on the OPTIONS field
// opens the page's prompt; the name it answers is kept at once, sent before
// LEADERBOARD asks for its page, and shown there as the board lists it. A
// refused answer is said under the field and leaves the kept name as it was.
//
// usage: node board_test.mjs --site DIR --server tools/webserve --board tembrilo-board --chromium PATH
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launchBoard, launchPhone, serveSite, startTest, until } from './harness.mjs';

const { args, chromium, log, check } = await startTest('board test', ['site', 'server', 'board', 'chromium']);
const song = 'freakshow';
const board = 'HighScore';
const lines = [], consoleText = [], problems = [];
const linesOf = (type, from = 0) => lines.slice(from).filter((l) => l.type === type);
const lastControls = (from = 0) => linesOf('controls', from).at(-1)?.shown ?? {};
const centre = ([x, y, w, h]) => ({ x: x + w / 2, y: y + h / 2 });
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrilo-board-web-'));
let served, context, running, proxy;
const retryAfter = 3;
const refusedBoard = /^page: \?board takes an http:\/\/ or https:\/\/ address; the board is /;

// In front of the board: everything passed on as it is, but the first score
// of the board under test answered 429 with a Retry-After, as the board answers a device too fast.
// The times the scores came, in seconds.
async function startProxy(boardUrl, origin) {
  const scores = [];
  proxy = http.createServer((req, res) => {
    const score = req.method === 'POST' && req.url === `/v1/boards/${board}/scores`;
    if (score) scores.push(performance.now() / 1000);
    if (score && scores.length === 1) {
      req.resume();
      return void res.writeHead(429, { 'Access-Control-Allow-Origin': origin, 'Access-Control-Expose-Headers': 'Retry-After',
                                       'Retry-After': String(retryAfter), 'Content-Type': 'application/json' })
        .end('{"error":"too many submissions"}');
    }
    const on = http.request(`${boardUrl}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    on.on('error', () => res.destroy());
    req.pipe(on);
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${proxy.address().port}`, scores };
}

// The board on `listen`, and the address it says it serves.
function startBoard(listen, origin) {
  running = launchBoard(args.board, ['--listen', listen, '--data', data, '--cors', origin]);
  return running.url;
}

async function stopBoard() {
  const stopping = running;
  running = null;
  await stopping.stop();
}

// The page's own storage: the local board's best, and the device's token from the keep.
const localBest = (page) =>
  page.evaluate((b) => JSON.parse(localStorage.getItem(`tembrilo.leaderboard.${b}`) ?? '{"best":0}').best, board);
const token = (page) => page.evaluate(() => localStorage.getItem('tembrilo.keep.board.token'));
const keptName = (page) => page.evaluate(() => localStorage.getItem('tembrilo.keep.board.name'));

// What the board answers this device for `name`, asked as the device.
async function mine(boardUrl, secret, name) {
  const r = await fetch(`${boardUrl}/v1/boards/${name}/me?around=0`, { headers: { Authorization: `Bearer ${secret}` } });
  return { status: r.status, ...(await r.json()) };
}

const state = (page) => page.evaluate(() => window.tembriloState());
const tapControl = async (page, name) => {
  const at = centre(await until(`the control ${name}`, () => lastControls()[name]));
  await page.mouse.click(at.x, at.y);
};
// A finger's tap on a control this page load (`from`) traced, and its click.
const tap = async (page, name, from) => {
  const at = centre(await until(`the control ${name}`, () => lastControls(from)[name]));
  const clicks = linesOf('click', from).length;
  await page.touchscreen.tap(at.x, at.y);
  await until(`a click on ${name}`, () => linesOf('click', from).slice(clicks).find((l) => l.name === name));
};
const scoreAnswered = (from, score) =>
  linesOf('board', from).find((l) => l.call === 'score' && l.board === board && l.status === 200 && l.score === score);

// The bot plays `song` from the first screen on, until `enough` says the
// stored bests are far enough; then the song is paused, and stands still.
async function playUntil(page, address, boardUrl, what, enough) {
  const from = lines.length;
  await page.goto(`${address}?autoplay&song=${song}&board=${encodeURIComponent(boardUrl)}`);
  await until('"Tap to play"', async () => (await page.textContent('#startText')) === 'Tap to play');
  await page.touchscreen.tap(422, 195);
  await until(what, () => enough(linesOf('store', from).filter((l) => l.key === song).map((l) => l.value)), 90);
  await tapControl(page, 'durdur');
  await until('the pause', async () => (await state(page))?.timeScale === 0);
  // The frame that paused has stored what it scored.
  await new Promise((r) => setTimeout(r, 200));
  return { from, best: await localBest(page) };
}

// The prompt a tap on the name field opens, answered with `text`; what it
// asked, once answered and the frame that took the answer is over.
async function answerPrompt(page, from, text) {
  const asked = new Promise((resolve) =>
    page.once('dialog', async (d) => {
      const seen = { type: d.type(), default: d.defaultValue() };
      await d.accept(text);
      resolve(seen);
    }));
  await tap(page, 'oyuncuAdı', from);
  const seen = await asked;
  check(seen.type === 'prompt', `the name field opened a ${seen.type}, not a prompt`);
  return seen;
}

// A phone player names themself in OPTIONS and finds the name on LEADERBOARD,
// the device's HighScore row holding `best`; the board asked as the device.
async function nameFromThePrompt(page, address, boardUrl, secret, best) {
  const named = 'Ayşe Yıldız';
  const from = lines.length;
  await page.goto(`${address}?board=${encodeURIComponent(boardUrl)}`);
  await until('"Tap to play"', async () => (await page.textContent('#startText')) === 'Tap to play');
  await page.touchscreen.tap(422, 195);
  await tap(page, 'kalibretamam', from);
  // The autoplay visits had no practice, so this one may.
  const practice = await until('the practice or the menu', () =>
    lastControls(from)['alıştırmaGeç'] ? 'yes' : lastControls(from)['seçenekler'] ? 'no' : null);
  if (practice === 'yes') await tap(page, 'alıştırmaGeç', from);
  await tap(page, 'seçenekler', from);
  const first = await answerPrompt(page, from, `  ${named} `);
  check(first.default === '', `the prompt offered ${JSON.stringify(first.default)} before any name was chosen`);
  await until('the name kept', async () => (await keptName(page)) === named);
  const why = async () => (await state(page)).labels['oyuncuAdıNeden'];
  check((await why()) === 'Kept: sent with the next request', `under the field: ${await why()}`);
  await tap(page, 'seçenekleriKapat', from);
  await tap(page, 'tahta', from);

  const nameAt = await until('the name sent', () => lines.findIndex((l, i) => i >= from && l.type === 'board' &&
                                                                      l.call === 'name' && l.status === 200) + 1);
  const pageAt = await until('the HighScore page', () => lines.findIndex((l, i) => i >= from && l.type === 'board' &&
                                                                      l.call === 'page' && l.board === board) + 1);
  check(pageAt > nameAt, 'LEADERBOARD asked for its page before the name was sent');
  const listed = await (await fetch(`${boardUrl}/v1/boards/${board}?limit=10`,
                                    { headers: { Authorization: `Bearer ${secret}` } })).json();
  const row = listed.entries.find((e) => e.name === named);
  check(listed.total === 1 && row?.rank === 1 && row.score === best,
        `the board lists ${JSON.stringify(listed)}; the device's best is ${best} under ${named}`);
  // The top ten and the rows around the player, both led by the player here.
  const shown = { 'tahtaÜst1': `1.  ${named}`, 'tahtaÜst1Skor': String(best), 'tahtaÇevre1': `1.  ${named}`,
                  'tahtaÇevre1Skor': String(best), 'tahtaDurum': '1 player', 'tahtaÜst2': '' };
  const labels = await until('the panel\'s rows', async () => {
    const l = (await state(page)).labels;
    return Object.entries(shown).every(([k, v]) => l[k] === v) && l;
  }, 10).catch(async (e) => {
    const l = (await state(page)).labels;
    throw new Error(`${e.message}: ${JSON.stringify(Object.fromEntries(Object.keys(shown).map((k) => [k, l[k]])))}`);
  });
  log(`the prompt's name ${named} sent before the page, and shown: ${labels['tahtaÜst1']}`);

  // Refused: too long (in characters, also where they take four bytes each) and only white space.
  await tap(page, 'tahtaKapat', from);
  await tap(page, 'seçenekler', from);
  const refusals = ['A'.repeat(17), '   ', '\u{1F3B5}'.repeat(17)];
  for (const [i, text] of refusals.entries()) {
    const seen = await answerPrompt(page, from, text);
    if (i === 0) check(seen.default === named, `the prompt offered ${JSON.stringify(seen.default)}, the name is ${named}`);
    const said = await why();
    check(said === 'a name is 1 to 16 printable characters', `${JSON.stringify(text)} answered: under the field ${said}`);
    check((await keptName(page)) === named, `${JSON.stringify(text)} answered: the kept name is ${await keptName(page)}`);
  }
  log(`${refusals.length} refused names said under the field, ${named} kept`);
}

async function main() {
  const site = serveSite(args.server, args.site);
  served = site.server;
  const address = await site.address;
  const boardUrl = await startBoard('127.0.0.1:0', new URL(address).origin);
  log(`the site at ${address}, the board at ${boardUrl}`);
  context = await launchPhone(chromium, args.chromium);
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('console', (m) => {
    const text = m.text();
    consoleText.push(text);
    if (text.startsWith('{')) {
      try {
        return void lines.push(JSON.parse(text));
      } catch {}
    }
    if (m.type() === 'error' && /^(settings|leaderboard|page|tembrilo): /.test(text) && !refusedBoard.test(text))
      problems.push(text);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));

  // Online: a few bests, each sent (grouped), the last one the board's; the
  // first score refused with a Retry-After, and the next not sent before it.
  const front = await startProxy(boardUrl, new URL(address).origin);
  const first = await playUntil(page, address, front.url, 'a few bests of the bot', (bests) => bests.length >= 5);
  await until(`the board's answer to ${first.best}`, () => scoreAnswered(first.from, first.best), 30);
  const refused = linesOf('board', first.from).find((l) => l.call === 'score' && l.board === board && l.status === 429);
  check(refused, 'the 429 is not in the board lines');
  const gap = front.scores[1] - front.scores[0];
  check(gap >= retryAfter - 0.1, `the score after a 429 with Retry-After: ${retryAfter} came ${gap.toFixed(2)} s later`);
  log(`a 429 with Retry-After: ${retryAfter}: the next score ${gap.toFixed(2)} s later`);
  const secret = await token(page);
  check(secret, 'no token in the keep');
  const online = await mine(boardUrl, secret, board);
  check(online.status === 200 && online.score === first.best && online.rank === 1 && online.total === 1,
        `the board holds ${JSON.stringify(online)} for the device, the local best is ${first.best}`);
  const sent = linesOf('board', first.from).filter((l) => l.call === 'score').length;
  const stored = linesOf('store', first.from).filter((l) => l.key === song).length;
  log(`online: the board holds the local best ${first.best}; ${sent} score requests for ${stored} bests`);

  // The board stopped: the bot passes that best, and the page is loaded again
  // with it waiting; then the board comes back where it was.
  await stopBoard();
  const offline = await playUntil(page, address, boardUrl, `a best above ${first.best} with the board down`,
                                  (bests) => bests.some((b) => b > first.best));
  await until('a score that found no board',
              () => linesOf('board', offline.from).find((l) => l.call === 'score' && l.status === 0), 30);
  check(!scoreAnswered(offline.from, offline.best), 'a score was answered with the board down');
  const reload = lines.length;
  await page.goto(`${address}?board=${encodeURIComponent(boardUrl)}`);
  await until('the page again', async () => (await state(page))?.prefs?.[song] === offline.best);
  await startBoard(new URL(boardUrl).host, new URL(address).origin);
  await until(`the kept ${offline.best} sent once the board is back`, () => scoreAnswered(reload, offline.best), 90);
  const back = await mine(boardUrl, secret, board);
  check(back.status === 200 && back.score === offline.best,
        `the board holds ${JSON.stringify(back)} for the device after it came back, the local best is ${offline.best}`);
  // The song's own board has it too: a best made in a song is that song's best.
  await until(`the ${song} board at ${offline.best}`, async () => (await mine(boardUrl, secret, song)).score === offline.best, 30);
  log(`offline: ${offline.best} kept over a reload and sent when the board came back, to HighScore and ${song}`);

  // Live answers only: no cache of the worker's holds one of the board's.
  const cachedBoard = await page.evaluate(async (origin) => {
    const urls = [];
    for (const name of await caches.keys())
      for (const r of await (await caches.open(name)).keys()) urls.push(r.url);
    return urls.filter((u) => u.startsWith(origin) || u.includes('/v1/'));
  }, boardUrl);
  check(cachedBoard.length === 0, `the worker keeps the board's ${cachedBoard.join(', ')}`);
  // An address that is no board's: said, and the build's board used instead.
  await page.goto(`${address}?board=${encodeURIComponent('javascript:alert(1)')}`);
  await until('the refused ?board said', () => consoleText.find((t) => refusedBoard.test(t)));

  await nameFromThePrompt(page, address, boardUrl, secret, offline.best);
  check(!consoleText.some((t) => t.includes(secret)), 'the token is on the console');
  check(problems.length === 0, `the page reported problems:\n  ${problems.join('\n  ')}`);
}

try {
  await main();
  log('passed');
} catch (e) {
  console.error(`board test: ${e.message}`);
  const tail = linesOf('board').slice(-8).map((l) => JSON.stringify(l).slice(0, 200));
  if (tail.length) console.error(`the page's last board lines:\n  ${tail.join('\n  ')}`);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  served?.kill();
  proxy?.close();
  if (running) await stopBoard().catch(() => {});
  fs.rmSync(data, { recursive: true, force: true });
}
