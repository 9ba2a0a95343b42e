// The built-in trust list and the judgement of a signer's certificate chain against it.
// TRUST_PACKED is made by the build from the list files in ./trust/ (C2PA trust list,
// interim list anchors and allowed signers, claim-signing EKUs): base64 of raw DEFLATE
// of the JSON {info, ekus, anchors: [[entity, list, certificate base64]], allowed:
// [[entity, [sha-256 hex]]]}. The page inflates it on the first verification only.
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
  cached = { src: list, anchors, allowed, ekus, info: list.info ?? {} };
  return cached;
}

const verdict = (why, entity = '', listCode = '') => ({ ok: !why, why, entity, list: listCode });

const isCa = (cert) => cert.ca === true && cert.keyCertSign !== false;

const meetsProfile = (leaf, ekus) =>
  leaf.ca !== true && leaf.digitalSignature !== false && Array.isArray(leaf.ekus) && leaf.ekus.some((e) => ekus.has(e));

const validAt = (cert, time) =>
  !(cert.notBefore !== null && time < cert.notBefore) && !(cert.notAfter !== null && time > cert.notAfter);

// Walks the chain from the leaf: an anchor met by byte equality, or a break.
async function walkChain(subtle, certs, anchors) {
  for (let t = 0; t < certs.length; t++) {
    const hit = anchors.find((a) => sameBytes(a.cert.der, certs[t].der));
    if (hit) return { anchor: hit, at: t, broken: false };
    const next = certs[t + 1];
    if (next && (!isCa(next) || (await certIssuedBy(subtle, certs[t], next.spki)) !== true)) {
      return { anchor: null, at: 0, broken: true };
    }
  }
  return { anchor: null, at: 0, broken: false };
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

// The trust verdict {ok, why, entity, list} of a chain (DER certificates, leaf first)
// at a time (ms), against a trust store.
export async function checkSigner(subtle, chain, time, store) {
  const certs = (chain ?? []).map(parseCert);
  if (certs.some((c) => !c)) return verdict('unreadable');
  if (!certs.length) return verdict('none');
  if (!store) return verdict('no-list');
  const leaf = certs[0];
  const profileOk = meetsProfile(leaf, store.ekus);

  let { anchor, at, broken } = await walkChain(subtle, certs, store.anchors);
  if (!anchor && !broken) {
    anchor = await issuingAnchor(subtle, certs[certs.length - 1], store.anchors);
    at = certs.length;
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

  const judged = certs.slice(0, Math.max(1, Math.min(anchor ? at : 0, certs.length)));
  if (anchor) judged.push(anchor.cert);
  const bad = judged.find((c) => !validAt(c, time));
  if (bad) return verdict(bad.notBefore !== null && time < bad.notBefore ? 'not-yet' : 'expired', entity, listCode);
  return verdict('', entity, listCode);
}
