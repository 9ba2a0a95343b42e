// DER (ITU-T X.690) tag-length-value items, as certificates, time-stamp tokens and
// COSE chains use them: one identifier byte (high tag numbers are not read), a
// definite length of at most 4 bytes, the content. Items are offsets into the caller's
// bytes {tag, o, s, e, next}; nothing is copied and a bad item is null, never a throw.
import { latin1, utf8 } from '../evidence/bytes.js';

export const TAG = {
  boolean: 1,
  integer: 2,
  bitString: 3,
  octetString: 4,
  null: 5,
  oid: 6,
  utf8: 12,
  seq: 48,
  set: 49,
  utcTime: 23,
  genTime: 24,
  bmp: 30,
  ctx0: 160,
  ctx1: 161,
  ctx2: 162,
  ctx3: 163,
};

export function derItem(bytes, offset, end = bytes.length) {
  const stop = Math.min(end, bytes.length);
  if (!(offset >= 0) || offset + 2 > stop) return null;
  const tag = bytes[offset];
  let len = bytes[offset + 1];
  let s = offset + 2;
  if (len >= 128) {
    const n = len & 127;
    if (n < 1 || n > 4 || s + n > stop) return null; // indefinite or too long
    len = 0;
    for (let i = 0; i < n; i++) len = len * 256 + bytes[s + i];
    s += n;
  }
  const e = s + len;
  if (e > stop) return null;
  return { tag, o: offset, s, e, next: e };
}

// The items inside a constructed item, at most `max` of them; stops at the first bad one.
export function derChildren(bytes, item, max = 10000) {
  const out = [];
  if (!item) return out;
  for (let at = item.s; at < item.e && out.length < max;) {
    const c = derItem(bytes, at, item.e);
    if (!c) break;
    out.push(c);
    at = c.next;
  }
  return out;
}

// The whole element (header included) of an item.
export const derBytes = (bytes, item) => bytes.subarray(item.o, item.e);
export const derContent = (bytes, item) => bytes.subarray(item.s, item.e);

// An OBJECT IDENTIFIER in dotted text; empty for anything else.
export function oidOf(bytes, item) {
  if (!item || item.tag !== TAG.oid || item.e <= item.s) return '';
  const first = bytes[item.s];
  const arcs = [Math.floor(first / 40), first % 40];
  let v = 0;
  for (let i = item.s + 1; i < item.e; i++) {
    v = v * 128 + (bytes[i] & 127);
    if (!(bytes[i] & 128)) {
      arcs.push(v);
      v = 0;
    }
  }
  return arcs.join('.');
}

const UTC_RE = /^(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})?Z$/;
const GEN_RE = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})?(?:[.,]\d+)?Z$/;

// UTCTime or GeneralizedTime in milliseconds since 1970 UTC; null for local times,
// offsets and anything else.
export function derTime(bytes, item) {
  if (!item) return null;
  const text = latin1(bytes, item.s, item.e);
  let m;
  let year;
  if (item.tag === TAG.utcTime && (m = UTC_RE.exec(text))) {
    const yy = Number(m[1]);
    year = yy >= 50 ? 1900 + yy : 2000 + yy;
  } else if (item.tag === TAG.genTime && (m = GEN_RE.exec(text))) {
    year = Number(m[1]);
  } else return null;
  const ms = Date.UTC(year, Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6] || 0));
  return Number.isFinite(ms) ? ms : null;
}

// A DER element with a definite length around the parts (byte arrays).
export function derWrap(tag, parts) {
  const n = parts.reduce((sum, p) => sum + p.length, 0);
  let head;
  if (n < 128) head = [tag, n];
  else if (n < 256) head = [tag, 129, n];
  else if (n < 65536) head = [tag, 130, n >> 8, n & 255];
  else head = [tag, 131, (n >> 16) & 255, (n >> 8) & 255, n & 255];
  const out = new Uint8Array(head.length + n);
  out.set(head);
  let at = head.length;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// An AlgorithmIdentifier: {oid, p} with p the DER item of its parameters or null.
export function algId(bytes, item) {
  if (!item || item.tag !== TAG.seq) return null;
  const id = derItem(bytes, item.s, item.e);
  if (!id) return null;
  return { oid: oidOf(bytes, id), p: derItem(bytes, id.next, item.e) };
}

const NAME_KEYS = { 3: 'CN', 10: 'O', 11: 'OU', 6: 'C' };

function bmpText(bytes, item) {
  let out = '';
  for (let i = item.s; i + 1 < item.e; i += 2) out += String.fromCharCode((bytes[i] << 8) | bytes[i + 1]);
  return out;
}

function nameValue(bytes, item) {
  if (item.tag === TAG.utf8) return utf8(derContent(bytes, item));
  if (item.tag === TAG.bmp) return bmpText(bytes, item);
  return latin1(bytes, item.s, item.e);
}

// {CN, O, OU, C} of an X.501 Name (a later attribute of one kind replaces an earlier one).
export function derName(bytes, nameItem) {
  const out = {};
  for (const rdn of derChildren(bytes, nameItem)) {
    for (const atv of derChildren(bytes, rdn)) {
      const [type, value] = derChildren(bytes, atv, 2);
      if (!type || !value || type.tag !== TAG.oid || type.e - type.s !== 3) continue;
      if (bytes[type.s] !== 85 || bytes[type.s + 1] !== 4) continue;
      const key = NAME_KEYS[bytes[type.s + 2]];
      if (key) out[key] = nameValue(bytes, value);
    }
  }
  return out;
}

// The issuer and subject names of a DER certificate, or null.
export function certNames(certBytes) {
  if (!(certBytes instanceof Uint8Array)) return null;
  const cert = derItem(certBytes, 0);
  if (!cert || cert.tag !== TAG.seq) return null;
  const tbs = derItem(certBytes, cert.s, cert.e);
  if (!tbs || tbs.tag !== TAG.seq) return null;
  const parts = derChildren(certBytes, tbs, 7);
  if (parts[0]?.tag === TAG.ctx0) parts.shift();
  const [, , issuer, , subject] = parts;
  if (issuer?.tag !== TAG.seq || subject?.tag !== TAG.seq) return null;
  return { issuer: derName(certBytes, issuer), subject: derName(certBytes, subject) };
}
