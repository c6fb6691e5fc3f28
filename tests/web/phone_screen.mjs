// The interface as a phone on its side shows it (844 x 390 CSS pixels, touch,
// twice the pixels): the full-screen panels reach the screen's edges, every
// control is a fingertip's size, the words say what a finger does and offer
// no QUIT, the hints stand out from what is behind them and are large enough
// to read at arm's length, and the lanes are drawn while the view is level.
//
//   await phoneScreen({ context, address, log, lines })
// `lines` are the trace lines the rest of the test saw, whose controls are checked too.
import { readPng } from './png.mjs';

const kTouchTarget = 44;   // CSS pixels
const kContrast = 4.5;
const kHintHeight = 12;    // CSS pixels from the tallest letter's top to the lowest one's bottom

function check(ok, message) {
  if (!ok) throw new Error(message);
}

// Relative luminance of an sRGB pixel, and the contrast ratio of two.
const linear = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

// A line of text in a box of the picture (device pixels) where it is the
// brightest thing and what is behind it most of the rest: the contrast of its
// letters' cores with the middle of the box, and how many rows its letters span.
export function hintIn(img, [x0, y0, x1, y1]) {
  const all = [], rows = [];
  for (let y = y0; y < y1; ++y) {
    const row = [];
    for (let x = x0; x < x1; ++x) row.push(luminance(img.pixel(x, y)));
    rows.push(row);
    all.push(...row);
  }
  all.sort((a, b) => a - b);
  const behind = all[Math.floor(all.length / 2)], letters = all[Math.floor(all.length * 0.995)];
  const inked = rows.map((row) => row.some((l) => contrast(l, behind) > Math.sqrt(contrast(letters, behind))));
  return { ratio: contrast(letters, behind), rows: inked.lastIndexOf(true) - inked.indexOf(true) + 1 };
}

// The outer columns no brighter than the panel's inside a little way in: no
// unpainted strip at either side, where the scene would show at full strength.
function edgesPainted(img, insetCss) {
  const mean = (x0) => {
    let sum = 0, n = 0;
    for (let y = 0; y < img.height * 0.6; y += 2)
      for (let x = x0; x < x0 + 12; x += 2, ++n) sum += img.pixel(x, y).reduce((a, b) => a + b, 0) / 3;
    return sum / n;
  };
  const inside = 2 * insetCss;
  return {
    outer: Math.max(mean(0), mean(img.width - 12)),
    inside: Math.max(mean(inside), mean(img.width - inside - 12)),
  };
}

const lanePixels = (img) => {
  let n = 0;
  for (let y = img.height / 2; y < img.height; ++y)
    for (let x = 0; x < img.width; ++x) {
      const [r, g, b] = img.pixel(x, y);
      if (b > 110 && g > 1.6 * r && b > 1.6 * g) ++n;
    }
  return n;
};

export async function phoneScreen({ context, address, log, lines: others }) {
  const page = await context.newPage();
  const lines = [];
  page.on('console', (m) => {
    if (m.text().startsWith('{')) try { lines.push(JSON.parse(m.text())); } catch {}
  });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, probe, seconds = 30) => {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      const got = await probe();
      if (got) return got;
      if (Date.now() > end) throw new Error(`phone screen: waited ${seconds} s for ${what}`);
      await sleep(50);
    }
  };
  const shown = () => lines.filter((l) => l.type === 'controls').at(-1)?.shown ?? {};
  const control = (name) => until(`the control ${name}`, () => shown()[name]);
  const tap = async (name) => {
    const [x, y, w, h] = await control(name);
    const from = lines.length;
    await page.touchscreen.tap(x + w / 2, y + h / 2);
    await until(`a tap on ${name}`, () => lines.slice(from).find((l) => l.type === 'click' && l.name === name));
  };
  // The screen as drawn once the controls say it is up (a frame or two later).
  const picture = async () => {
    await sleep(300);
    return readPng(await page.screenshot());
  };
  const cdp = await context.newCDPSession(page);

  await page.goto(address);
  await until('the first screen', async () => (await page.textContent('#startText')) === 'Tap to play');
  await page.touchscreen.tap(422, 195);
  await until('the calibration screen or the menu', () => shown().kalibretamam || shown().play);
  if (shown().kalibretamam) await tap('kalibretamam');
  await control('play');
  let sides = edgesPainted(await picture(), 100);
  check(sides.outer <= sides.inside + 4, `the menu leaves unpainted strips at the sides: ${JSON.stringify(sides)}`);
  await tap('seçenekler');
  await control('seçenekleriKapat');
  await tap('seçenekleriKapat');
  await tap('play');
  await control('şarkı1');
  sides = edgesPainted(await picture(), 100);
  check(sides.outer <= sides.inside + 4, `the song list leaves unpainted strips at the sides: ${JSON.stringify(sides)}`);
  await tap('şarkı1');
  const [dx, dy, dw, dh] = await control('durdur');

  // Held up level: the lanes lie on the ground below the horizon, drawn in full.
  await cdp.send('DeviceOrientation.setDeviceOrientationOverride', { alpha: 90, beta: 0, gamma: -90 });
  await until('the view level', async () => {
    const q = (await page.evaluate(() => window.tembriloState())).viewer.rotation;
    return Math.abs(Math.abs(q[2]) - 1) < 1e-4;  // the half turn about z alone
  });
  const level = await picture();
  const lanes = lanePixels(level);
  check(lanes > 20000, `with the view level only ${lanes} pixels of lane blue below the horizon`);

  // The pause hint beside the pause control, on its plate over the view; then the pause panel's.
  const play = hintIn(level, [2 * (dx - 140), 2 * (dy + dh / 2 - 11), 2 * (dx - 16), 2 * (dy + dh / 2 + 11)]);
  await tap('durdur');
  await control('resume');
  const [mx, my, mw, mh] = await control('anamenu');
  const paused = hintIn(await picture(), [2 * mx, 2 * (my + mh + 3), 2 * (mx + mw), 2 * (my + mh + 30)]);
  for (const [where, h] of [['in play', play], ['on the pause panel', paused]]) {
    check(h.ratio >= kContrast, `the hint ${where} has a contrast of ${h.ratio.toFixed(2)}:1`);
    check(h.rows / 2 >= kHintHeight, `the hint ${where} is ${h.rows / 2} CSS pixels tall`);
  }

  // Words: none of a key, a mouse or quitting, anywhere in the scene; every control a fingertip's size.
  const labels = (await page.evaluate(() => window.tembriloState())).labels;
  const wrong = Object.entries(labels).filter(([, text]) => /Esc|QUIT|\(M\)|MOUSE/.test(text));
  check(wrong.length === 0, `words for keys and a mouse on a touch screen: ${JSON.stringify(wrong)}`);
  const traced = [...others, ...lines].filter((l) => l.type === 'controls');
  for (const { shown: s } of traced) {
    check(!('quit' in s), 'a QUIT control is shown in the browser');
    for (const [name, [, , w, h]] of Object.entries(s))
      check(w >= kTouchTarget && h >= kTouchTarget, `the control ${name} is ${w} x ${h} CSS pixels`);
  }
  log(`phone screen: lanes ${lanes} pixels level; hints ${play.ratio.toFixed(1)}:1 and ${paused.ratio.toFixed(1)}:1, ` +
      `${play.rows / 2} and ${paused.rows / 2} CSS pixels tall; ${traced.length} controls lines, every control 44 x 44 or more`);
  await page.close();
}
