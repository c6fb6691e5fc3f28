// What the browser build's tests share: the site served by tools/webserve on
// a free port, a phone in headless Chromium, and waiting for a condition.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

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
