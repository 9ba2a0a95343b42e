// RFC 3161 time-stamp tokens: a CMS SignedData (RFC 5652) whose content is a TSTInfo
// {version, policy, messageImprint {hashAlgorithm, hashedMessage}, serialNumber,
// genTime, …}, signed by the time-stamping authority over its signed attributes.
// readTst gives the facts; tstSigned checks the authority's own signature.
import { derItem, derChildren, derBytes, derContent, derTime, oidOf, algId, TAG } from './der.js';
import { HASH_BY_OID, OIDS, parseCert, certSigSpec } from './x509.js';
import { verifyRaw, digestOf, sameBytes } from './crypto.js';

const MESSAGE_DIGEST = '1.2.840.113549.1.9.4';
const TIME_STAMPING = '1.3.6.1.5.5.7.3.8';
const MAX_CERTS = 16; // certificates of the token's set that are tried
const MAX_ATTRS = 64;

const child = (b, item, tag) => {
  const c = item && derItem(b, item.s, item.e);
  return c && (tag === undefined || c.tag === tag) ? c : null;
};

// The items of a token: {signed (SignedData's children), eContent (TSTInfo bytes'
// OCTET STRING item), tstInfo}; null when the layout is not a time-stamp token.
function tokenParts(b) {
  let info = derItem(b, 0);
  if (info?.tag !== TAG.seq) return null;
  const first = child(b, info);
  if (first?.tag === TAG.seq) info = derItem(b, first.next, info.e); // a response: status, then the token
  if (info?.tag !== TAG.seq) return null;
  const [, content] = derChildren(b, info, 2);
  if (content?.tag !== TAG.ctx0) return null;
  const signedData = child(b, content, TAG.seq);
  const signed = derChildren(b, signedData, 8);
  const encap = signed[2];
  if (encap?.tag !== TAG.seq) return null;
  const [, explicit] = derChildren(b, encap, 2);
  if (explicit?.tag !== TAG.ctx0) return null;
  const eContent = child(b, explicit, TAG.octetString);
  const tstInfo = eContent && child(b, eContent, TAG.seq);
  if (!tstInfo) return null;
  return { signed, eContent, tstInfo };
}

// {time, alg, imprint} of a token, or null.
export function readTst(tokenBytes) {
  if (!(tokenBytes instanceof Uint8Array)) return null;
  const parts = tokenParts(tokenBytes);
  if (!parts) return null;
  const b = tokenBytes;
  const [, , imprintItem, , genTime] = derChildren(b, parts.tstInfo, 5);
  if (imprintItem?.tag !== TAG.seq) return null;
  const [alg, hashed] = derChildren(b, imprintItem, 2);
  const id = algId(b, alg);
  if (!id || hashed?.tag !== TAG.octetString) return null;
  return { time: derTime(b, genTime), alg: HASH_BY_OID[id.oid] ?? null, imprint: derContent(b, hashed) };
}

// The signature spec of a CMS signer: as for certificates, except that a bare
// rsaEncryption identifier takes its hash from the digest algorithm.
function signerSpec(b, sigAlg, digestHash) {
  if (sigAlg.oid === OIDS.rsaKey) return digestHash ? { kind: 'rsa', hash: digestHash } : null;
  return certSigSpec({ der: b, sigAlg });
}

function messageDigestOf(b, attrs) {
  for (const attr of derChildren(b, attrs, MAX_ATTRS)) {
    const [type, values] = derChildren(b, attr, 2);
    if (oidOf(b, type) !== MESSAGE_DIGEST) continue;
    const v = child(b, values, TAG.octetString);
    return v ? derContent(b, v) : null;
  }
  return null;
}

// Whether the token's own signature verifies: the message-digest attribute matches the
// TSTInfo, and a time-stamping certificate of the token signed the attributes.
export const tstSigned = async (subtle, tokenBytes) => (await tstSigner(subtle, tokenBytes)) !== null;

// The authority that signed a token, {cert, certs} (its certificate and every
// certificate the token carries, parsed), when the token's own signature verifies; null
// otherwise.
export async function tstSigner(subtle, tokenBytes) {
  try {
    const b = tokenBytes;
    const parts = tokenParts(b);
    if (!parts) return null;
    const certSet = parts.signed.find((x, i) => i > 2 && x.tag === TAG.ctx0);
    const signerInfos = parts.signed.find((x, i) => i > 2 && x.tag === TAG.set);
    const signer = child(b, signerInfos, TAG.seq);
    if (!certSet || !signer) return null;
    // version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature
    const [, , digestItem, attrs, sigItem, signature] = derChildren(b, signer, 6);
    const digestAlg = algId(b, digestItem);
    const sigAlg = algId(b, sigItem);
    if (attrs?.tag !== TAG.ctx0 || signature?.tag !== TAG.octetString) return null;
    if (!digestAlg || !sigAlg) return null;
    const digestHash = HASH_BY_OID[digestAlg.oid];
    const wanted = messageDigestOf(b, attrs);
    if (!digestHash || !wanted) return null;
    if (!sameBytes(await digestOf(subtle, digestHash, derContent(b, parts.eContent)), wanted)) return null;
    const spec = signerSpec(b, sigAlg, digestHash);
    if (!spec) return null;
    // The signature covers the attributes DER-encoded as a SET, not as the [0] field.
    const signedAttrs = derBytes(b, attrs).slice();
    signedAttrs[0] = TAG.set;
    const sig = derContent(b, signature);
    const certs = derChildren(b, certSet, MAX_CERTS)
      .map((item) => parseCert(derBytes(b, item)))
      .filter(Boolean);
    for (const cert of certs) {
      if (!cert.ekus?.includes(TIME_STAMPING)) continue;
      if ((await verifyRaw(subtle, cert.spki, spec, signedAttrs, sig)) === true) return { cert, certs };
    }
    return null;
  } catch {
    return null; // a token that cannot be checked is ignored like one that fails
  }
}
