// Container readers: JPEG segments, PNG chunks, WebP (RIFF) chunks, HEIF files searched as
// bytes, and the top-level boxes of MP4/QuickTime videos. Each fills a provenance record
// with EXIF blocks, XMP packets, embedded texts and candidate C2PA manifest stores (JUMBF).
// Every walk has a budget and stops at the first structure that runs past the end; an
// exception is kept in the record's `error`, never thrown to the caller.
import { latin1, utf8, concatBytes, hexOf, bytesAt } from './bytes.js';
import { looksHeif } from '../base/format.js';

export { looksHeif };
import { exifFromBlock } from './exif.js';
import { xmpFacts } from './xmp.js';

const JPEG_MAX_STEPS = 5000;
const PNG_MAX_CHUNKS = 200000;
const PNG_TEXT_BYTES = 4194304; // bytes of a text chunk's data used
const PNG_MAX_INFLATIONS = 64; // zTXt and compressed iTXt together, per file
const INFLATE_MAX_BYTES = 4194304;
const WEBP_MAX_CHUNKS = 5000;
const HEIF_SEARCH_BYTES = 33554432;
const HEIF_EXIF_BYTES = 262144;
const HEIF_XMP_SPAN = 1048576;
const VIDEO_MAX_BOXES = 2000;
const VIDEO_UUID_MAX_BYTES = 8388608;
const VIDEO_XMP_BYTES = 262144;
const VIDEO_JUMBF_SPAN = 512;

const C2PA_UUID = 'd8fec3d61b0e483c92975828877ec481';
const XMP_UUID = 'be7acfcb97a942e89c71999491e3afac';
const XMP_SIGNATURE = 'http://ns.adobe.com/xap/1.0/\0'; // APP1 main packet; extended XMP differs
const VIDEO_FIRST_BOXES = ['ftyp', 'moov', 'mdat', 'wide', 'free', 'skip', 'pnot', 'junk'];

export const HEIF_BRANDS = ['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis', 'hevm', 'hevs', 'mif1', 'msf1'];

const u16be = (b, i) => (b[i] << 8) | b[i + 1];
const u32be = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const u32le = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0;
const startsWith = (b, at, s) => {
  if (at + s.length > b.length) return false;
  for (let k = 0; k < s.length; k++) if (b[at + k] !== s.charCodeAt(k)) return false;
  return true;
};
const messageOf = (e) => String((e && e.message) || e);
const pattern = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const EXIF_PREFIX = pattern('Exif\0\0');
const JUMB = pattern('jumb');
const XMP_OPEN = pattern('<x:xmpmeta');
const XMP_CLOSE = pattern('</x:xmpmeta>');

export function emptyProv(format) {
  return {
    format,
    exif: null,
    xmp: [],
    xmpFacts: [],
    texts: [],
    jumbf: [],
    jumbfAt: [],
    exifBlocks: [],
    dqt: null,
    quality: null,
    c2pa: null,
  };
}

const emptyFacts = () => ({ sourceTypes: [], tools: [], aiSystems: [], aiPrompts: [] });

// Merges the EXIF blocks (later tags win), reads the XMP facts and, when there are
// manifest stores, the Content Credentials summary through credentials.analyzeC2pa
// (none without it).
export function finishProv(rec, credentials = {}) {
  let exif = null;
  for (const block of rec.exifBlocks) {
    const tags = exifFromBlock(block);
    if (tags) exif = Object.assign(exif || {}, tags);
  }
  rec.exif = exif;
  rec.xmpFacts = rec.xmp.map((text) => {
    try {
      return xmpFacts(text);
    } catch {
      return emptyFacts();
    }
  });
  rec.c2pa = null;
  const analyze = credentials?.analyzeC2pa;
  if (rec.jumbf.length && analyze) {
    try {
      rec.c2pa = analyze(rec.jumbf) || null;
    } catch (e) {
      console.warn('analyzeC2pa', e);
      rec.c2pa = null;
    }
  }
  return rec;
}

// Format from the first bytes, never from the name: a ".heic" that is a JPEG is common.
// credentials: { analyzeC2pa } for the Content Credentials summary (optional).
export async function readProvenance(bytes, inflate, credentials) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let rec;
  if (b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) rec = emptyProv('jpeg');
  else if (b.length > 8 && b[0] === 137 && startsWith(b, 1, 'PNG')) rec = emptyProv('png');
  else if (b.length > 12 && startsWith(b, 0, 'RIFF') && startsWith(b, 8, 'WEBP')) rec = emptyProv('webp');
  else if (isHeifBytes(b)) rec = emptyProv('heif');
  else rec = emptyProv('autre');
  try {
    if (rec.format === 'jpeg') readJpeg(b, rec);
    else if (rec.format === 'png') await readPng(b, rec, inflate);
    else if (rec.format === 'webp') readWebp(b, rec);
    else if (rec.format === 'heif') readHeif(b, rec);
  } catch (e) {
    rec.error = messageOf(e);
  }
  return finishProv(rec, credentials);
}

