// The brand's mark (a ring with a centre dot on a 32-unit canvas, the ring in the ink
// colour and the dot in the aura's resting colour), drawn at any size and encoded as
// PNG. The page build inlines the 128 × 128 PNG into the head; the launcher's icon
// group is drawn from the same mark. Node only, never bundled into the page.
import { deflateSync } from 'node:zlib';
import { writeFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';

export const RING_RGB = [0x11, 0x11, 0x11]; // --mist, the ink
export const DOT_RGB = [0x8a, 0x8a, 0x8a]; // --aura at rest
const RING_RADIUS = 12 / 32;
const RING_WIDTH = 3 / 32;
const DOT_RADIUS = 4.5 / 32;
const SAMPLES = 4; // per axis and pixel, for smooth edges
const PAGE_ICON_SIZE = 128;

// RGBA pixels, rows top to bottom. Each size is drawn afresh (not scaled from a
// large one) so the small sizes stay sharp.
export function drawMark(size) {
  const px = new Uint8Array(size * size * 4);
  const c = size / 2;
  const ringR = RING_RADIUS * size;
  const halfWidth = (RING_WIDTH * size) / 2;
  const dotR = DOT_RADIUS * size;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let ring = 0;
      let dot = 0;
      for (let i = 0; i < SAMPLES; i++) {
        for (let j = 0; j < SAMPLES; j++) {
          const d = Math.hypot(x + (i + 0.5) / SAMPLES - c, y + (j + 0.5) / SAMPLES - c);
          if (Math.abs(d - ringR) <= halfWidth) ring++;
          else if (d <= dotR) dot++;
        }
      }
      if (ring + dot === 0) continue;
      const o = (y * size + x) * 4;
      for (let k = 0; k < 3; k++) px[o + k] = Math.round((RING_RGB[k] * ring + DOT_RGB[k] * dot) / (ring + dot));
      px[o + 3] = Math.round(((ring + dot) / (SAMPLES * SAMPLES)) * 255);
    }
  }
  return px;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

// One PNG chunk (length, type, data, CRC). Also used by tests and benchmarks that build PNGs.
export function pngChunk(type, data) {
  const body = Buffer.concat([
    Buffer.from(type, 'latin1'),
    Buffer.from(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength ?? data.length),
  ]);
  let crc = 0xffffffff;
  for (const b of body) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE((crc ^ 0xffffffff) >>> 0, body.length + 4);
  return out;
}

// A square RGBA picture as an 8-bit RGBA PNG without filtering.
export function pngImage(size, rgba) {
  const stride = size * 4 + 1;
  const rows = Buffer.alloc(size * stride);
  for (let y = 0; y < size; y++) Buffer.from(rgba.buffer, y * size * 4, size * 4).copy(rows, y * stride + 1);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', deflateSync(rows, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

export function iconPng() {
  return pngImage(PAGE_ICON_SIZE, drawMark(PAGE_ICON_SIZE));
}

// Page-build step: writes build/icon-128.png, which the build inlines into the head.
export async function writeIcon(root) {
  await mkdir(join(root, 'build'), { recursive: true });
  await writeFile(join(root, 'build', 'icon-128.png'), iconPng());
}
