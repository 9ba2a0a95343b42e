// The hard binding of a claim to the file's bytes: the data hash (JPEG, PNG, WebP, HEIF)
// and the BMFF hash (MP4, MOV, HEIF), re-computed over the file read in pieces. A signer
// may leave out of the hash only the bytes that carry the credentials themselves: an
// exclusion wider than that (the EXIF block, the whole file) leaves bytes nobody signed,
// so the binding is bad, never "unchanged".
import { isBytes, isDict } from './cbor.js';
import { decodeBox } from './jumbf.js';
import { hashName, sameBytes } from './crypto.js';
import { rangesDigest } from './digest.js';
import { bmffBinding } from './bmff.js';

const DATA_HASH_RE = /^c2pa\.hash\.data(__\d+)?$/;
const BMFF_HASH_RE = /^c2pa\.hash\.bmff\.v[23](__\d+)?$/;
const OLD_BMFF_RE = /^c2pa\.hash\.bmff(__\d+)?$/; // the first BMFF hash, to be ignored

const isCount = (v) => Number.isSafeInteger(v) && v >= 0;

// The exclusions as sorted file ranges; null when one is not a {start, length} of whole
// non-negative numbers inside the file, or two overlap.
export function exclusionRanges(size, exclusions) {
  if (exclusions === undefined || exclusions === null) return [];
  if (!Array.isArray(exclusions)) return null;
  const ranges = [];
  for (const x of exclusions) {
    if (!isDict(x) || !isCount(x.start) || !isCount(x.length)) return null;
    ranges.push([x.start, x.start + x.length]);
  }
  ranges.sort((a, b) => a[0] - b[0]);
  for (let k = 0; k < ranges.length; k++) {
    if (ranges[k][1] > size || (k && ranges[k][0] < ranges[k - 1][1])) return null;
  }
  return ranges.filter(([a, b]) => b > a);
}

// Touching ranges joined: [[0, 5], [5, 9]] covers what [[0, 9]] covers.
function merged(ranges) {
  const out = [];
  for (const [a, b] of [...ranges].sort((x, y) => x[0] - y[0])) {
    const last = out[out.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

export const sameRanges = (x, y) => {
  const a = merged(x);
  const b = merged(y);
  return a.length === b.length && a.every(([s, e], k) => s === b[k][0] && e === b[k][1]);
};

// The ranges of the file kept by sorted exclusions, in order.
export function keptOf(size, excluded) {
  const kept = [];
  let cursor = 0;
  for (const [a, b] of excluded) {
    if (a > cursor) kept.push([cursor, a]);
    cursor = Math.max(cursor, b);
  }
  if (cursor < size) kept.push([cursor, size]);
  return kept;
}

// The ranges of the file kept by the exclusions, in order; null when two exclusions
// overlap, one runs past the end or is not made of whole numbers.
export function keptRanges(size, exclusions) {
  const excluded = exclusionRanges(size, exclusions);
  return excluded && keptOf(size, excluded);
}

async function dataBinding(subtle, v, alg, source, carrier) {
  const excluded = exclusionRanges(source.size, v.exclusions);
  if (!excluded || !sameRanges(excluded, carrier)) return ['bad', 'exclusions'];
  const digest = await rangesDigest(subtle, alg, source, keptOf(source.size, excluded));
  if (!digest) return ['unchecked', 'partial'];
  return [sameBytes(digest, v.hash) ? 'ok' : 'bad', ''];
}

// Sets check.bind and check.bindWhy. store: the active manifest's assertion store;
// dflt: the claim's hash name; source: the file (digest.js); carrier: the file ranges
// of the structures that carry the verified store.
export async function hardBinding(subtle, store, dflt, source, carrier, check) {
  const nodes = store?.children ?? [];
  const bindings = nodes.filter((n) => DATA_HASH_RE.test(n.label) || BMFF_HASH_RE.test(n.label));
  if (!bindings.length) {
    const other = nodes.some((n) => n.label.startsWith('c2pa.hash.') && !OLD_BMFF_RE.test(n.label));
    if (other) [check.bind, check.bindWhy] = ['unchecked', 'method'];
    return;
  }
  // One hard binding per claim: a second one is another claim's, or a forger's.
  if (bindings.length > 1) {
    [check.bind, check.bindWhy] = ['bad', 'exclusions'];
    return;
  }
  if (!source?.read) {
    [check.bind, check.bindWhy] = ['unchecked', 'partial'];
    return;
  }
  const node = bindings[0];
  const v = node.data[0] ? decodeBox(node.data[0]) : null;
  const alg = isDict(v) ? (v.alg != null ? hashName(v.alg) : dflt) : null;
  if (!isDict(v) || !alg) {
    check.bind = 'unchecked';
    return;
  }
  const isData = DATA_HASH_RE.test(node.label);
  if (isData && !isBytes(v.hash)) {
    check.bind = 'unchecked';
    return;
  }
  [check.bind, check.bindWhy] = isData
    ? await dataBinding(subtle, v, alg, source, carrier)
    : await bmffBinding(subtle, v, alg, source, carrier);
}
