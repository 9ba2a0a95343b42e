// Draws the launcher's icon group and writes it as one .ico file:
//   node make-icon.mjs <out.ico>
// The mark is the page's: a ring with a centre dot on a 32-unit canvas, the ring in the
// ink colour and the dot in the aura's resting colour. Each size is drawn afresh (not
// scaled from a large one) so the small sizes stay sharp. Sizes below 256 are stored as
// 32-bit bitmaps, which every Windows version reads; 256 as PNG, as Windows expects.
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const ICON_SIZES = [16, 24, 32, 48, 64, 256];
export const RING_RGB = [0x11, 0x11, 0x11]; // --mist, the ink
export const DOT_RGB = [0x8a, 0x8a, 0x8a]; // --aura at rest
const RING_RADIUS = 12 / 32;
const RING_WIDTH = 3 / 32;
const DOT_RADIUS = 4.5 / 32;
const SAMPLES = 4; // per axis and pixel, for smooth edges

// RGBA pixels, rows top to bottom.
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

// A 32-bit DIB as icons store it: header with doubled height, BGRA rows bottom-up, then
// an all-clear AND mask (the alpha channel carries the transparency).
function bitmapImage(size, rgba) {
  const maskStride = Math.ceil(size / 32) * 4;
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(size * size * 4 + maskStride * size, 20);
  const pixels = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const from = (y * size + x) * 4;
      const to = ((size - 1 - y) * size + x) * 4;
      pixels[to] = rgba[from + 2];
      pixels[to + 1] = rgba[from + 1];
      pixels[to + 2] = rgba[from];
      pixels[to + 3] = rgba[from + 3];
    }
  }
  return Buffer.concat([header, pixels, Buffer.alloc(maskStride * size)]);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  let crc = 0xffffffff;
  for (const b of body) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE((crc ^ 0xffffffff) >>> 0, body.length + 4);
  return out;
}

function pngImage(size, rgba) {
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

// The whole .ico: directory, one entry per size, then the images in the same order.
export function iconFile(sizes = ICON_SIZES) {
  const images = sizes.map((size) => (size >= 256 ? pngImage : bitmapImage)(size, drawMark(size)));
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size; // 0 stands for 256
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(images[i].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([head, ...images]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node make-icon.mjs <out.ico>');
    process.exit(2);
  }
  writeFileSync(out, iconFile());
}
