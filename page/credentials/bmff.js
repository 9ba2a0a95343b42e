// The BMFF hash (c2pa.hash.bmff.v2 and .v3) of an MP4, MOV or HEIF file: every byte of
// the file goes into the hash except the boxes (or parts of boxes) that an exclusion
// names by its path, each top-level box preceded by its file offset (8 bytes, big-endian)
// so that no box can move. Boxes are walked from the file in small reads; only the
// boxes on an exclusion's path are opened. The hash is read from the file in pieces.
import { isBytes, isDict } from './cbor.js';
import { sameBytes } from './crypto.js';
import { partsDigest } from './digest.js';

const MAX_BOXES = 20000; // boxes looked at, all levels together
const MAX_PATH = 12; // nodes of one exclusion path
const MAX_MATCH_BYTES = 4096; // bytes read to test an exclusion's data conditions
const C2PA_UUID = [0xd8, 0xfe, 0xc3, 0xd6, 0x1b, 0x0e, 0x48, 0x3c, 0x92, 0x97, 0x58, 0x28, 0x87, 0x7e, 0xc4, 0x81];
const TWO_32 = 4294967296;

// What a signer may leave out. Whole boxes: the credentials' own box, the brand list and
// the random-access index (always excluded), padding. Parts of a box (past its FullBox
// header): the boxes that hold file offsets, which change when the credentials are put
// in. Leaving out anything else would leave picture or sound unbound.
const WHOLE_OK = new Set(['ftyp', 'mfra', 'tfra', 'free', 'skip']);
const OFFSETS_OK = new Set(['stco', 'co64', 'iloc', 'tfhd', 'trun', 'saio', 'sidx', 'tfra']);
const FULLBOX_HEADER = 12;

const u32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const isCount = (v) => Number.isSafeInteger(v) && v >= 0;
const absent = (v) => v === undefined || v === null;
const latin = (b, from, to) => String.fromCharCode(...b.subarray(from, to));

// "/moov/trak[2]/mdia" → [{type: 'moov'}, {type: 'trak', index: 2}, {type: 'mdia'}]; null when
// it is not a full path of four-character codes with optional positive indexes.
export function parseXpath(text) {
  if (typeof text !== 'string' || text[0] !== '/') return null;
  const nodes = [];
  for (const part of text.slice(1).split('/')) {
    const m = /^([\x20-\x7e]{4})(?:\[([1-9]\d{0,8})\])?$/.exec(part);
    if (!m || nodes.length >= MAX_PATH) return null;
    nodes.push(m[2] ? { type: m[1], index: Number(m[2]) } : { type: m[1] });
  }
  return nodes;
}

const listOf = (v, each) => {
  if (absent(v)) return [];
  if (!Array.isArray(v) || !v.length) return null;
  const out = v.map(each);
  return out.includes(null) ? null : out;
};

// One exclusion entry, or null when any field present has the wrong shape.
export function exclusionOf(x) {
  if (!isDict(x)) return null;
  const nodes = parseXpath(x.xpath);
  if (!nodes) return null;
  const data = listOf(x.data, (d) => (isDict(d) && isCount(d.offset) && isBytes(d.value) && d.value.length ? d : null));
  const subset = listOf(x.subset, (s) => (isDict(s) && isCount(s.offset) && isCount(s.length) ? s : null));
  if (!data || !subset) return null;
  if (!absent(x.length) && !isCount(x.length)) return null;
  if (!absent(x.version) && !(isCount(x.version) && x.version < 256)) return null;
  if (!absent(x.flags) && !(isBytes(x.flags) && x.flags.length === 3)) return null;
  if (!absent(x.exact) && typeof x.exact !== 'boolean') return null;
  for (let k = 1; k < subset.length; k++) {
    if (subset[k].offset < subset[k - 1].offset + subset[k - 1].length) return null; // out of order or overlapping
  }
  return {
    nodes,
    length: absent(x.length) ? null : x.length,
    version: absent(x.version) ? null : x.version,
    flags: absent(x.flags) ? null : x.flags,
    exact: x.exact !== false,
    data,
    subset,
  };
}