// ---- JPEG: FF-prefixed markers, 16-bit big-endian segment lengths, stop at the scan.

function readDqt(payload, rec) {
  let at = 0;
  while (at < payload.length && rec.dqt === null) {
    const precision = payload[at] >> 4;
    const id = payload[at] & 15;
    const size = precision ? 128 : 64;
    if (at + 1 + size > payload.length) return;
    if (precision === 0 && id === 0) rec.dqt = Array.from(payload.subarray(at + 1, at + 65));
    at += 1 + size;
  }
}

// JPEG XT boxes split over APP11 segments: fragments grouped by box instance, joined in
// sequence order; continuation fragments repeat the box header, which is dropped. Each
// box comes with the file ranges of its segments (marker to segment end), which are the
// bytes its hard binding may leave out.
function joinApp11(groups) {
  const boxes = [];
  for (const frags of groups.values()) {
    frags.sort((a, b) => a.seq - b.seq);
    const first = frags[0].data;
    if (first.length < 8) continue;
    const header = u32be(first, 0) === 1 ? 16 : 8;
    boxes.push({
      bytes: concatBytes([first, ...frags.slice(1).map((f) => f.data.subarray(header))]),
      at: frags.map((f) => f.span).sort((a, b) => a[0] - b[0]),
    });
  }
  return boxes;
}

// A candidate store and the file ranges of the structures that carry it.
function addJumbf(rec, bytes, at) {
  rec.jumbf.push(bytes);
  rec.jumbfAt.push(at);
}

export function readJpeg(b, rec) {
  const groups = new Map();
  const n = b.length;
  let i = 2;
  try {
    for (let steps = 0; i < n && steps < JPEG_MAX_STEPS; steps++) {
      if (b[i] !== 0xff) {
        i++;
        continue;
      } // re-synchronise on the next FF
      if (i + 1 >= n) break;
      const m = b[i + 1];
      if (m === 0xff) {
        i++;
        continue;
      } // fill byte
      if (m === 0x00 || m === 0x01 || (m >= 0xd0 && m <= 0xd8)) {
        i += 2;
        continue;
      }
      if (m === 0xd9 || m === 0xda) break;
      if (i + 4 > n) break;
      const len = u16be(b, i + 2);
      if (len < 2) break;
      const payload = b.subarray(i + 4, Math.min(i + 2 + len, n));
      if (m === 0xe1) {
        if (payload.length > 6 && startsWith(payload, 0, 'Exif\0\0')) rec.exifBlocks.push(payload.subarray(6));
        else if (payload.length > 29 && startsWith(payload, 0, XMP_SIGNATURE)) rec.xmp.push(utf8(payload.subarray(29)));
      } else if (m === 0xeb && payload.length >= 16 && payload[0] === 0x4a && payload[1] === 0x50) {
        const instance = u16be(payload, 2);
        if (!groups.has(instance)) groups.set(instance, []);
        groups.get(instance).push({ seq: u32be(payload, 4), data: payload.subarray(8), span: [i, i + 2 + len] });
      } else if (m === 0xfe && payload.length) {
        rec.texts.push({ k: 'Commentaire JPEG', v: utf8(payload) });
      } else if (m === 0xdb && rec.dqt === null) {
        readDqt(payload, rec);
      }
      i += 2 + len;
    }
  } finally {
    for (const box of joinApp11(groups)) addJumbf(rec, box.bytes, box.at);
    if (rec.dqt) rec.quality = estimateJpegQuality(rec.dqt);
  }
  return rec;
}

// ITU-T T.81 Annex K, Table K.1 (luminance), natural order.
const ANNEX_K_LUMA = [
  16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51,
  87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101,
  72, 92, 95, 98, 112, 100, 103, 99,
];
// Natural index of the k-th stored (zigzag) entry.
const ZIGZAG = [
  0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47,
  55, 62, 63,
];
const QUALITY_MAX_ERROR = 64;

// Quality 1..100 whose scaled standard table is nearest (lowest on ties), or null when
// even the nearest is off by more than 64 in total: a custom encoder's table.
export function estimateJpegQuality(table) {
  if (!table || table.length !== 64) return null;
  const natural = new Array(64);
  for (let k = 0; k < 64; k++) natural[ZIGZAG[k]] = table[k];
  let best = null;
  let bestErr = Infinity;
  for (let q = 1; q <= 100; q++) {
    const scale = q < 50 ? Math.floor(5000 / q) : 200 - 2 * q;
    let err = 0;
    for (let j = 0; j < 64; j++) {
      const ref = Math.min(255, Math.max(1, Math.floor((ANNEX_K_LUMA[j] * scale + 50) / 100)));
      err += Math.abs(natural[j] - ref);
    }
    if (err < bestErr) {
      bestErr = err;
      best = q;
    }
  }
  return bestErr <= QUALITY_MAX_ERROR ? best : null;
}

