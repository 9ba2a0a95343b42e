import { test } from 'node:test';
import assert from 'node:assert/strict';
import { derItem, derName, certNames, oidOf, derTime, derWrap, algId } from '../../../page/credentials/der.js';
import {
  der,
  seq,
  set,
  oid,
  name,
  bmp,
  printable,
  utf8Str,
  ascii,
  cat,
  makeCert,
  newKey,
} from '../../support/c2pa-build.mjs';

test('derItem reads short and long definite lengths; indefinite, over-long or overrunning items are null', () => {
  assert.deepEqual(derItem(Uint8Array.of(4, 2, 9, 9), 0), { tag: 4, o: 0, s: 2, e: 4, next: 4 });
  const long = cat([48, 0x82, 1, 0], new Uint8Array(256));
  assert.deepEqual(derItem(long, 0), { tag: 48, o: 0, s: 4, e: 260, next: 260 });
  assert.equal(derItem(Uint8Array.of(48, 0x80, 0, 0), 0), null);
  assert.equal(derItem(Uint8Array.of(48, 0x85, 0, 0, 0, 0, 1, 0), 0), null);
  assert.equal(derItem(Uint8Array.of(4, 3, 9, 9), 0), null);
  assert.equal(derItem(Uint8Array.of(4, 1, 9), 0, 2), null); // past the given end
  assert.equal(derItem(Uint8Array.of(4), 0), null);
});

test('derName: UTF8String, BMPString and PrintableString values; other attributes skipped; later wins', () => {
  const n = seq(
    set(seq(oid('2.5.4.6'), printable('FR'))),
    set(seq(oid('2.5.4.10'), utf8Str('Société Générale'))),
    set(seq(oid('2.5.4.3'), bmp('Élodie ✓'))),
    set(seq(oid('2.5.4.7'), utf8Str('Paris'))),
    set(seq(oid('2.5.4.11'), utf8Str('Labo')), seq(oid('2.5.4.11'), utf8Str('Atelier'))),
  );
  assert.deepEqual(derName(n, derItem(n, 0)), { C: 'FR', O: 'Société Générale', CN: 'Élodie ✓', OU: 'Atelier' });
  const latin = seq(set(seq(oid('2.5.4.3'), der(20, [0xe9, 0x74, 0xe9]))));
  assert.deepEqual(derName(latin, derItem(latin, 0)), { CN: 'été' });
});

test('certNames: subject and issuer of a certificate, with or without the version field; null otherwise', async () => {
  const key = await newKey('P256');
  const cert = await makeCert({ subject: { CN: 'Feuille', O: 'Maison' }, issuer: { CN: 'Autorité' }, key });
  assert.deepEqual(certNames(cert), { subject: { CN: 'Feuille', O: 'Maison' }, issuer: { CN: 'Autorité' } });
  // A version-1 certificate has no [0] field.
  const v1 = seq(seq(der(2, [1]), seq(oid('1.2.840.10045.4.3.2')), name({ CN: 'A' }), seq(), name({ CN: 'B' })));
  assert.deepEqual(certNames(v1), { issuer: { CN: 'A' }, subject: { CN: 'B' } });
  assert.equal(certNames(seq(seq(der(2, [1]), seq(), der(4, [0]), seq(), name({ CN: 'B' })))), null);
  assert.equal(certNames(Uint8Array.of(1, 2, 3)), null);
  assert.equal(certNames(null), null);
});

test('oidOf reads dotted identifiers; anything but an identifier is empty', () => {
  for (const id of ['1.2.840.10045.4.3.2', '2.16.840.1.101.3.4.2.1', '1.3.101.112', '1.3.6.1.4.1.62558.2.1']) {
    const b = oid(id);
    assert.equal(oidOf(b, derItem(b, 0)), id);
  }
  const notOid = der(4, [1, 2]);
  assert.equal(oidOf(notOid, derItem(notOid, 0)), '');
  assert.equal(oidOf(der(6), derItem(der(6), 0)), '');
});

test('derTime: UTCTime years 49 and 50, GeneralizedTime with a fraction, local times and offsets refused', () => {
  const t = (tag, text) => {
    const b = der(tag, ascii(text));
    return derTime(b, derItem(b, 0));
  };
  const cases = [
    [23, '491231235959Z', Date.UTC(2049, 11, 31, 23, 59, 59)],
    [23, '500101000000Z', Date.UTC(1950, 0, 1)],
    [23, '2401020304Z', Date.UTC(2024, 0, 2, 3, 4)],
    [24, '20240102030405.678Z', Date.UTC(2024, 0, 2, 3, 4, 5)],
    [24, '20991231235959Z', Date.UTC(2099, 11, 31, 23, 59, 59)],
    [24, '20240102030405', null],
    [23, '240102030405+0100', null],
    [4, '240102030405Z', null],
  ];
  for (const [tag, text, want] of cases) assert.equal(t(tag, text), want, text);
});

test('derWrap writes the definite length in its shortest of the four forms', () => {
  for (const [n, head] of [
    [5, [48, 5]],
    [200, [48, 129, 200]],
    [300, [48, 130, 1, 44]],
    [70000, [48, 131, 1, 17, 112]],
  ]) {
    const out = derWrap(48, [new Uint8Array(n - 1), new Uint8Array(1)]);
    assert.deepEqual([...out.subarray(0, head.length)], head, `${n}`);
    assert.equal(derItem(out, 0).e, out.length);
  }
});

test('algId splits an AlgorithmIdentifier into its identifier and parameters', () => {
  const a = seq(oid('1.2.840.10045.2.1'), oid('1.2.840.10045.3.1.7'));
  const got = algId(a, derItem(a, 0));
  assert.equal(got.oid, '1.2.840.10045.2.1');
  assert.equal(oidOf(a, got.p), '1.2.840.10045.3.1.7');
  const bare = seq(oid('1.3.101.112'));
  assert.deepEqual(algId(bare, derItem(bare, 0)), { oid: '1.3.101.112', p: null });
  assert.equal(algId(oid('1.3.101.112'), derItem(oid('1.3.101.112'), 0)), null);
});