const isC2paUuid = (x) =>
  x.data.some((d) => d.offset === 8 && d.value.length === 16 && d.value.every((b, k) => b === C2PA_UUID[k]));

// Box header at `at` within [at, end): {type, o, s, e} or null when it does not fit.
async function boxAt(read, at, end) {
  if (end - at < 8) return null;
  const head = await read(at, Math.min(16, end - at));
  if (!head || head.length < 8) return null;
  let size = u32(head, 0);
  let header = 8;
  if (size === 1) {
    if (head.length < 16) return null;
    size = u32(head, 8) * TWO_32 + u32(head, 12);
    header = 16;
  } else if (size === 0) size = end - at;
  if (size < header || at + size > end) return null;
  return { type: latin(head, 4, 8), o: at, s: at + header, e: at + size };
}

// Whether a box meets the entry's length, version, flags and data conditions.
async function meets(read, box, x) {
  if (x.length !== null && box.e - box.o !== x.length) return false;
  const need = Math.max(
    x.version !== null || x.flags ? box.s - box.o + 4 : 0,
    ...x.data.map((d) => d.offset + d.value.length),
  );
  if (need > box.e - box.o || need > MAX_MATCH_BYTES) return false;
  const bytes = need ? await read(box.o, need) : new Uint8Array(0);
  if (bytes.length < need) return false;
  const vf = box.s - box.o;
  if (x.version !== null && bytes[vf] !== x.version) return false;
  if (x.flags) {
    const flags = bytes.subarray(vf + 1, vf + 4);
    const ok = x.exact
      ? flags.every((b, k) => b === x.flags[k])
      : flags.every((b, k) => (b & x.flags[k]) === x.flags[k]);
    if (!ok) return false;
  }
  return x.data.every((d) => d.value.every((b, k) => bytes[d.offset + k] === b));
}

// The ranges an entry removes from a matched box: the whole box, or its subsets (a
// zero length runs to the box's end; bytes past the end are never hashed).
function removed(box, x) {
  if (!x.subset.length) return [[box.o, box.e]];
  return x.subset
    .map((s) => [box.o + s.offset, s.length ? Math.min(box.e, box.o + s.offset + s.length) : box.e])
    .filter(([a, b]) => a < b);
}

// Whether a matched box may be left out (in whole or in part) as the entry does.
function allowed(box, x, carrier) {
  if (box.type === 'mdat') return carrier.merkle && x.subset.length > 0; // its pieces have their own hashes
  if (!x.subset.length) {
    if (box.type === 'uuid') return isC2paUuid(x) && box.depth === 0;
    return WHOLE_OK.has(box.type);
  }
  return OFFSETS_OK.has(box.type) && x.subset.every((s) => s.offset >= FULLBOX_HEADER);
}

// The top-level boxes and the excluded ranges of the file; throws "exclusions" when an
// exclusion leaves out more than it may, "structure" when the boxes do not fill the file
// (bytes outside any box cannot be accounted for: the file is not the one signed).
async function walk(read, size, entries, carrier) {
  const state = { boxes: 0, excluded: [], carrierExcluded: false };
  const roots = [];
  async function level(start, end, depth, live) {
    const counts = new Map();
    let at = start;
    while (at < end) {
      if (++state.boxes > MAX_BOXES) throw new Error('structure');
      const box = await boxAt(read, at, end);
      if (!box) {
        if (depth === 0) throw new Error('structure');
        return; // inside a box, trailing bytes are its own data
      }
      box.depth = depth;
      if (depth === 0) roots.push(box);
      const index = (counts.get(box.type) ?? 0) + 1;
      counts.set(box.type, index);
      const here = live.filter((x) => x.nodes[depth].type === box.type && (x.nodes[depth].index ?? index) === index);
      const inner = [];
      for (const x of here) {
        if (x.nodes.length > depth + 1) {
          inner.push(x);
          continue;
        }
        if (!(await meets(read, box, x))) continue;
        if (!allowed(box, x, carrier)) throw new Error('exclusions');
        if (depth === 0 && box.o === carrier.o && box.e === carrier.e && !x.subset.length) state.carrierExcluded = true;
        state.excluded.push(...removed(box, x));
      }
      if (inner.length) {
        // A HEIF "meta" is a FullBox: its children follow four bytes of version and flags.
        let s = box.s;
        if (box.type === 'meta') {
          const vf = await read(box.s, 4);
          if (vf.length === 4 && u32(vf, 0) === 0) s += 4;
        }
        await level(s, box.e, depth + 1, inner);
      }
      at = box.e;
    }
  }
  await level(0, size, 0, entries);
  return { roots, excluded: merge(state.excluded), carrierExcluded: state.carrierExcluded };
}

