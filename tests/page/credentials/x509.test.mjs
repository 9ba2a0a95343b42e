import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseCert, spkiInfo, certSigSpec, pssParams, OIDS } from '../../../page/credentials/x509.js';
import { derItem, algId } from '../../../page/credentials/der.js';
import { newKey, makeCert, seq, oid, ctx, int, der, EKU, cat } from '../../support/c2pa-build.mjs';

const sha = (n) => seq(oid(`2.16.840.1.101.3.4.2.${n}`));

test('parseCert: the signed part, names, key and validity; extensions absent read as null', async () => {
  const key = await newKey('P256');
  const der = await makeCert({
    subject: { CN: 'Sujet' },
    issuer: { CN: 'Émetteur' },
    key,
    notBefore: Date.UTC(2024, 0, 1),
    notAfter: Date.UTC(2049, 11, 31, 23, 59, 59),
  });
  const c = parseCert(der);
  assert.equal(c.sigAlg.oid, OIDS.ecdsaSha256);
  assert.equal(c.sigAlg.p, null);
  assert.equal(c.tbs[0], 48);
  assert.deepEqual([...c.spki], [...key.spki]);
  assert.deepEqual([c.notBefore, c.notAfter], [Date.UTC(2024, 0, 1), Date.UTC(2049, 11, 31, 23, 59, 59)]);
  assert.deepEqual([c.ca, c.digitalSignature, c.keyCertSign, c.ekus], [null, null, null, null]);
  assert.notDeepEqual([...c.subject], [...c.issuer]);
  assert.equal(c.sig[0], 48, 'the ECDSA signature without the unused-bits byte');
});

test('parseCert: basicConstraints, keyUsage bits and extended key usages', async () => {
  const key = await newKey('P256');
  const cases = [
    [
      { ca: true, keyUsage: 0x06, ekus: [] },
      { ca: true, digitalSignature: false, keyCertSign: true, ekus: [] },
    ],
    [
      { ca: false, keyUsage: 0x80, ekus: [EKU.c2paClaimSigning, EKU.emailProtection] },
      { ca: false, digitalSignature: true, keyCertSign: false, ekus: [EKU.c2paClaimSigning, EKU.emailProtection] },
    ],
  ];
  for (const [opts, want] of cases) {
    const c = parseCert(await makeCert({ subject: { CN: 'x' }, key, ...opts }));
    assert.deepEqual(
      { ca: c.ca, digitalSignature: c.digitalSignature, keyCertSign: c.keyCertSign, ekus: c.ekus },
      want,
      JSON.stringify(opts),
    );
  }
});

test('parseCert: anything that is not a certificate is null', async () => {
  const cert = await makeCert({ subject: { CN: 'x' }, key: await newKey('P256') });
  for (const bad of [null, new Uint8Array(0), cert.subarray(0, 100), seq(seq(), seq()), Uint8Array.of(1, 2, 3)]) {
    assert.equal(parseCert(bad), null);
  }
});

test('spkiInfo: key algorithm and named curve of a public key', async () => {
  const ec = spkiInfo((await newKey('P384')).spki);
  assert.deepEqual([ec.oid, ec.curve, ec.bits.tag], [OIDS.ecKey, '1.3.132.0.34', 3]);
  const ed = spkiInfo((await newKey('Ed25519')).spki);
  assert.deepEqual([ed.oid, ed.curve], [OIDS.ed25519, '']);
  assert.equal(spkiInfo(Uint8Array.of(48, 0)), null);
});

test('certSigSpec: the Web Crypto check of each certificate signature algorithm', () => {
  const spec = (algDer) => certSigSpec({ der: algDer, sigAlg: algId(algDer, derItem(algDer, 0)) });
  const pss = (...fields) => seq(oid(OIDS.rsaPss), seq(...fields));
  const cases = [
    [seq(oid(OIDS.ecdsaSha384)), { kind: 'ecdsa', hash: 'SHA-384', der: true }],
    [seq(oid(OIDS.rsaSha512), der(5)), { kind: 'rsa', hash: 'SHA-512' }],
    [seq(oid(OIDS.ed25519)), { kind: 'ed25519' }],
    [pss(ctx(0, sha(1)), ctx(2, int(32))), { kind: 'pss', hash: 'SHA-256', salt: 32 }],
    [pss(ctx(0, sha(3)), ctx(2, int(64))), { kind: 'pss', hash: 'SHA-512', salt: 64 }],
    [pss(ctx(0, seq(oid('1.3.14.3.2.26')))), null], // SHA-1
    [seq(oid(OIDS.rsaPss), seq()), null], // the SHA-1 default
    [seq(oid('1.2.840.113549.1.1.5')), null], // sha1WithRSAEncryption
  ];
  for (const [alg, want] of cases) assert.deepEqual(spec(alg), want);
});

test('pssParams: defaults of SHA-1 and 20 bytes; an unlisted hash is "inconnu"', () => {
  const p = (b) => pssParams(b, derItem(b, 0));
  assert.deepEqual(p(seq()), { hash: 'SHA-1', salt: 20 });
  assert.deepEqual(p(seq(ctx(2, int(48)))), { hash: 'SHA-1', salt: 48 });
  assert.deepEqual(p(seq(ctx(0, sha(2)))), { hash: 'SHA-384', salt: 20 });
  assert.deepEqual(p(seq(ctx(0, seq(oid('1.2.3'))))), { hash: 'inconnu', salt: 20 });
  assert.deepEqual(pssParams(cat([5, 0]), null), { hash: 'SHA-1', salt: 20 });
});
