// EXIF tag maps from TIFF structures (the body of an EXIF block: "II"/"MM" byte order
// mark, 42, offset of the first directory; directories of 12-byte entries).
// Only IFD0 and the Exif sub-directory are read: the thumbnail directory and GPS are not
// evidence here. A tag of ASCII type keeps its text, UserComment its decoded text, every
// other tag only `true` (present).
import { latin1 } from './bytes.js';

const MAX_ENTRIES = 200; // entries read per directory
const MAX_DEPTH = 2; // Exif sub-directory pointers followed
const EXIF_POINTER = 34665;
const USER_COMMENT = 37510;
const ASCII = 2;
const BYTE = 1;
const UNDEFINED = 7;
const SLICE = 8192; // units per String.fromCharCode call
// Bytes of text values decoded per TIFF structure. Hundreds of entries may point at the same
// long text (an EXIF chunk of a WebP or PNG can be the whole file), which would otherwise
// cost seconds to minutes; real values (generation settings included) stay far below.
const TEXT_BUDGET = 4194304;

class PastEnd extends Error {}

function viewOf(v) {
  if (v instanceof DataView) return v;
  return new DataView(v.buffer, v.byteOffset, v.byteLength);
}

function bytesOf(view, at, count) {
  if (at < 0 || count < 0 || at + count > view.byteLength) throw new PastEnd();
  return new Uint8Array(view.buffer, view.byteOffset + at, count);
}

// Non-zero UTF-16 units of one byte order, counting those above 767: a reading full of
// them is the wrong byte order.
function utf16(raw, little) {
  const units = new Uint16Array(raw.length >> 1);
  let n = 0;
  let high = 0;
  for (let i = 0; i + 1 < raw.length; i += 2) {
    const u = little ? raw[i] | (raw[i + 1] << 8) : (raw[i] << 8) | raw[i + 1];
    if (u === 0) continue;
    if (u > 767) high++;
    units[n++] = u;
  }
  let s = '';
  for (let i = 0; i < n; i += SLICE) s += String.fromCharCode.apply(null, units.subarray(i, Math.min(i + SLICE, n)));
  return { s, high };
}

// UserComment: 8-byte character-code prefix, then the text. "UNICODE" does not say the
// byte order, so both are tried and the one that reads as ordinary text wins.
function userComment(raw) {
  const prefix = String.fromCharCode(...raw.subarray(0, 7));
  const body = raw.subarray(8);
  if (prefix === 'UNICODE') {
    const be = utf16(body, false);
    const le = utf16(body, true);
    return (le.high < be.high ? le.s : be.s).trim();
  }
  let end = body.length;
  while (end > 0 && body[end - 1] === 0) end--;
  return new TextDecoder('utf-8').decode(body.subarray(0, end)).replace(/\0/g, '').trim();
}

// Tag map of the TIFF structure at `start` of a DataView or byte array. A read past the
// end stops the walk and keeps what was read.
export function parseTiff(view, start = 0) {
  const tags = {};
  try {
    const dv = viewOf(view);
    const little = dv.byteLength >= start + 2 && dv.getUint8(start) === 0x49 && dv.getUint8(start + 1) === 0x49;
    const u16 = (at) => {
      if (at < 0 || at + 2 > dv.byteLength) throw new PastEnd();
      return dv.getUint16(at, little);
    };
    const u32 = (at) => {
      if (at < 0 || at + 4 > dv.byteLength) throw new PastEnd();
      return dv.getUint32(at, little);
    };
    const seen = new Set();
    let budget = TEXT_BUDGET;
    const spend = (raw) => {
      const part = raw.subarray(0, budget);
      budget -= part.length;
      return part;
    };
    // Latin-1 up to the first NUL; only the text itself counts against the budget.
    const ascii = (raw) => {
      const part = raw.subarray(0, budget);
      const nul = part.indexOf(0);
      const end = nul < 0 ? part.length : nul;
      budget -= end;
      return latin1(part, 0, end).trim();
    };
    const walk = (offset, depth) => {
      if (seen.has(offset)) return;
      seen.add(offset);
      const dir = start + offset;
      const count = Math.min(u16(dir), MAX_ENTRIES);
      const subs = [];
      for (let i = 0; i < count; i++) {
        const e = dir + 2 + i * 12;
        const tag = u16(e);
        const type = u16(e + 2);
        const n = u32(e + 4);
        const valueAt = n <= 4 ? e + 8 : start + u32(e + 8);
        if (type === ASCII) {
          tags[tag] = ascii(bytesOf(dv, valueAt, n));
        } else if (tag === USER_COMMENT && (type === UNDEFINED || type === BYTE)) {
          const avail = Math.min(n, dv.byteLength - valueAt);
          tags[tag] = avail >= 9 ? userComment(spend(bytesOf(dv, valueAt, avail))) : true;
        } else {
          tags[tag] = true;
          if (tag === EXIF_POINTER && depth < MAX_DEPTH) subs.push(u32(e + 8));
        }
      }
      for (const sub of subs) walk(sub, depth + 1);
    };
    walk(u32(start + 4), 0);
  } catch {
    // PastEnd or a malformed value: the tags read so far stand
  }
  return tags;
}

// Tag map of one EXIF block, with or without its "Exif\0\0" prefix; null for a bad block.
export function exifFromBlock(bytes) {
  try {
    const start =
      bytes.length > 6 && bytes[0] === 0x45 && bytes[1] === 0x78 && bytes[2] === 0x69 && bytes[3] === 0x66 ? 6 : 0;
    if (bytes.length - start < 8) return null;
    const a = bytes[start];
    const b = bytes[start + 1];
    if (!((a === 0x49 && b === 0x49) || (a === 0x4d && b === 0x4d))) return null;
    // A first directory outside the block means nothing could be parsed: no tag map at all,
    // not an empty one (which would read as "camera data present").
    const dv = viewOf(bytes);
    if (start + dv.getUint32(start + 4, a === 0x49) + 2 > bytes.length) return null;
    return parseTiff(bytes, start);
  } catch {
    return null;
  }
}
