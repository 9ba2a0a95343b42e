// The built-in trust list and the judgement of a signer's certificate chain against it.
// TRUST_PACKED is made by the build from the list files in ./trust/ (C2PA trust list,
// interim list anchors and allowed signers, claim-signing EKUs, time-stamping
// authorities): base64 of raw DEFLATE of the JSON {info, ekus, anchors: [[entity, list,
// certificate base64]], allowed: [[entity, [sha-256 hex]]], tsa: [[entity, certificate
// base64]]}. The page inflates it on the first verification only.
import { parseCert } from './x509.js';
import { certIssuedBy, digestOf, hexAll, sameBytes, b64ToBytes } from './crypto.js';

/* global QUORVANE_TRUST_PACKED */
// Replaced by the packed text at bundling time; outside a bundle (node tests) it is
// whatever the test set on globalThis, else empty, and the list then fails to inflate.
export const TRUST_PACKED = typeof QUORVANE_TRUST_PACKED === 'string' ? QUORVANE_TRUST_PACKED : '';

// The list object of a packed text, through the browser's raw-deflate stream.
export async function unpackTrust(packed, stream = new DecompressionStream('deflate-raw')) {
  const input = new Blob([b64ToBytes(packed)]).stream().pipeThrough(stream);
  return JSON.parse(await new Response(input).text());
}

let listPromise = null;

// The decoded built-in list, or null when it cannot be decoded; decoded once per page.
// A browser without the raw-deflate stream throws here, before any promise is kept,
// so the next verification tries again.
export function trustData() {
  if (!listPromise) {
    const stream = new DecompressionStream('deflate-raw');
    listPromise = unpackTrust(TRUST_PACKED, stream).catch((e) => {
      console.warn('trustData', e);
      return null;
    });
  }
  return listPromise;
}

let cached = null;

// The trust store of a list object (null for null); the last one is kept.
export function loadTrust(list) {
  if (!list) return null;
  if (cached?.src === list) return cached;
  const anchors = [];
  for (const row of Array.isArray(list.anchors) ? list.anchors : []) {
    if (!Array.isArray(row)) continue;
    const cert = parseCert(b64ToBytes(row[2] ?? ''));
    if (cert) anchors.push({ name: String(row[0] ?? ''), list: String(row[1] ?? ''), cert });
  }
  const allowed = new Map();
  for (const row of Array.isArray(list.allowed) ? list.allowed : []) {
    if (!Array.isArray(row) || !Array.isArray(row[1])) continue;
    for (const digest of row[1]) allowed.set(String(digest).toLowerCase(), String(row[0] ?? ''));
  }
  const ekus = new Set(Array.isArray(list.ekus) ? list.ekus.map(String) : []);
  // Time-stamping authorities: the list's own, and the interim list's anchors, which
  // hold the time-stamping CAs its verifier trusts (it keeps one store for both).
  const tsa = [];
  for (const row of Array.isArray(list.tsa) ? list.tsa : []) {
    if (!Array.isArray(row)) continue;
    const cert = parseCert(b64ToBytes(row[1] ?? ''));
    if (cert) tsa.push({ name: String(row[0] ?? ''), list: 'tsa', cert });
  }
  tsa.push(...anchors.filter((a) => a.list === 'itl'));
  cached = { src: list, anchors, allowed, ekus, tsa, info: list.info ?? {} };
  return cached;
}

const verdict = (why, entity = '', listCode = '') => ({ ok: !why, why, entity, list: listCode });

const isCa = (cert) => cert.ca === true && cert.keyCertSign !== false;

// The list's usages serve time-stamping authorities too; time-stamping alone does not
// make a content signer.
const TIME_STAMPING = '1.3.6.1.5.5.7.3.8';
const signerEku = (e, ekus) => e !== TIME_STAMPING && ekus.has(e);

const meetsProfile = (leaf, ekus) =>
  leaf.ca !== true &&
  leaf.digitalSignature !== false &&
  Array.isArray(leaf.ekus) &&
  leaf.ekus.some((e) => signerEku(e, ekus));

const validAt = (cert, time) =>
  !(cert.notBefore !== null && time < cert.notBefore) && !(cert.notAfter !== null && time > cert.notAfter);

