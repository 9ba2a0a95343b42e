// ISO boxes and the JUMBF tree (ISO/IEC 19566-5) that carries a C2PA manifest store.
// A box is a 32-bit big-endian length, a 4-character type and a payload (length 1: a
// 64-bit length follows; length 0: the box runs to the end of its range). A "jumb"
// superbox holds a description box ("jumd": content type, toggles, optional label) and
// content boxes ("cbor", "json", embedded files "bfdb" + "bidb"); superboxes nest.
// Offsets count from the start of the run; payloads are views, never copies.
import { latin1, utf8 } from '../evidence/bytes.js';
import { cborParse } from './cbor.js';

const MAX_BOXES = 5000; // per level
const MAX_TREE_DEPTH = 6; // superboxes followed below the top node
const LABEL_PRESENT = 0x02;
const TWO_32 = 4294967296;

const u32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;

// Box entries {type, o, s, e} between two offsets; stops quietly at the first bad box.
export function boxList(bytes, start, end) {
  const out = [];
  const stop = Math.min(end, bytes.length);
  let at = Math.max(0, start);
  while (stop - at >= 8 && out.length < MAX_BOXES) {
    let size = u32(bytes, at);
    let header = 8;
    if (size === 1) {
      if (stop - at < 16) break;
      size = u32(bytes, at + 8) * TWO_32 + u32(bytes, at + 12);
      header = 16;
    } else if (size === 0) size = stop - at;
    if (size < header || at + size > stop) break;
    out.push({ type: latin1(bytes, at + 4, at + 8), o: at, s: at + header, e: at + size });
    at += size;
  }
  return out;
}

// Latin-1 text from `from` up to the first zero byte or `to`.
function zeroEnded(bytes, from, to) {
  let end = from;
  while (end < to && bytes[end] !== 0) end++;
  return latin1(bytes, from, end);
}

// The JUMBF node of a superbox entry: {label, children, data, file, mime, o, s, e}.
export function jumbNode(bytes, box, depth = 0) {
  const node = { label: '', children: [], data: [], o: box.o, s: box.s, e: box.e };
  for (const c of boxList(bytes, box.s, box.e)) {
    if (c.type === 'jumd') {
      if (c.e - c.s >= 17 && bytes[c.s + 16] & LABEL_PRESENT) node.label = zeroEnded(bytes, c.s + 17, c.e);
    } else if (c.type === 'jumb') {
      if (depth < MAX_TREE_DEPTH) node.children.push(jumbNode(bytes, c, depth + 1));
    } else if (c.type === 'cbor' || c.type === 'json') {
      node.data.push({ type: c.type, bytes: bytes.subarray(c.s, c.e) });
    } else if (c.type === 'bidb') {
      node.file = bytes.subarray(c.s, c.e);
    } else if (c.type === 'bfdb') {
      if (c.e - c.s > 1) node.mime = zeroEnded(bytes, c.s + 1, c.e);
    }
  }
  return node;
}

// The decoded content of a data entry, or null when it does not decode.
export function decodeBox(entry) {
  try {
    if (entry.type === 'json') return JSON.parse(utf8(entry.bytes));
    return cborParse(entry.bytes).item();
  } catch {
    return null; // undecodable content is simply absent from the summary
  }
}