function merge(ranges) {
  const out = [];
  for (const [a, b] of ranges.sort((x, y) => x[0] - y[0])) {
    const last = out[out.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

const offsetBytes = (o) => {
  const b = new Uint8Array(8);
  const v = new DataView(b.buffer);
  v.setUint32(0, Math.floor(o / TWO_32));
  v.setUint32(4, o >>> 0);
  return b;
};

// What goes into the hash, in order: for each top-level box not left out whole, its
// offset then its bytes minus the excluded ranges.
function hashedParts(roots, excluded) {
  const parts = [];
  let k = 0;
  for (const box of roots) {
    while (k < excluded.length && excluded[k][1] <= box.o) k++;
    const pieces = [];
    let cursor = box.o;
    for (let j = k; j < excluded.length && excluded[j][0] < box.e; j++) {
      const [a, b] = excluded[j];
      if (a > cursor) pieces.push([cursor, a]);
      cursor = Math.max(cursor, b);
    }
    if (cursor < box.e) pieces.push([cursor, box.e]);
    const whole = excluded.some(([a, b]) => a <= box.o && b >= box.e);
    if (whole) continue;
    parts.push(offsetBytes(box.o), ...pieces);
  }
  return parts;
}

// [bind, bindWhy] of a BMFF hash assertion v over the file. carrier: the file range of
// the box that carries the verified store.
export async function bmffBinding(subtle, v, alg, source, carrierRanges) {
  // A Merkle list, when the field is there, holds at least one tree: an empty one is a
  // malformed assertion (and readers differ on whether it drops the offsets).
  if (!absent(v.merkle) && !(Array.isArray(v.merkle) && v.merkle.length)) return ['bad', ''];
  const merkle = !absent(v.merkle);
  const [o, e] = carrierRanges.length === 1 ? carrierRanges[0] : [-1, -1];
  const carrier = { o, e, merkle };
  if (!Array.isArray(v.exclusions) || !v.exclusions.length) return ['bad', 'exclusions'];
  const entries = v.exclusions.map(exclusionOf);
  if (entries.includes(null)) return ['bad', 'exclusions'];
  if (!isBytes(v.hash) && !merkle) return ['bad', 'exclusions'];
  let found;
  try {
    found = await walk(source.read, source.size, entries, carrier);
  } catch (e) {
    if (e?.message === 'exclusions') return ['bad', 'exclusions'];
    if (e?.message === 'structure') return ['bad', ''];
    throw e;
  }
  // The box that carries these credentials must be what is left out, and nothing near it.
  if (!found.carrierExcluded) return ['bad', 'exclusions'];
  if (isBytes(v.hash)) {
    const digest = await partsDigest(subtle, alg, source, hashedParts(found.roots, found.excluded));
    if (!digest) return ['unchecked', 'partial'];
    if (!sameBytes(digest, v.hash)) return ['bad', ''];
  }
  // Pieces of the media data checked through Merkle trees are not re-computed here.
  return merkle ? ['unchecked', 'merkle'] : ['ok', ''];
}