const MAX_CHAIN = 10; // certificates of a chain that are considered

// The certification path from the leaf, through the chain's certificates. Each step takes
// the certificate named as the current one's issuer (any one of them when none is named)
// that is a certification authority and whose key verifies it; certificates off that
// path are ignored, since anyone may append some to the unsigned header. A path stops at
// an anchor met by byte equality; it is broken when a certificate named as the issuer
// fails.
async function certPath(subtle, certs, anchors) {
  const path = [certs[0]];
  for (;;) {
    const cur = path[path.length - 1];
    const hit = anchors.find((a) => sameBytes(a.cert.der, cur.der));
    if (hit) return { path, anchor: hit, at: path.length - 1, broken: false };
    const rest = certs.filter((c) => !path.includes(c));
    const named = rest.filter((c) => sameBytes(c.subject, cur.issuer));
    let next = null;
    for (const c of named.length ? named : rest) {
      if (isCa(c) && (await certIssuedBy(subtle, cur, c.spki)) === true) {
        next = c;
        break;
      }
    }
    if (!next) return { path, anchor: null, at: 0, broken: named.length > 0 };
    path.push(next);
  }
}

// The anchor that issued the last certificate: those named as its issuer are tried, all
// of them when none is; the first in list order whose key verifies wins. The checks are
// independent, so they run together (the browser spreads them over its crypto threads).
async function issuingAnchor(subtle, last, anchors) {
  const named = anchors.filter((a) => sameBytes(a.cert.subject, last.issuer));
  const candidates = named.length ? named : anchors;
  const verdicts = await Promise.all(candidates.map((a) => certIssuedBy(subtle, last, a.cert.spki)));
  const k = verdicts.indexOf(true);
  return k < 0 ? null : candidates[k];
}

// Whether a time-stamp's authority is trusted: its certificate chains, through the
// certificates the token carries, to a time-stamping authority of the list, and every
// certificate on the way (the authority's included) was valid at the stamped time.
export async function stampTrusted(subtle, signer, certs, time, store) {
  if (!signer || !store?.tsa?.length) return false;
  const all = [signer, ...certs.filter((c) => c !== signer)].slice(0, MAX_CHAIN);
  let { path, anchor, at, broken } = await certPath(subtle, all, store.tsa);
  if (!anchor && !broken) {
    anchor = await issuingAnchor(subtle, path[path.length - 1], store.tsa);
    at = path.length;
  }
  if (!anchor) return false;
  return [...path.slice(0, Math.max(1, at)), anchor.cert].every((c) => validAt(c, time));
}

// The trust verdict {ok, why, entity, list} of a chain (DER certificates, leaf first)
// at a time (ms), against a trust store.
export async function checkSigner(subtle, chain, time, store) {
  if (!chain?.length) return verdict('none');
  const leaf = parseCert(chain[0]);
  if (!leaf) return verdict('unreadable');
  if (!store) return verdict('no-list');
  const certs = [leaf, ...chain.slice(1, MAX_CHAIN).map(parseCert).filter(Boolean)];
  const profileOk = meetsProfile(leaf, store.ekus);

  let { path, anchor, at, broken } = await certPath(subtle, certs, store.anchors);
  if (!anchor && !broken) {
    anchor = await issuingAnchor(subtle, path[path.length - 1], store.anchors);
    at = path.length;
  }
  const allowedName = store.allowed.size
    ? store.allowed.get(hexAll(await digestOf(subtle, 'SHA-256', leaf.der)))
    : undefined;

  let entity;
  let listCode;
  if (anchor) [entity, listCode] = [anchor.name, anchor.list];
  else if (allowedName !== undefined) [entity, listCode] = [allowedName, 'itl'];
  else return verdict(broken ? 'broken' : 'unknown');
  if (!profileOk) return verdict('profile', entity, listCode);

  const judged = path.slice(0, Math.max(1, Math.min(anchor ? at : 0, path.length)));
  if (anchor) judged.push(anchor.cert);
  const bad = judged.find((c) => !validAt(c, time));
  if (bad) return verdict(bad.notBefore !== null && time < bad.notBefore ? 'not-yet' : 'expired', entity, listCode);
  return verdict('', entity, listCode);
}
