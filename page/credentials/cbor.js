// CBOR (RFC 8949), the subset that C2PA claims, assertions and COSE signatures use:
// definite items, indefinite arrays and maps, tags, simple values and floats.
// Byte strings come back as views of the source; maps as dictionaries without
// inherited members, keyed by the text form of their keys ("33" for the integer 33).
// Every read is bounded: nesting depth, items per reader, and lengths against the
// bytes that remain. Failures throw Error("cbor"); callers that must not throw catch it.
import { utf8 } from '../evidence/bytes.js';

const MAX_DEPTH = 30; // an item at depth 31 is an error
const MAX_ITEMS = 50000; // per reader, shared by all its item() calls
const BREAK = 0xff;
const TWO_32 = 4294967296;

// A tag record {__tag, value}. Its own class keeps it apart from a map that happens
// to hold the text key "__tag".
export class CborTag {
  constructor(tag, value) {
    this.__tag = tag;
    this.value = value;
  }
}

export const isTag = (v) => v instanceof CborTag;
export const isBytes = (v) => v instanceof Uint8Array;
// A decoded map (or a JSON object): not a list, a byte view or a tag record.
export const isDict = (v) =>
  v !== null && typeof v === 'object' && !Array.isArray(v) && !ArrayBuffer.isView(v) && !isTag(v);

// The text form of a map key. Composite keys (never used by C2PA) get a fixed text:
// String() would throw on a decoded map, which has no prototype.
const keyText = (k) => (k !== null && typeof k === 'object' ? Object.prototype.toString.call(k) : String(k));

const fail = () => {
  throw new Error('cbor');
};

function half(bits) {
  const sign = bits & 0x8000 ? -1 : 1;
  const exp = (bits >> 10) & 31;
  const mant = bits & 1023;
  if (exp === 0) return sign * mant * 2 ** -24;
  if (exp === 31) return mant ? NaN : sign * Infinity;
  return sign * (1 + mant / 1024) * 2 ** (exp - 15);
}

export function cborParse(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const end = b.length;
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let pos = 0;
  let budget = MAX_ITEMS;

  const need = (n) => {
    if (pos + n > end) fail();
  };

  function argument(ai) {
    if (ai < 24) return ai;
    if (ai === 24) {
      need(1);
      return b[pos++];
    }
    if (ai === 25) {
      need(2);
      const v = dv.getUint16(pos);
      pos += 2;
      return v;
    }
    if (ai === 26) {
      need(4);
      const v = dv.getUint32(pos);
      pos += 4;
      return v;
    }
    if (ai === 27) {
      need(8);
      const v = dv.getUint32(pos) * TWO_32 + dv.getUint32(pos + 4);
      pos += 8;
      return v;
    }
    return fail(); // 28 to 30 are reserved; 31 is handled by the caller
  }

  function simple(ai) {
    if (ai === 20) return false;
    if (ai === 21) return true;
    if (ai === 24) {
      need(1);
      pos++;
      return null;
    }
    if (ai === 25) {
      need(2);
      const v = half(dv.getUint16(pos));
      pos += 2;
      return v;
    }
    if (ai === 26) {
      need(4);
      const v = dv.getFloat32(pos);
      pos += 4;
      return v;
    }
    if (ai === 27) {
      need(8);
      const v = dv.getFloat64(pos);
      pos += 8;
      return v;
    }
    if (ai === 31) fail(); // a break outside an indefinite container
    return null; // null, undefined and the unassigned simple values
  }

  function indefinite(major, depth) {
    const out = major === 4 ? [] : Object.create(null);
    for (;;) {
      need(1);
      if (b[pos] === BREAK) {
        pos++;
        return out;
      }
      if (major === 4) out.push(item(depth + 1));
      else {
        const key = item(depth + 1);
        out[keyText(key)] = item(depth + 1);
      }
    }
  }

  function item(depth = 0) {
    if (depth > MAX_DEPTH || budget <= 0) fail();
    budget--;
    need(1);
    const initial = b[pos++];
    const major = initial >> 5;
    const ai = initial & 31;
    if (major === 7) return simple(ai);
    if (ai === 31) {
      if (major === 4 || major === 5) return indefinite(major, depth);
      return fail(); // chunked strings and indefinite numbers are not read
    }
    const n = argument(ai);
    switch (major) {
      case 0:
        return n;
      case 1:
        return -1 - n;
      case 2: {
        need(n);
        const v = b.subarray(pos, pos + n);
        pos += n;
        return v;
      }
      case 3: {
        need(n);
        const v = utf8(b.subarray(pos, pos + n));
        pos += n;
        return v;
      }
      case 4: {
        if (n > end - pos) fail(); // each element takes at least one byte
        const out = new Array(n);
        for (let i = 0; i < n; i++) out[i] = item(depth + 1);
        return out;
      }
      case 5: {
        if (n > end - pos) fail();
        const out = Object.create(null);
        for (let i = 0; i < n; i++) {
          const key = item(depth + 1);
          out[keyText(key)] = item(depth + 1);
        }
        return out;
      }
      default: // 6: a tag and the item it tags
        return new CborTag(n, item(depth + 1));
    }
  }

  return {
    item: () => item(0),
    get pos() {
      return pos;
    },
  };
}

// The bytes preceded by a CBOR byte-string header in its shortest definite form.
export function cborBstr(bytes) {
  const n = bytes.length;
  let head;
  if (n < 24) head = [64 + n];
  else if (n < 256) head = [88, n];
  else if (n < 65536) head = [89, n >> 8, n & 255];
  else head = [90, n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  const out = new Uint8Array(head.length + n);
  out.set(head);
  out.set(bytes, head.length);
  return out;
}

const MAX_WALK_DEPTH = 24;

// Calls visit(key, value) for every dictionary entry met, depth first.
export function walkValue(value, visit, depth = 0) {
  if (value === null || value === undefined || depth > MAX_WALK_DEPTH) return;
  if (Array.isArray(value)) {
    for (const v of value) walkValue(v, visit, depth + 1);
  } else if (isTag(value)) {
    walkValue(value.value, visit, depth + 1);
  } else if (isDict(value)) {
    for (const key of Object.keys(value)) {
      visit(key, value[key]);
      walkValue(value[key], visit, depth + 1);
    }
  }
}
