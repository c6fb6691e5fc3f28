// What the browser build's tests share: their command line and log, the site
// served by tools/webserve on a free port, a phone in headless Chromium, and
// waiting for a condition.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// The test's `--name value` options, each of `needs` among them, and playwright's
// Chromium; what is missing is said and the test exits 1. `log` times each line
// from the start, and `check` throws with its message when not `ok`.
export async function startTest(name, needs) {
  const args = Object.fromEntries(
    process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
  for (const need of needs)
    if (!args[need]) {
      console.error(`${name}: --${need} is missing`);
      process.exit(1);
    }
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    console.error(`${name}: playwright-core is not installed in tests/web (./tembrilo test installs it: npm ci in tests/web)`);
    process.exit(1);
  }
  const started = Date.now();
  const log = (text) => console.log(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${text}`);
  const check = (ok, message) => {
    if (!ok) throw new Error(message);
  };
  return { args, chromium, log, check };
}

// The page's console: each line that reads as JSON (its trace) pushed to
// `lines`, every other one given to `other` with its type ('log', 'error', …).
export function followConsole(page, lines, other = () => {}) {
  page.on('console', (m) => {
    const text = m.text();
    if (text.startsWith('{')) {
      try {
        return void lines.push(JSON.parse(text));
      } catch {}
    }
    other(text, m.type());
  });
}

// A tembrilo-board, `program` with `options`: the address it says it serves, and
// stop(), which ends it with SIGTERM and throws unless it exits cleanly.
export function launchBoard(program, options) {
  const child = spawn(program, options, { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^tembrilo-board: serving (http:\/\/127\.0\.0\.1:\d+) from /m);
      if (m) resolve(m[1]);
    });
    exited.then(({ code }) => reject(new Error(`the board stopped before serving (status ${code})`)));
  });
  const stop = async () => {
    child.kill('SIGTERM');
    const { code, signal } = await exited;
    if (code !== 0) throw new Error(`the board did not stop cleanly on SIGTERM (status ${code}, signal ${signal})`);
  };
  return { url, stop };
}

// The server and the address it prints; rejects if it stops before that.
export function serveSite(serverPath, folder) {
  const server = spawn(serverPath, ['--port', '0', folder], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/)\n/);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`the server stopped (status ${code})`)));
  });
  return { server, address };
}

// A phone held on its side: landscape, touch, twice the pixels, in a fresh profile.
export function launchPhone(chromium, executablePath) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tembrilo-chromium-'));
  return chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    // WebGL 2 runs on SwiftShader: headless with --disable-gpu needs no other flag.
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run'],
    viewport: { width: 844, height: 390 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
  });
}

export async function until(what, probe, seconds = 30) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`waited ${seconds} s for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
