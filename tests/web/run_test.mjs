// A browser player's run, verified by a real tembrilo-board (started here on
// 127.0.0.1 with --cors for the page's origin and tembrilo-verify as its
// verifier), in headless Chromium as a phone. The bot plays freakshow from the
// address to its end panel, the page's clock moved on by hand a quarter of a
// second a frame so the song's three minutes take seconds; the page keeps the
// run in its storage and sends it, and the board lists the device's row as
// verified with its run, whose bytes are those the page kept. Then, on a
// fresh visit, WATCH on that row shows the run, and its end's highest is the
// score the board ranks.
//
// usage: node run_test.mjs --site DIR --server tools/webserve --board tembrilo-board --verifier tembrilo-verify --chromium PATH
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { followConsole, launchBoard, launchPhone, serveSite, startTest, until } from './harness.mjs';

const { args, chromium, log, check } = await startTest('run test', ['site', 'server', 'board', 'verifier', 'chromium']);
const song = 'freakshow', songBoard = 'tahtaSeç6';
// A recorded frame: the page's clock is moved on this much at a time.
const frameMs = 250;
// The song's clip and a margin, in such frames: a bound on the loops below.
const mostFrames = 4 * 200;
const lines = [], errors = [];
const linesOf = (type, from = 0) => lines.slice(from).filter((l) => l.type === type);
const lastControls = (from) => linesOf('controls', from).at(-1)?.shown ?? {};
const centre = ([x, y, w, h]) => ({ x: x + w / 2, y: y + h / 2 });
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrilo-run-web-'));
let served, context, board;

// The board, verifying runs, and the address it says it serves.
function startBoard(origin) {
  board = launchBoard(args.board, ['--listen', '127.0.0.1:0', '--data', data, '--cors', origin,
                                   '--verifier', args.verifier, '--verifiers', '1']);
  return board.url;
}

async function stopBoard() {
  const stopping = board;
  board = null;
  await stopping.stop();
}

// Frames of a quarter second each, until `done` finds what it waits for.
async function framesUntil(page, what, done) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
  let got;
  for (let i = 0; i < mostFrames && !got; ++i) {
    await page.clock.fastForward(frameMs);
    got = done();
  }
  await page.clock.resume();
  return got ?? until(what, done, 10);
}

const tap = async (page, name, from) => {
  const at = centre(await until(`the control ${name}`, () => lastControls(from)[name]));
  const clicks = linesOf('click', from).length;
  await page.touchscreen.tap(at.x, at.y);
  await until(`a click on ${name}`, () => linesOf('click', from).slice(clicks).find((l) => l.name === name));
};

async function open(page, address) {
  const from = lines.length;
  await page.goto(address);
  await until('"Tap to play"', async () => (await page.textContent('#startText')) === 'Tap to play');
  await page.touchscreen.tap(422, 195);
  return from;
}

// The bot's song to its end panel; the run the page kept, its bytes.
async function play(page, address, boardUrl) {
  const from = await open(page, `${address}?autoplay&song=${song}&board=${encodeURIComponent(boardUrl)}`);
  await until(`the click on ${song}'s control`, () => linesOf('click', from).find((l) => l.name === 'şarkı6'), 60);
  const end = await framesUntil(page, 'the end panel', () => linesOf('end', from)[0]);
  await until('the run sent', () => linesOf('board', from).find((l) => l.call === 'run' && l.status === 202), 30);
  const kept = await page.evaluate((s) => localStorage.getItem(`tembrilo.replays.${s}`), song);
  check(kept, 'the page kept no run in its storage');
  log(`the bot's ${song} ended at ${end.skor}; its run kept (${kept.length} characters of base64) and sent`);
  return Buffer.from(kept, 'base64');
}

// The device's row on the song's board, once the board has re-played its run.
async function verifiedRow(boardUrl, secret) {
  const auth = { headers: { Authorization: `Bearer ${secret}` } };
  let listed;
  const row = await until('the run verified', async () => {
    listed = await (await fetch(`${boardUrl}/v1/boards/${song}?limit=10`, auth)).json();
    const r = listed.entries?.[0];
    return r?.verified && r.run ? r : null;
  }, 60).catch(async (e) => {
    throw new Error(`${e.message}: the board lists ${JSON.stringify(listed)}`);
  });
  const run = await (await fetch(`${boardUrl}/v1/runs/${row.run}`, auth)).json();
  check(run.state === 'verified' && run.score === row.score, `the run is ${JSON.stringify(run)}, its row ${JSON.stringify(row)}`);
  return row;
}

// A fresh visit: LEADERBOARD, the song's board, WATCH on its first row, shown to its end.
async function watch(page, address, boardUrl) {
  const from = await open(page, `${address}?board=${encodeURIComponent(boardUrl)}`);
  await tap(page, 'kalibretamam', from);
  const practice = await until('the practice or the menu', () =>
    lastControls(from)['alıştırmaGeç'] ? 'yes' : lastControls(from)['tahta'] ? 'no' : null);
  if (practice === 'yes') await tap(page, 'alıştırmaGeç', from);
  await tap(page, 'tahta', from);
  await tap(page, songBoard, from);
  await tap(page, 'tahtaÜst1İzle', from);
  await until('the replay to start', () => linesOf('replay', from).find((l) => l.event === 'start'), 30);
  return framesUntil(page, 'the replay\'s end', () => linesOf('replay', from).find((l) => l.event === 'end'));
}

async function main() {
  const site = serveSite(args.server, args.site);
  served = site.server;
  const address = await site.address;
  const boardUrl = await startBoard(new URL(address).origin);
  log(`the site at ${address}, the board at ${boardUrl}`);
  context = await launchPhone(chromium, args.chromium);
  // Installed before the page loads; time runs as usual until paused.
  await context.clock.install();
  const page = context.pages()[0] ?? (await context.newPage());
  followConsole(page, lines, (text, type) => type === 'error' && errors.push(text));
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));

  const kept = await play(page, address, boardUrl);
  const secret = await page.evaluate(() => localStorage.getItem('tembrilo.keep.board.token'));
  const row = await verifiedRow(boardUrl, secret);
  const fromBoard = Buffer.from(await (await fetch(`${boardUrl}/v1/runs/${row.run}/replay`)).arrayBuffer());
  check(fromBoard.equals(kept), `the board serves ${fromBoard.length} bytes of run ${row.run}, the page kept ${kept.length} others`);
  log(`the board lists the device's row verified at ${row.score} with run ${row.run}, the bytes the page kept`);

  const end = await watch(page, address, boardUrl);
  check(end.end === 'finished' && end.song === song && end.highest === row.score,
        `the watched run ended ${JSON.stringify(end)}; the board ranks ${row.score}`);
  log(`WATCH showed run ${row.run} to its end panel: highest ${end.highest}, as the board ranks it`);
  const failures = errors.filter((t) => t.startsWith('page error') || /^(tembrilo|page|replay): /.test(t));
  check(failures.length === 0, `the page failed:\n  ${failures.join('\n  ')}`);
  await stopBoard();
}

try {
  await main();
  log('passed');
} catch (e) {
  console.error(`run test: ${e.message}`);
  const tail = linesOf('board').slice(-8).map((l) => JSON.stringify(l).slice(0, 200));
  if (tail.length) console.error(`the page's last board lines:\n  ${tail.join('\n  ')}`);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  served?.kill();
  if (board) await stopBoard().catch(() => {});
  fs.rmSync(data, { recursive: true, force: true });
}
