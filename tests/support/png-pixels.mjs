// RGBA pixels of an 8-bit PNG (grey, RGB, palette, with or without alpha), for
// node tests that feed real lossless fixtures to the pixel readers.
import { inflateSync } from 'node:zlib';

const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

export function pngPixels(buf) {
  let at = 8;
  let width = 0;
  let height = 0;
  let type = 0;
  let palette = null;
  let alpha = null;
  const idat = [];
  while (at + 8 <= buf.length) {
    const len = buf.readUInt32BE(at);
    const kind = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('only 8-bit, non-interlaced PNG');
      type = body[9];
    } else if (kind === 'PLTE') palette = body;
    else if (kind === 'tRNS') alpha = body;
    else if (kind === 'IDAT') idat.push(body);
    at += 12 + len;
  }
  const ch = CHANNELS[type];
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * ch;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const o = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= ch ? rows[o + x - ch] : 0;
      const b = y ? rows[o - stride + x] : 0;
      const c = x >= ch && y ? rows[o - stride + x - ch] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const pred =
        f === 0 ? 0 : f === 1 ? a : f === 2 ? b : f === 3 ? (a + b) >> 1 : pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      rows[o + x] = (src[x] + pred) & 255;
    }
  }
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, s = 0, o = 0; i < width * height; i++, s += ch, o += 4) {
    if (type === 3) {
      const k = rows[s];
      rgba[o] = palette[3 * k];
      rgba[o + 1] = palette[3 * k + 1];
      rgba[o + 2] = palette[3 * k + 2];
      rgba[o + 3] = alpha?.[k] ?? 255;
    } else if (type === 0 || type === 4) {
      rgba[o] = rgba[o + 1] = rgba[o + 2] = rows[s];
      rgba[o + 3] = type === 4 ? rows[s + 1] : 255;
    } else {
      rgba[o] = rows[s];
      rgba[o + 1] = rows[s + 1];
      rgba[o + 2] = rows[s + 2];
      rgba[o + 3] = type === 6 ? rows[s + 3] : 255;
    }
  }
  return { width, height, rgba };
}

// A row reader over a whole RGBA picture, as wmScan takes it.
export const rowsOf =
  ({ width, rgba }) =>
  (y, count) =>
    rgba.subarray(y * width * 4, (y + count) * width * 4);
