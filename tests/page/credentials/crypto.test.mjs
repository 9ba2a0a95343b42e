import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  verifyRaw,
  certIssuedBy,
  ecdsaDerToRaw,
  plainRsaSpki,
  hashName,
  b64ToBytes,
  hexAll,
  sameBytes,
  digestOf,
} from '../../../page/credentials/crypto.js';
import { parseCert, spkiInfo, OIDS } from '../../../page/credentials/x509.js';
import { derItem } from '../../../page/credentials/der.js';
import {
  newKey,
  signWith,
  ecdsaToDer,
  makeCert,
  seq,
  oid,
  der,
  ctx,
  int,
  cat,
  utf8Bytes,
} from '../../support/c2pa-build.mjs';

const { subtle } = globalThis.crypto;
const DATA = utf8Bytes('données signées');
const OTHER = utf8Bytes('données changées');

test('verifyRaw: each key kind verifies its own signature and refuses a changed message', async () => {
  const cases = [
    ['P256', { kind: 'ecdsa', hash: 'SHA-256' }],
    ['P384', { kind: 'ecdsa', hash: 'SHA-384' }],
    ['RSA', { kind: 'rsa', hash: 'SHA-256' }],
    ['PSS', { kind: 'pss', hash: 'SHA-256', salt: 32 }],
    ['Ed25519', { kind: 'ed25519' }],
  ];
  for (const [kind, spec] of cases) {
    const key = await newKey(kind);
    const sig = await signWith(key, DATA);
    assert.equal(await verifyRaw(subtle, key.spki, spec, DATA, sig), true, kind);
    assert.equal(await verifyRaw(subtle, key.spki, spec, OTHER, sig), false, kind);
  }
});

test('verifyRaw: the ECDSA hash comes from the algorithm, not from the curve; DER signatures are converted', async () => {
  const key = await newKey('P256');
  const raw = new Uint8Array(await subtle.sign({ name: 'ECDSA', hash: 'SHA-384' }, key.pair.privateKey, DATA));
  assert.equal(await verifyRaw(subtle, key.spki, { kind: 'ecdsa', hash: 'SHA-384' }, DATA, raw), true);
  assert.equal(await verifyRaw(subtle, key.spki, { kind: 'ecdsa', hash: 'SHA-256' }, DATA, raw), false);
  const spec = { kind: 'ecdsa', hash: 'SHA-384', der: true };
  assert.equal(await verifyRaw(subtle, key.spki, spec, DATA, ecdsaToDer(raw)), true);
  assert.equal(
    await verifyRaw(subtle, key.spki, spec, DATA, Uint8Array.of(1, 2, 3)),
    false,
    'unconvertible DER is "bad"',
  );
});

test('verifyRaw: a key of the wrong type, an unknown curve or kind, or no spec cannot be judged (null)', async () => {
  const ec = await newKey('P256');
  const rsa = await newKey('RSA');
  const sig = await signWith(ec, DATA);
  // The same key bits on secp256k1, a curve Web Crypto does not offer.
  const k1 = seq(seq(oid(OIDS.ecKey), oid('1.3.132.0.10')), ec.spki.subarray(derItem(ec.spki, 0).s).subarray(21));
  const cases = [
    [rsa.spki, { kind: 'ecdsa', hash: 'SHA-256' }],
    [ec.spki, { kind: 'rsa', hash: 'SHA-256' }],
    [ec.spki, { kind: 'ed25519' }],
    [ec.spki, { kind: 'dsa' }],
    [ec.spki, null],
    [k1, { kind: 'ecdsa', hash: 'SHA-256' }],
    [Uint8Array.of(48, 0), { kind: 'ecdsa', hash: 'SHA-256' }],
  ];
  for (const [spki, spec] of cases)
    assert.equal(await verifyRaw(subtle, spki, spec, DATA, sig), null, JSON.stringify(spec));
});

