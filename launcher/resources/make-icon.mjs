// Draws the launcher's icon group and writes it as one .ico file:
//   node make-icon.mjs <out.ico>
// The mark is the page's (page/style/icon.mjs), drawn afresh at each size. Sizes below 256 are stored as
// 32-bit bitmaps, which every Windows version reads; 256 as PNG, as Windows expects.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { drawMark, pngImage, RING_RGB, DOT_RGB } from '../../page/style/icon.mjs';

export { drawMark, RING_RGB, DOT_RGB };
export const ICON_SIZES = [16, 24, 32, 48, 64, 256];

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