// ---- PNG: length, type, data, CRC (not checked).

async function inflateOnce(state, inflate, bytes) {
  if (state.inflations >= PNG_MAX_INFLATIONS) return null;
  state.inflations++;
  return safeInflate(inflate, bytes);
}

export async function readPng(b, rec, inflate) {
  const state = { inflations: 0 };
  const n = b.length;
  let i = 8;
  for (let chunks = 0; i + 12 <= n && chunks < PNG_MAX_CHUNKS; chunks++) {
    const len = u32be(b, i);
    const type = latin1(b, i + 4, i + 8);
    if (i + 8 + len > n) break;
    const data = b.subarray(i + 8, i + 8 + len);
    i += 12 + len;
    if (type === 'IEND') break;
    if (type === 'eXIf') {
      rec.exifBlocks.push(data);
      continue;
    }
    if (type === 'caBX') {
      addJumbf(rec, data, [[i - 12 - len, i]]);
      continue;
    }
    if (type !== 'tEXt' && type !== 'zTXt' && type !== 'iTXt') continue;
    const d = data.subarray(0, PNG_TEXT_BYTES);
    const nul = d.indexOf(0);
    if (nul <= 0) continue;
    const k = latin1(d, 0, nul);
    if (type === 'tEXt') {
      rec.texts.push({ k, v: latin1(d, nul + 1) });
    } else if (type === 'zTXt') {
      if (d[nul + 1] !== 0) continue;
      const out = await inflateOnce(state, inflate, d.subarray(nul + 2));
      if (out) rec.texts.push({ k, v: latin1(out) });
    } else {
      if (d.length - nul < 3) continue;
      const compressed = d[nul + 1] === 1;
      const langEnd = d.indexOf(0, nul + 3);
      const keyEnd = langEnd < 0 ? -1 : d.indexOf(0, langEnd + 1);
      if (keyEnd < 0) continue;
      let body = d.subarray(keyEnd + 1);
      if (compressed) {
        body = await inflateOnce(state, inflate, body);
        if (!body) continue;
      }
      const v = utf8(body);
      if (k === 'XML:com.adobe.xmp') rec.xmp.push(v);
      else rec.texts.push({ k, v });
    }
  }
  return rec;
}

// ---- WebP: RIFF chunks, 32-bit little-endian sizes, odd sizes padded by one byte.

export function readWebp(b, rec) {
  const n = b.length;
  let i = 12;
  for (let chunks = 0; i + 8 <= n && chunks < WEBP_MAX_CHUNKS; chunks++) {
    const type = latin1(b, i, i + 4);
    const size = u32le(b, i + 4);
    if (i + 8 + size > n) break;
    const data = b.subarray(i + 8, i + 8 + size);
    if (type === 'EXIF') rec.exifBlocks.push(data);
    else if (type === 'XMP ') rec.xmp.push(utf8(data));
    else if (type === 'C2PA') addJumbf(rec, data, [[i, Math.min(n, i + 8 + size + (size & 1))]]);
    i += 8 + size + (size & 1);
  }
  return rec;
}

// ---- HEIF: searched as bytes (item locations vary too much between writers to walk).

const TIFF_BE = [0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08];
const TIFF_LE = [0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00];

function heifExifStart(b, end) {
  for (let at = bytesAt(b, 0, end, EXIF_PREFIX); at !== -1; at = bytesAt(b, at + 1, end, EXIF_PREFIX)) {
    if (at + 8 <= end && (startsWith(b, at + 6, 'MM') || startsWith(b, at + 6, 'II'))) return at + 6;
  }
  const be = bytesAt(b, 0, end, TIFF_BE);
  return be !== -1 ? be : bytesAt(b, 0, end, TIFF_LE);
}

export function readHeif(b, rec) {
  const end = Math.min(b.length, HEIF_SEARCH_BYTES);
  const exifAt = heifExifStart(b, end);
  if (exifAt !== -1) rec.exifBlocks.push(b.subarray(exifAt, Math.min(exifAt + HEIF_EXIF_BYTES, b.length)));
  const open = bytesAt(b, 0, end, XMP_OPEN);
  if (open !== -1) {
    const close = bytesAt(b, open, Math.min(end, open + HEIF_XMP_SPAN), XMP_CLOSE);
    if (close !== -1) rec.xmp.push(utf8(b.subarray(open, close + 12)));
  }
  const jumbf = findJumbf(b, 0, end);
  if (jumbf) addJumbf(rec, jumbf, carrierBox(b, jumbf.byteOffset - b.byteOffset));
  return rec;
}

