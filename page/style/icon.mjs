// Draws the brand's 128 × 128 icon (a ring with a centre dot, as the header's
// mark on its 32-unit canvas) and encodes it as PNG. Run by the page build, which
// inlines the result; node only, never bundled into the page.
import { deflateSync } from 'node:zlib';
import { writeFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';

const SIZE = 128;
const UNIT = SIZE / 32; // the mark is drawn on a 32-unit canvas
const RING = { r: 12 * UNIT, width: 3 * UNIT, rgb: [0x11, 0x11, 0x11] }; // ink
const DOT = { r: 4.5 * UNIT, rgb: [0x8a, 0x8a, 0x8a] }; // the aura's resting colour
const SAMPLES = 4; // per axis, for smooth edges

function coverage(x, y, inside) {
  let hits = 0;
  for (let i = 0; i < SAMPLES; i++) {
    for (let j = 0; j < SAMPLES; j++) {
      if (inside(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES)) hits++;
    }
  }
  return hits / (SAMPLES * SAMPLES);
}

export function iconPixels() {
  const px = new Uint8Array(SIZE * SIZE * 4);
  const c = SIZE / 2;
  const dist = (x, y) => Math.hypot(x - c, y - c);
  const inRing = (x, y) => Math.abs(dist(x, y) - RING.r) <= RING.width / 2;
  const inDot = (x, y) => dist(x, y) <= DOT.r;
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const ring = coverage(x, y, inRing);
      const dot = coverage(x, y, inDot);
      const a = Math.min(1, ring + dot);
      const o = (y * SIZE + x) * 4;
      if (a === 0) continue;
      for (let k = 0; k < 3; k++) px[o + k] = Math.round((RING.rgb[k] * ring + DOT.rgb[k] * dot) / (ring + dot));
      px[o + 3] = Math.round(a * 255);
    }
  }
  return px;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

export function iconPng() {
  const px = iconPixels();
  const rows = Buffer.alloc(SIZE * (SIZE * 4 + 1));
  for (let y = 0; y < SIZE; y++) {
    rows[y * (SIZE * 4 + 1)] = 0; // filter: none
    Buffer.from(px.buffer, y * SIZE * 4, SIZE * 4).copy(rows, y * (SIZE * 4 + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Page-build step: writes build/icon-128.png, which the build inlines into the head.
export async function writeIcon(root) {
  await mkdir(join(root, 'build'), { recursive: true });
  await writeFile(join(root, 'build', 'icon-128.png'), iconPng());
}
