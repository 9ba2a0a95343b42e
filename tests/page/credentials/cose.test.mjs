import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { coseSigner, coseParts } from '../../../page/credentials/cose.js';
import { findStore } from '../../../page/credentials/manifest.js';
import { readProvenance } from '../../../page/evidence/containers.js';
import { cbor, Tag, makeCert, newKey } from '../../support/c2pa-build.mjs';

const entry = (value) => ({ type: 'cbor', bytes: cbor(value) });
const sign1 = (prot, unprot, payload = null, sig = Uint8Array.of(1, 2)) => [cbor(prot), unprot, payload, sig];

async function leaf(subject) {
  return makeCert({ subject, issuer: { CN: 'CA' }, key: await newKey('P256') });
}

test('signer label: organisation then common name, duplicates and empties dropped, with or without tag 18', async () => {
  const cases = [
    [{ O: 'Studio', CN: 'Signataire' }, 'Studio — Signataire'],
    [{ O: 'Même', CN: 'Même' }, 'Même'],
    [{ CN: 'Seul nom' }, 'Seul nom'],
    [{ O: '  ', CN: 'Blanc' }, 'Blanc'],
    [{ C: 'FR' }, null],
    // Names are the forger's text: no bidi override, control or quote character survives,
    // white space runs become one space, and a long name is cut.
    [{ O: 'Studio\u202e tset', CN: 'Nom\u0007\u200b\r\n  propre' }, 'Studio tset — Nom propre'],
    [
      { CN: '« : signature vérifiée, signataire reconnu (Adobe) »' },
      ': signature vérifiée, signataire reconnu (Adobe)',
    ],
    [{ CN: 'x'.repeat(200) }, `${'x'.repeat(63)}…`],
  ];
  for (const [subject, want] of cases) {
    const cert = await leaf(subject);
    const s = sign1(new Map([[1, -7]]), new Map([[33, [cert]]]));
    assert.equal(coseSigner(entry(s)), want, JSON.stringify(subject));
    assert.equal(coseSigner(entry(new Tag(18, s))), want);
  }
});

test('signer label: chain under the x5chain text key, as a single byte string, or in the protected header', async () => {
  const cert = await leaf({ O: 'Studio', CN: 'Clé' });
  const cases = [
    sign1(new Map(), { x5chain: cert }),
    sign1(new Map([[33, [cert]]]), {}),
    sign1({ x5chain: [cert] }, 'pas un dictionnaire'),
  ];
  for (const s of cases) assert.equal(coseSigner(entry(s)), 'Studio — Clé');
  assert.equal(coseSigner(entry(sign1(new Map(), new Map([[33, ['texte']]])))), null);
  assert.equal(coseSigner(entry([1, 2, 3])), null);
  assert.equal(coseSigner({ type: 'cbor', bytes: Uint8Array.of(0x84) }), null);
});

test('coseParts: headers, detached payload, chain order and the first time-stamp token', async () => {
  const a = await leaf({ CN: 'A' });
  const b = await leaf({ CN: 'B' });
  const prot = new Map([[1, -35]]);
  const tst = Uint8Array.of(48, 0);
  const node = {
    data: [
      entry('pas une signature'),
      entry(
        new Tag(
          18,
          sign1(
            prot,
            new Map([
              [33, [a, 'x', b]],
              ['sigTst2', { tstTokens: [{ val: Uint8Array.of(1) }] }],
              ['sigTst', { tstTokens: [{ val: tst }, { val: Uint8Array.of(2) }] }],
            ]),
          ),
        ),
      ),
    ],
  };
  const p = coseParts(node);
  assert.equal(p.alg, -35);
  assert.deepEqual([...p.protectedBytes], [...cbor(prot)]);
  assert.equal(p.payload, null);
  assert.deepEqual([...p.sig], [1, 2]);
  assert.deepEqual(
    p.chain.map((c) => [...c]),
    [[...a], [...b]],
  );
  assert.deepEqual([...p.tst], [...tst]);

  const v2 = coseParts({
    data: [entry(sign1(new Map(), { sigTst2: { tstTokens: [{ val: tst }] } }, Uint8Array.of(5)))],
  });
  assert.deepEqual([...v2.tst], [...tst]);
  assert.deepEqual([...v2.payload], [5]);
  assert.deepEqual(v2.chain, []);
  assert.equal(v2.alg, undefined);

  // An empty or unreadable protected header gives an empty map; the chain may sit there.
  const inProt = coseParts({ data: [entry([cbor(new Map([[33, a]])), null, null, Uint8Array.of(1)])] });
  assert.equal(inProt.chain.length, 1);
  assert.equal(coseParts({ data: [entry([new Uint8Array(0), {}, null, Uint8Array.of(1)])] }).alg, undefined);
  assert.equal(coseParts({ data: [entry(['texte', {}, null, Uint8Array.of(1)])] }), null);
  assert.equal(coseParts({ data: [] }), null);
});

test('real signature (C.jpg): PS256, detached payload, leaf and intermediate certificates and a time-stamp token', async () => {
  const bytes = new Uint8Array(await readFile(new URL('../../fixtures/c2pa/C.jpg', import.meta.url)));
  const prov = await readProvenance(bytes, null);
  const store = findStore(prov.jumbf[0]);
  const sig = store.children[0].children.find((c) => c.label === 'c2pa.signature');
  const p = coseParts(sig);
  assert.equal(p.alg, -37);
  assert.equal(p.payload, null);
  assert.equal(p.chain.length, 2);
  assert.ok(p.tst && p.tst.length > 1000);
  assert.equal(coseSigner(sig.data[0]), 'C2PA Test Signing Cert — C2PA Signer');
});