const HEIF_MAX_BOXES = 2000;

// The file range of the top-level C2PA "uuid" box that holds the byte at `at`; none when
// the store sits anywhere else (inside the media data, say), where no exclusion may reach.
function carrierBox(b, at) {
  let o = 0;
  for (let k = 0; k < HEIF_MAX_BOXES && o + 8 <= b.length; k++) {
    let size = u32be(b, o);
    let header = 8;
    if (size === 1 && o + 16 <= b.length) [size, header] = [u32be(b, o + 8) * 4294967296 + u32be(b, o + 12), 16];
    else if (size === 0) size = b.length - o;
    if (size < header) break;
    if (at >= o && at < o + size) {
      const isC2pa = startsWith(b, o + 4, 'uuid') && hexOf(b, o + header, 16) === C2PA_UUID;
      return isC2pa ? [[o, o + size]] : [];
    }
    o += size;
  }
  return [];
}

export function isHeifBytes(b) {
  return !!b && b.length >= 12 && startsWith(b, 4, 'ftyp') && HEIF_BRANDS.includes(latin1(b, 8, 12));
}

// First JUMBF superbox ("jumb" whose first child is a "jumd" description box) beginning
// within [start, start + span); it runs to its declared end, or to the end of the bytes
// when the size is unusable.
export function findJumbf(b, start, span) {
  const last = Math.min(start + span - 1, b.length - 16);
  for (let at = bytesAt(b, start + 4, last + 8, JUMB); at !== -1; at = bytesAt(b, at + 1, last + 8, JUMB)) {
    const p = at - 4;
    if (!startsWith(b, p + 12, 'jumd')) continue;
    const size = u32be(b, p);
    return size >= 16 && p + size <= b.length ? b.subarray(p, p + size) : b.subarray(p);
  }
  return null;
}

// ---- ISO-BMFF video: top-level boxes only, read by ranges so the file is never loaded.

async function readUuidBox(read, at, size, header, rec) {
  const box = await read(at, size);
  const idAt = header;
  const id = hexOf(box, idAt, 16);
  const after = idAt + 16;
  if (id === C2PA_UUID) {
    const jumbf = findJumbf(box, after, VIDEO_JUMBF_SPAN);
    if (jumbf) addJumbf(rec, jumbf, [[at, at + size]]);
  } else if (id === XMP_UUID) {
    rec.xmp.push(utf8(box.subarray(after, Math.min(box.length, after + VIDEO_XMP_BYTES))));
  }
}

// Provenance of an MP4/QuickTime file read through read(offset, length); null when the
// file does not begin with a known top-level box or is under 8 bytes.
export async function readVideoProvenance(read, size, credentials) {
  if (!(size >= 8)) return null;
  let first;
  try {
    first = await read(0, 16);
  } catch {
    return null;
  }
  if (!first || first.length < 8 || !VIDEO_FIRST_BOXES.includes(latin1(first, 4, 8))) return null;
  const rec = emptyProv('mp4');
  try {
    let at = 0;
    for (let boxes = 0; at + 8 <= size && boxes < VIDEO_MAX_BOXES; boxes++) {
      const head = at === 0 ? first : await read(at, 16);
      if (!head || head.length < 8) break;
      let boxSize = u32be(head, 0);
      let header = 8;
      if (boxSize === 1) {
        if (head.length < 16) break;
        boxSize = u32be(head, 8) * 4294967296 + u32be(head, 12);
        header = 16;
      } else if (boxSize === 0) {
        boxSize = size - at;
      }
      if (boxSize < header) break;
      if (latin1(head, 4, 8) === 'uuid' && boxSize - header >= 32 && boxSize <= VIDEO_UUID_MAX_BYTES) {
        await readUuidBox(read, at, boxSize, header, rec);
      }
      at += boxSize;
    }
  } catch (e) {
    rec.error = messageOf(e);
  }
  return finishProv(rec, credentials);
}

// ---- zlib inflation through the browser's DecompressionStream, capped in output size.

export async function inflateZlib(bytes) {
  const ds = new DecompressionStream('deflate');
  const writer = ds.writable.getWriter();
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  const reader = ds.readable.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    total += value.length;
    if (total > INFLATE_MAX_BYTES) {
      reader.cancel().catch(() => {});
      break;
    }
  }
  return concatBytes(chunks);
}

// The inflater's result, or null when there is no inflater, it fails or gives nothing.
export async function safeInflate(inflate, bytes) {
  if (!inflate) return null;
  try {
    const out = await inflate(bytes);
    return out && out.length ? out : null;
  } catch {
    return null;
  }
}