test('an RSASSA-PSS key is re-wrapped as rsaEncryption around the same key bits before import', async () => {
  const key = await newKey('PSS');
  const info = spkiInfo(key.spki);
  const pssSpki = seq(seq(oid(OIDS.rsaPss)), key.spki.subarray(info.bits.o, info.bits.e));
  const pssInfo = spkiInfo(pssSpki);
  assert.equal(pssInfo.oid, OIDS.rsaPss);
  assert.deepEqual([...plainRsaSpki(pssSpki, pssInfo)], [...key.spki]);
  const sig = await signWith(key, DATA);
  assert.equal(await verifyRaw(subtle, pssSpki, { kind: 'pss', hash: 'SHA-256', salt: 32 }, DATA, sig), true);
});

test('ecdsaDerToRaw: fixed-size r and s, leading zeros removed or added; too long or malformed is null', () => {
  const sigOf = (r, s) => seq(der(2, r), der(2, s));
  const r = [0, 0x80, ...new Array(31).fill(1)]; // 33 bytes with the sign byte
  const s = [5];
  const raw = ecdsaDerToRaw(sigOf(r, s), 32);
  assert.equal(raw.length, 64);
  assert.deepEqual([...raw.subarray(0, 32)], r.slice(1));
  assert.deepEqual([...raw.subarray(32)], [...new Array(31).fill(0), 5]);
  assert.equal(ecdsaDerToRaw(sigOf([1, ...new Array(32).fill(1)], s), 32), null);
  assert.equal(ecdsaDerToRaw(seq(der(2, [1])), 32), null);
  assert.equal(ecdsaDerToRaw(seq(der(2, [1]), der(4, [1])), 32), null);
  assert.equal(ecdsaDerToRaw(der(4, [1]), 32), null);
});

test('certIssuedBy: true for the issuer key, false for another; a PSS certificate with SHA-1 never issues', async () => {
  const issuer = await newKey('P256');
  const other = await newKey('P256');
  const key = await newKey('P256');
  const cert = parseCert(await makeCert({ subject: { CN: 'f' }, key, signer: issuer }));
  assert.equal(await certIssuedBy(subtle, cert, issuer.spki), true);
  assert.equal(await certIssuedBy(subtle, cert, other.spki), false);
  const rsa = await newKey('PSS');
  const sha1Pss = seq(oid(OIDS.rsaPss), seq(ctx(0, seq(oid('1.3.14.3.2.26'))), ctx(2, int(20))));
  const old = parseCert(await makeCert({ subject: { CN: 'v' }, key, signer: rsa, sigAlg: sha1Pss }));
  assert.equal(await certIssuedBy(subtle, old, rsa.spki), null);
});

test('hash names, base64, hex and byte comparison', async () => {
  const names = [
    ['sha256', 'SHA-256'],
    ['SHA-384', 'SHA-384'],
    ['Sha_512', 'SHA-512'],
    [undefined, 'SHA-256'],
    ['sha1', null],
    ['md5', null],
  ];
  for (const [text, want] of names) assert.equal(hashName(text), want, String(text));
  assert.deepEqual([...b64ToBytes('AQID\nBA==')], [1, 2, 3, 4]);
  assert.deepEqual([...b64ToBytes(' -_+/8=')], [0xfb, 0xff]);
  assert.deepEqual([...b64ToBytes('')], []);
  const text = Buffer.from(cat(new Uint8Array(300).map((_, i) => i))).toString('base64');
  assert.deepEqual([...b64ToBytes(text)], [...new Uint8Array(300).map((_, i) => i)]);
  assert.equal(hexAll(Uint8Array.of(0, 15, 255)), '000fff');
  assert.equal(
    hexAll(await digestOf(subtle, 'SHA-256', utf8Bytes('abc'))),
    'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
  );
  assert.equal(sameBytes(Uint8Array.of(1, 2), Uint8Array.of(1, 2)), true);
  assert.equal(sameBytes(Uint8Array.of(1, 2), Uint8Array.of(1, 3)), false);
  assert.equal(sameBytes(Uint8Array.of(1), Uint8Array.of(1, 2)), false);
  assert.equal(sameBytes(null, Uint8Array.of(1)), false);
});
