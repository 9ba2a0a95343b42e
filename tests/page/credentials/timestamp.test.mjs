import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { readTst, tstSigned } from '../../../page/credentials/timestamp.js';
import { coseParts } from '../../../page/credentials/cose.js';
import { findStore } from '../../../page/credentials/manifest.js';
import { readProvenance } from '../../../page/evidence/containers.js';
import { timeStampToken, newTsa, seq, int, set, cat, makeCert } from '../../support/c2pa-build.mjs';

const { subtle } = globalThis.crypto;

async function tokenOf(name) {
  const b = new Uint8Array(await readFile(new URL(`../../fixtures/c2pa/${name}`, import.meta.url)));
  const store = findStore((await readProvenance(b, null)).jumbf[0]);
  const active = store.children[store.children.length - 1];
  return coseParts(active.children.find((c) => c.label === 'c2pa.signature')).tst;
}

test('real tokens (v1 and v2): time, imprint hash and a signature that verifies', async () => {
  const cases = [
    ['C.jpg', '2024-08-06T21:53:37.000Z', 'SHA-256'],
    ['CACA.jpg', '2025-10-16T17:31:55.000Z', 'SHA-256'],
    ['truepic-20230212-camera.jpg', '2023-02-12T18:44:26.000Z', 'SHA-384'],
  ];
  for (const [name, when, hash] of cases) {
    const token = await tokenOf(name);
    const t = readTst(token);
    assert.equal(new Date(t.time).toISOString(), when, name);
    assert.equal(t.alg, hash, name);
    assert.equal(t.imprint.length, hash === 'SHA-256' ? 32 : 48, name);
    assert.equal(await tstSigned(subtle, token), true, name);
  }
});

test('a token whose authority signature or content was changed does not verify', async () => {
  const token = await tokenOf('C.jpg');
  const lastByte = token.slice();
  lastByte[lastByte.length - 1] ^= 1; // in the signature, the last field of the token
  assert.equal(await tstSigned(subtle, lastByte), false);
  const tsa = await newTsa();
  const imprint = new Uint8Array(32).fill(3);
  const time = Date.UTC(2024, 2, 3, 4, 5, 6);
  const good = await timeStampToken({ imprint, time, tsa });
  assert.equal(await tstSigned(subtle, good), true);
  assert.equal(await tstSigned(subtle, await timeStampToken({ imprint, time, tsa, breakSignature: true })), false);
  // Another imprint under the same signed attributes: the message digest no longer matches.
  const swapped = good.slice();
  swapped[Buffer.from(good).indexOf(Buffer.alloc(32, 3))] = 4;
  assert.equal(await tstSigned(subtle, swapped), false);
  // A signer certificate without the time-stamping purpose is not accepted.
  const plain = { key: tsa.key, cert: await makeCert({ subject: { CN: 'Sans usage' }, key: tsa.key }) };
  assert.equal(await tstSigned(subtle, await timeStampToken({ imprint, time, tsa: plain })), false);
});

test('readTst: a time-stamp response (status first) reads like the bare token; other layouts are null', async () => {
  const tsa = await newTsa();
  const imprint = new Uint8Array(48).fill(9);
  const time = Date.UTC(2025, 0, 2, 3, 4, 5);
  const token = await timeStampToken({ imprint, time, tsa });
  const response = seq(seq(int(0)), token);
  for (const t of [token, response]) {
    const facts = readTst(t);
    assert.equal(facts.time, time);
    assert.deepEqual([...facts.imprint], [...imprint]);
  }
  assert.equal(await tstSigned(subtle, response), true);
  for (const bad of [seq(), set(), cat([48, 3, 2, 1, 0]), Uint8Array.of(1), null]) assert.equal(readTst(bad), null);
  assert.equal(await tstSigned(subtle, seq()), false);
});
