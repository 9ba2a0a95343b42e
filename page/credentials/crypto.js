// Signature checks and digests through the browser's Web Crypto object (passed in, so
// tests and the page use the same code), and the small byte helpers around them.
// verifyRaw answers true (verified), false (not verified) or null (cannot be judged:
// key type, curve or algorithm not supported here).
import { derItem, derChildren, derWrap, TAG } from './der.js';
import { OIDS, CURVE_BY_OID, spkiInfo, certSigSpec } from './x509.js';

// COSE algorithms accepted for claim signatures (RSASSA-PKCS1-v1_5 is not one of them).
export const COSE_ALGS = {
  '-7': { name: 'ES256', kind: 'ecdsa', hash: 'SHA-256', size: 32 },
  '-35': { name: 'ES384', kind: 'ecdsa', hash: 'SHA-384', size: 48 },
  '-36': { name: 'ES512', kind: 'ecdsa', hash: 'SHA-512', size: 66 },
  '-37': { name: 'PS256', kind: 'pss', hash: 'SHA-256', salt: 32 },
  '-38': { name: 'PS384', kind: 'pss', hash: 'SHA-384', salt: 48 },
  '-39': { name: 'PS512', kind: 'pss', hash: 'SHA-512', salt: 64 },
  '-8': { name: 'Ed25519', kind: 'ed25519' },
};

// The rsaEncryption AlgorithmIdentifier: the identifier and a NULL.
const RSA_ALG_ID = Uint8Array.of(48, 13, 6, 9, 42, 134, 72, 134, 247, 13, 1, 1, 1, 5, 0);

// r‖s, each a fixed-size big-endian number, from a DER SEQUENCE of two INTEGERs; null
// when it is not one or a number does not fit.
export function ecdsaDerToRaw(sig, size) {
  const top = derItem(sig, 0);
  if (top?.tag !== TAG.seq) return null;
  const ints = derChildren(sig, top, 3);
  if (ints.length !== 2 || ints.some((x) => x.tag !== TAG.integer)) return null;
  const out = new Uint8Array(2 * size);
  for (let k = 0; k < 2; k++) {
    let v = sig.subarray(ints[k].s, ints[k].e);
    while (v.length > size && v[0] === 0) v = v.subarray(1);
    if (v.length > size) return null;
    out.set(v, k * size + size - v.length);
  }
  return out;
}

// An rsaEncryption SubjectPublicKeyInfo around the key bits of an RSASSA-PSS one
// (Web Crypto imports RSA keys only under the rsaEncryption identifier).
export function plainRsaSpki(spki, info) {
  return derWrap(TAG.seq, [RSA_ALG_ID, spki.subarray(info.bits.o, info.bits.e)]);
}

// Imported keys by key bytes (the same view object) and import parameters: an anchor's
// key, tried against every chain that names no issuer on the list, is imported once.
const keyCache = new WeakMap(); // subtle → spki → import parameters → key promise

function importKey(subtle, spki, importAlg) {
  let bySpki = keyCache.get(subtle);
  if (!bySpki) keyCache.set(subtle, (bySpki = new WeakMap()));
  let byAlg = bySpki.get(spki);
  if (!byAlg) bySpki.set(spki, (byAlg = new Map()));
  const id = JSON.stringify(importAlg);
  let key = byAlg.get(id);
  if (!key) {
    key = subtle.importKey('spki', spki, importAlg, false, ['verify']);
    byAlg.set(id, key);
    key.catch(() => byAlg.delete(id)); // a failed import is not remembered
  }
  return key;
}

async function importAndVerify(subtle, spki, importAlg, verifyAlg, data, sig) {
  const key = await importKey(subtle, spki, importAlg);
  return subtle.verify(verifyAlg, key, sig, data);
}

export async function verifyRaw(subtle, spki, spec, data, sig) {
  try {
    const info = spkiInfo(spki);
    if (!info || !spec) return null;
    if (spec.kind === 'ecdsa') {
      const curve = CURVE_BY_OID[info.curve];
      if (info.oid !== OIDS.ecKey || !curve) return null;
      const raw = spec.der ? ecdsaDerToRaw(sig, curve.size) : sig;
      if (!raw) return false;
      return await importAndVerify(
        subtle,
        spki,
        { name: 'ECDSA', namedCurve: curve.name },
        { name: 'ECDSA', hash: spec.hash },
        data,
        raw,
      );
    }
    if (spec.kind === 'rsa' || spec.kind === 'pss') {
      if (info.oid !== OIDS.rsaKey && info.oid !== OIDS.rsaPss) return null;
      const key = info.oid === OIDS.rsaPss ? plainRsaSpki(spki, info) : spki;
      const name = spec.kind === 'rsa' ? 'RSASSA-PKCS1-v1_5' : 'RSA-PSS';
      const verifyAlg = spec.kind === 'rsa' ? name : { name, saltLength: spec.salt };
      return await importAndVerify(subtle, key, { name, hash: spec.hash }, verifyAlg, data, sig);
    }
    if (spec.kind === 'ed25519') {
      if (info.oid !== OIDS.ed25519) return null;
      return await importAndVerify(subtle, spki, { name: 'Ed25519' }, { name: 'Ed25519' }, data, sig);
    }
    return null;
  } catch {
    return null; // the browser cannot judge this key or signature: "not supported", not "bad"
  }
}

// Whether issuerSpki's key signed the certificate (true, false or null).
export function certIssuedBy(subtle, cert, issuerSpki) {
  return verifyRaw(subtle, issuerSpki, certSigSpec(cert), cert.tbs, cert.sig);
}

export async function digestOf(subtle, hashName, bytes) {
  return new Uint8Array(await subtle.digest(hashName, bytes));
}

const HEX = Array.from({ length: 256 }, (_, b) => (b < 16 ? '0' : '') + b.toString(16));

export function hexAll(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += HEX[bytes[i]];
  return out;
}

const HASH_NAMES = { sha256: 'SHA-256', sha384: 'SHA-384', sha512: 'SHA-512' };

// "sha256", "SHA-256", "Sha_256"… to the Web Crypto name; null when not supported.
export function hashName(text) {
  const key = String(text ?? 'sha256')
    .toLowerCase()
    .replace(/[^a-z0-9]/g, '');
  return HASH_NAMES[key] ?? null;
}

export function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const B64 = new Int16Array(128).fill(-1);
for (const [i, c] of [...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'].entries()) {
  B64[c.charCodeAt(0)] = i;
}

// Standard base64; every character outside the alphabet is skipped.
export function b64ToBytes(text) {
  const s = String(text);
  const out = new Uint8Array(Math.floor((s.length * 3) / 4) + 3);
  let n = 0;
  let acc = 0;
  let have = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    const v = c < 128 ? B64[c] : -1;
    if (v < 0) continue;
    acc = ((acc << 6) | v) & 0xffffff;
    have += 6;
    if (have >= 8) {
      have -= 8;
      out[n++] = (acc >> have) & 255;
    }
  }
  return out.slice(0, n);
}
