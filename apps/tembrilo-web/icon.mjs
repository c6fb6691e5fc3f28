// The app's icon, drawn here in the game's palette: a block cut in two along
// the blade, its bright face with the arrow of its cut, before the night sky.
// Every shape lies within the middle 80% circle, so a launcher that crops
// the icon to a circle or a rounded square keeps all of it.
//
// usage: node icon.mjs SIZE OUT.png
import fs from 'node:fs';
import zlib from 'node:zlib';

const [size, out] = [Number(process.argv[2]), process.argv[3]];
if (!Number.isInteger(size) || size < 16 || size > 4096 || !out) {
  console.error('icon: usage: node icon.mjs SIZE OUT.png (SIZE 16 to 4096)');
  process.exit(2);
}

const skyTop = [0.006, 0.008, 0.03], skyHorizon = [0.06, 0.075, 0.17], skyGlow = [0.32, 0.18, 0.62];
const bright = [1.0, 0.22, 0.35], beam = [0.35, 0.75, 1.0];
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const clamp01 = (t) => Math.min(1, Math.max(0, t));

// The cut runs up and to the right through the middle; the halves part along its normal.
const angle = (35 * Math.PI) / 180;
const along = [Math.cos(angle), -Math.sin(angle)], across = [Math.sin(angle), Math.cos(angle)];
const half = 0.19, corner = 0.045, gap = 0.02;
const dot = (p, d) => p[0] * d[0] + p[1] * d[1];

// Signed distance to the block's rounded square, centred on the origin.
function boxDistance(x, y) {
  const qx = Math.abs(x) - (half - corner), qy = Math.abs(y) - (half - corner);
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - corner;
}

function segmentDistance(p, a, b) {
  const ab = [b[0] - a[0], b[1] - a[1]], ap = [p[0] - a[0], p[1] - a[1]];
  const t = clamp01(dot(ap, ab) / dot(ab, ab));
  return Math.hypot(ap[0] - ab[0] * t, ap[1] - ab[1] * t);
}

// The block is turned with the stroke: in its own frame x runs across the cut
// and y down it, and its arrow points down, the way the blade goes.
const arrow = [[-0.095, -0.04], [0, 0.055], [0.095, -0.04]];

// The block's face at p (origin in the middle), or null off the block.
function face(p) {
  const side = Math.sign(dot(p, across)) || 1;
  const q = [p[0] - side * gap * across[0], p[1] - side * gap * across[1]];
  if (side * dot(q, across) < 0.004) return null;
  const b = [dot(q, across), -dot(q, along)];
  const d = boxDistance(b[0], b[1]);
  if (d > 0) return null;
  // Lit from the upper left, with a bright rim.
  let c = bright.map((v) => v * (1.0 - 0.45 * clamp01((q[0] + q[1]) / (4 * half) + 0.5)));
  c = mix(c, [1, 0.75, 0.8], clamp01(1 + d / 0.012) * 0.6);
  const mark = Math.min(segmentDistance(b, arrow[0], arrow[1]), segmentDistance(b, arrow[1], arrow[2]));
  if (mark < 0.024) c = mix(c, [1, 1, 1], 0.95);
  return c;
}

function colour(x, y) {
  const p = [x - 0.5, y - 0.5];
  const glow = clamp01((y - 0.55) / 0.45);
  let c = mix(mix(skyTop, skyHorizon, clamp01(y / 0.8)), skyGlow, glow * glow * 0.55);
  c = face(p) ?? c;
  // The blade: a white core in a blue glow, along the cut.
  const d = segmentDistance(p, [-0.36 * along[0], -0.36 * along[1]], [0.36 * along[0], 0.36 * along[1]]);
  const core = clamp01(1 - (d - 0.006) / 0.004);
  c = c.map((v, i) => v + beam[i] * 0.9 * Math.exp(-d / 0.022));
  return mix(c, [1, 1, 1], core);
}

// Four by four samples a pixel; the colours are the renderer's, written as they are.
const n = 4;
const raw = Buffer.alloc((size * 3 + 1) * size);
for (let py = 0; py < size; ++py) {
  const row = py * (size * 3 + 1);
  for (let px = 0; px < size; ++px) {
    const sum = [0, 0, 0];
    for (let sy = 0; sy < n; ++sy)
      for (let sx = 0; sx < n; ++sx) {
        const c = colour((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size);
        for (let i = 0; i < 3; ++i) sum[i] += clamp01(c[i]);
      }
    for (let i = 0; i < 3; ++i) raw[row + 1 + px * 3 + i] = Math.round((255 * sum[i]) / (n * n));
  }
}

const crcTable = Array.from({ length: 256 }, (_, k) => {
  let c = k;
  for (let i = 0; i < 8; ++i) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
  const head = Buffer.alloc(8), tail = Buffer.alloc(4);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'latin1');
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, tail]);
}
const header = Buffer.alloc(13);
header.writeUInt32BE(size, 0);
header.writeUInt32BE(size, 4);
header[8] = 8;  // bits a channel
header[9] = 2;  // RGB
fs.writeFileSync(out, Buffer.concat([
  Buffer.from('89504e470d0a1a0a', 'hex'),
  chunk('IHDR', header),
  chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]));
