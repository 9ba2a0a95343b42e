// X.509 certificates (RFC 5280) as the signer judgement needs them: the signed part,
// the signature and its algorithm, names as raw DER (compared byte for byte), the
// public key, validity, and the three extensions that decide whether a certificate may
// sign claims or issue other certificates. Unreadable input gives null, never a throw.
import { derItem, derChildren, derBytes, derContent, derTime, oidOf, algId, TAG } from './der.js';

export const OIDS = {
  ecdsaSha256: '1.2.840.10045.4.3.2',
  ecdsaSha384: '1.2.840.10045.4.3.3',
  ecdsaSha512: '1.2.840.10045.4.3.4',
  rsaSha256: '1.2.840.113549.1.1.11',
  rsaSha384: '1.2.840.113549.1.1.12',
  rsaSha512: '1.2.840.113549.1.1.13',
  rsaPss: '1.2.840.113549.1.1.10',
  ed25519: '1.3.101.112',
  ecKey: '1.2.840.10045.2.1',
  rsaKey: '1.2.840.113549.1.1.1',
  sha256: '2.16.840.1.101.3.4.2.1',
  sha384: '2.16.840.1.101.3.4.2.2',
  sha512: '2.16.840.1.101.3.4.2.3',
};

export const HASH_BY_OID = {
  [OIDS.sha256]: 'SHA-256',
  [OIDS.sha384]: 'SHA-384',
  [OIDS.sha512]: 'SHA-512',
};

export const CURVE_BY_OID = {
  '1.2.840.10045.3.1.7': { name: 'P-256', size: 32 },
  '1.3.132.0.34': { name: 'P-384', size: 48 },
  '1.3.132.0.35': { name: 'P-521', size: 66 },
};

const EXT = { basicConstraints: '2.5.29.19', keyUsage: '2.5.29.15', extKeyUsage: '2.5.29.37' };

// The signature spec of each certificate signature algorithm that is not RSA-PSS.
const SIG_SPECS = {
  [OIDS.ecdsaSha256]: { kind: 'ecdsa', hash: 'SHA-256', der: true },
  [OIDS.ecdsaSha384]: { kind: 'ecdsa', hash: 'SHA-384', der: true },
  [OIDS.ecdsaSha512]: { kind: 'ecdsa', hash: 'SHA-512', der: true },
  [OIDS.rsaSha256]: { kind: 'rsa', hash: 'SHA-256' },
  [OIDS.rsaSha384]: { kind: 'rsa', hash: 'SHA-384' },
  [OIDS.rsaSha512]: { kind: 'rsa', hash: 'SHA-512' },
  [OIDS.ed25519]: { kind: 'ed25519' },
};

const SHA2 = new Set(['SHA-256', 'SHA-384', 'SHA-512']);

// {hash, salt} of RSASSA-PSS parameters; RFC 4055 defaults are SHA-1 and 20 bytes.
export function pssParams(bytes, paramsItem) {
  const out = { hash: 'SHA-1', salt: 20 };
  if (!paramsItem || paramsItem.tag !== TAG.seq) return out;
  for (const field of derChildren(bytes, paramsItem, 4)) {
    const inner = derItem(bytes, field.s, field.e);
    if (field.tag === TAG.ctx0) {
      const alg = algId(bytes, inner);
      if (alg) out.hash = HASH_BY_OID[alg.oid] ?? 'inconnu';
    } else if (field.tag === TAG.ctx2 && inner?.tag === TAG.integer && inner.e - inner.s <= 4) {
      let n = 0;
      for (let i = inner.s; i < inner.e; i++) n = n * 256 + bytes[i];
      out.salt = n;
    }
  }
  return out;
}

// The signature spec of a parsed certificate's own signature, or null.
export function certSigSpec(cert) {
  const oid = cert?.sigAlg?.oid;
  if (oid === OIDS.rsaPss) {
    const p = pssParams(cert.der, cert.sigAlg.p);
    return SHA2.has(p.hash) ? { kind: 'pss', hash: p.hash, salt: p.salt } : null;
  }
  return SIG_SPECS[oid] ?? null;
}

// {oid, curve, bits} of a SubjectPublicKeyInfo, or null.
export function spkiInfo(spki) {
  if (!(spki instanceof Uint8Array)) return null;
  const top = derItem(spki, 0);
  if (top?.tag !== TAG.seq) return null;
  const [alg, bits] = derChildren(spki, top, 2);
  const id = algId(spki, alg);
  if (!id || bits?.tag !== TAG.bitString) return null;
  return { oid: id.oid, curve: id.p?.tag === TAG.oid ? oidOf(spki, id.p) : '', bits };
}

function readExtension(der, ext, cert) {
  const [id, ...rest] = derChildren(der, ext, 3);
  const holder = rest.find((x) => x.tag === TAG.octetString);
  if (!holder) return;
  const value = derItem(der, holder.s, holder.e);
  if (!value) return;
  const oid = oidOf(der, id);
  if (oid === EXT.basicConstraints) {
    cert.ca = false;
    const first = derChildren(der, value, 1)[0];
    if (first?.tag === TAG.boolean) cert.ca = first.e > first.s && der[first.s] !== 0;
  } else if (oid === EXT.keyUsage) {
    if (value.tag === TAG.bitString && value.e - value.s >= 2) {
      const usage = der[value.s + 1];
      cert.digitalSignature = (usage & 128) !== 0;
      cert.keyCertSign = (usage & 4) !== 0;
    }
  } else if (oid === EXT.extKeyUsage) {
    cert.ekus = derChildren(der, value, 64).map((x) => oidOf(der, x));
  }
}

export function parseCert(der) {
  try {
    if (!(der instanceof Uint8Array)) return null;
    const top = derItem(der, 0);
    if (top?.tag !== TAG.seq) return null;
    const [tbs, sigAlgItem, sigValue] = derChildren(der, top, 3);
    if (tbs?.tag !== TAG.seq || sigAlgItem?.tag !== TAG.seq || sigValue?.tag !== TAG.bitString) return null;
    const sigAlg = algId(der, sigAlgItem);
    if (!sigAlg || sigValue.e <= sigValue.s) return null;
    const fields = derChildren(der, tbs, 12);
    if (fields[0]?.tag === TAG.ctx0) fields.shift();
    const [, , issuer, validity, subject, spki, ...more] = fields;
    if (!issuer || !subject || validity?.tag !== TAG.seq || spki?.tag !== TAG.seq) return null;
    const [notBefore, notAfter] = derChildren(der, validity, 2);
    const cert = {
      der,
      tbs: derBytes(der, tbs),
      sigAlg,
      sig: derContent(der, sigValue).subarray(1),
      issuer: derBytes(der, issuer),
      subject: derBytes(der, subject),
      spki: derBytes(der, spki),
      notBefore: derTime(der, notBefore),
      notAfter: derTime(der, notAfter),
      ca: null,
      digitalSignature: null,
      keyCertSign: null,
      ekus: null,
    };
    const exts = more.find((x) => x.tag === TAG.ctx3);
    if (exts) {
      for (const ext of derChildren(der, derItem(der, exts.s, exts.e), 64)) readExtension(der, ext, cert);
    }
    return cert;
  } catch {
    return null; // a certificate that does not read is simply not a certificate
  }
}
