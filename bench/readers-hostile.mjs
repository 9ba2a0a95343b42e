// Figures for the readers on hostile files that stay within every count bound of the walks
// but aim at their cost: a WebP whose EXIF chunk points hundreds of entries at one long text,
// a PNG made of one-line XMP chunks, a HEIF full of near-misses of the JUMBF search and a
// JPEG whose XMP packets open thousands of property elements that never close.
//
//   node bench/readers-hostile.mjs [--runs 3]
//
// Prints the median time of readProvenance (and of provenanceSignals on its record) per file.
import { readProvenance } from '../page/evidence/containers.js';
import { provenanceSignals } from '../page/evidence/signals.js';
import { median } from './stats.mjs';

const i = process.argv.indexOf('--runs');
const RUNS = i > 0 ? Number(process.argv[i + 1]) : 3;
const MIB = 1048576;
const ascii = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));

// RIFF/WebP with one EXIF chunk: IFD0 and two Exif sub-directories of 200 ASCII entries each,
// all pointing at the same 32 MiB text without a NUL.
function webpLongExifText() {
  const textAt = 8 + 3 * (2 + 12 * 200 + 4);
  const tiff = new Uint8Array(textAt + 32 * MIB).fill(0x41);
  const dv = new DataView(tiff.buffer);
  tiff.set([0x49, 0x49, 42, 0]);
  dv.setUint32(4, 8, true);
  for (let d = 0; d < 3; d++) {
    const at = 8 + d * (2 + 12 * 200 + 4);
    dv.setUint16(at, 200, true);
    for (let k = 0; k < 200; k++) {
      const e = at + 2 + 12 * k;
      const pointer = k === 199 && d < 2;
      dv.setUint16(e, pointer ? 34665 : 1000 + k, true);
      dv.setUint16(e + 2, pointer ? 4 : 2, true);
      dv.setUint32(e + 4, pointer ? 1 : tiff.length - textAt, true);
      dv.setUint32(e + 8, pointer ? at + 2 + 12 * 200 + 4 : textAt, true);
    }
  }
  const file = new Uint8Array(20 + tiff.length);
  const fv = new DataView(file.buffer);
  file.set(ascii('RIFF'));
  fv.setUint32(4, file.length - 8, true);
  file.set(ascii('WEBPEXIF'), 8);
  fv.setUint32(16, tiff.length, true);
  file.set(tiff, 20);
  return file;
}

// PNG of 199000 iTXt chunks, each a one-line XMP packet.
function pngManyXmp() {
  const data = ascii('XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta xmp:CreatorTool="a"/>');
  const chunk = new Uint8Array(12 + data.length);
  new DataView(chunk.buffer).setUint32(0, data.length);
  chunk.set(ascii('iTXt'), 4);
  chunk.set(data, 8);
  const n = 199000;
  const file = new Uint8Array(8 + n * chunk.length);
  file.set([137, 80, 78, 71, 13, 10, 26, 10]);
  for (let k = 0; k < n; k++) file.set(chunk, 8 + k * chunk.length);
  return file;
}

// JPEG of 700 XMP segments (64 KiB each, about 44 MiB), each full of property elements that
// never close.
function jpegUnclosedXmp() {
  const sig = ascii('http://ns.adobe.com/xap/1.0/\0');
  const unit = ascii('<a:DigitalSourceType>');
  const seg = new Uint8Array(65535 + 2);
  seg.set([0xff, 0xe1, 0xff, 0xff]);
  seg.set(sig, 4);
  for (let at = 4 + sig.length; at + unit.length <= seg.length; at += unit.length) seg.set(unit, at);
  const n = 700;
  const file = new Uint8Array(4 + n * seg.length);
  file.set([0xff, 0xd8]);
  for (let k = 0; k < n; k++) file.set(seg, 2 + k * seg.length);
  file.set([0xff, 0xd9], file.length - 2);
  return file;
}

// 32 MiB HEIF repeating "jumbjumd": a candidate superbox every 8 bytes, none valid.
function heifJumbfMisses() {
  const file = new Uint8Array(32 * MIB);
  const unit = ascii('jumbjumd');
  for (let at = 16; at + 8 <= file.length; at += 8) file.set(unit, at);
  file.set([0, 0, 0, 16, ...ascii('ftypheic'), 0, 0, 0, 0]);
  return file;
}

for (const [name, make] of [
  ['WebP, 600 EXIF entries on one 32 MiB text', webpLongExifText],
  ['PNG, 199000 one-line XMP chunks', pngManyXmp],
  ['HEIF 32 MiB of JUMBF near-misses', heifJumbfMisses],
  ['JPEG, 700 XMP segments of unclosed elements', jpegUnclosedXmp],
]) {
  const bytes = make();
  const read = [];
  const signals = [];
  for (let r = 0; r < RUNS; r++) {
    let t = performance.now();
    const rec = await readProvenance(bytes, null);
    read.push(performance.now() - t);
    t = performance.now();
    provenanceSignals(rec);
    signals.push(performance.now() - t);
  }
  const mb = (bytes.length / MIB).toFixed(1);
  console.log(
    `${name} (${mb} MiB): readProvenance ${median(read).toFixed(0)} ms, provenanceSignals ${median(signals).toFixed(0)} ms (median of ${RUNS})`,
  );
}
