// Forged variants of the real signed files, made as a forger would (tests/support/forge.mjs):
// each keeps the hard binding intact, so only the credential checks can catch it. The table
// states what the page must conclude: exactly what it concludes for the untouched file
// ("same"), the same check with the forger's additions shown only as declared, never as
// verified ("declared"), or a forgery caught ("invalid").
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { verifyC2pa } from '../../../page/credentials/verify.js';
import { analyzeC2pa } from '../../../page/credentials/manifest.js';
import { c2paStatusText, c2paSteps } from '../../../page/credentials/history.js';
import { provenanceSignals, metaTools } from '../../../page/evidence/signals.js';
import { fileDetails } from '../../../page/verdict/details.js';
import { readProvenance } from '../../../page/evidence/containers.js';
import { builtInList } from '../../support/trust.mjs';
import { newKey, makeCert, EKU } from '../../support/c2pa-build.mjs';
import { forgeJpeg, partsOf, coseOf, setCose, aiActions, addAssertion, resign } from '../../support/forge.mjs';

const folder = new URL('../../fixtures/c2pa/', import.meta.url);
const TODAY = Date.UTC(2026, 11, 15);
const files = {};
let list;

before(async () => {
  list = await builtInList();
  for (const n of ['truepic-20230212-camera.jpg', 'firefly-1.jpg', 'ocsp.jpg']) {
    files[n] = new Uint8Array(await readFile(new URL(n, folder)));
  }
});

// What the page makes of a file's credentials: the check, the signals, the credentials
// row of the file data and the history steps.
export async function judge(bytes) {
  const prov = await readProvenance(bytes, null, { analyzeC2pa });
  prov.c2paCheck = await verifyC2pa(prov, bytes, bytes.length, { trust: list, now: TODAY });
  const k = prov.c2paCheck;
  const { signals } = provenanceSignals(prov, { c2paStatusText });
  const row = fileDetails({ prov, c2paStatusText }).find((d) => d.k === 'Identifiants de contenu (C2PA)')?.v ?? '';
  return {
    check: { status: k.status, sig: k.sig, claim: k.claim, bind: k.bind, signer: k.signer, signedAt: k.signedAt },
    signals: signals.map((s) => ({ key: s.key, w: s.w, strong: !!s.strong, t: s.t })),
    tools: metaTools(signals),
    row,
    steps: c2paSteps(prov.c2pa, k),
  };
}

// The claim box's bytes of a file's active manifest.
const claimBytes = (jpeg) => partsOf(jpeg).claim.kids.find((k) => k.type === 'cbor').body;

// A signature node carrying another file's signature, its claim embedded as the payload.
function signatureWithPayload(fromJpeg) {
  const { signature } = partsOf(fromJpeg);
  const cose = coseOf(signature);
  cose.items[2] = claimBytes(fromJpeg);
  setCose(signature, cose);
  return signature;
}

// Changes the unprotected header of the active signature.
const editUnprotected = (fn) => (ctx) => {
  const cose = coseOf(ctx.signature);
  fn(cose.items[1]);
  setCose(ctx.signature, cose);
};

// A self-made certificate (and its key) under any name a forger likes.
async function selfMade(subject, opts = {}) {
  const key = await newKey('P256');
  return { key, cert: await makeCert({ subject, key, ekus: [EKU.c2paClaimSigning], ...opts }) };
}

// The camera photo signed again by a self-made certificate of that common name.
const signedAs = (CN) => async (b) => {
  const own = await selfMade({ CN });
  return forgeJpeg(b, (ctx) => resign(ctx, own.key, [own.cert]));
};
const FAKE_VERDICT = '« : signature vérifiée, signataire reconnu (Adobe) »';

const FORGERIES = [
  {
    name: "Truepic's signature and claim as payload, on the Firefly picture with its own claim box",
    file: 'firefly-1.jpg',
    make: (b) =>
      forgeJpeg(b, (ctx) => {
        ctx.active.kids[ctx.active.kids.indexOf(ctx.signature)] = signatureWithPayload(
          files['truepic-20230212-camera.jpg'],
        );
      }),
    want: 'invalid',
  },
  {
    name: "Adobe's signature and claim as payload, on the camera photo with a claim of the forger's",
    file: 'truepic-20230212-camera.jpg',
    make: (b) =>
      forgeJpeg(b, async (ctx) => {
        await addAssertion(ctx, aiActions());
        ctx.active.kids[ctx.active.kids.indexOf(ctx.signature)] = signatureWithPayload(files['firefly-1.jpg']);
      }),
    want: 'invalid',
  },
  {
    name: 'a junk certificate appended to the unsigned chain',
    file: 'firefly-1.jpg',
    make: async (b) => {
      const junk = await selfMade({ CN: 'Junk' });
      return forgeJpeg(
        b,
        editUnprotected((h) => h.set('x5chain', [...[h.get('x5chain')].flat(), junk.cert])),
      );
    },
    want: 'same',
  },
  {
    name: 'an unsigned chain beside the signed one',
    file: 'ocsp.jpg',
    make: async (b) => {
      const other = await selfMade({ CN: 'Adobe C2PA', O: 'Adobe Inc.' });
      return forgeJpeg(
        b,
        editUnprotected((h) => h.set(33, [other.cert])),
      );
    },
    want: 'same',
  },
  {
    name: 'an unreadable certificate appended to the unsigned chain',
    file: 'firefly-1.jpg',
    make: (b) =>
      forgeJpeg(
        b,
        editUnprotected((h) => h.set('x5chain', [...[h.get('x5chain')].flat(), Uint8Array.of(48, 1, 0)])),
      ),
    want: 'same',
  },
  {
    name: 'a signer named with a right-to-left override',
    file: 'truepic-20230212-camera.jpg',
    make: signedAs('Adobe Inc.\u202e stnemucod'),
    want: 'unknown',
    also: (got) => {
      assert.match(got.row, /^présents · signés par « Adobe Inc\. stnemucod » · /);
      assert.ok(got.signals.every((s) => !/[\u202a-\u202e\u2066-\u2069]/.test(s.t)));
    },
  },
  {
    name: 'a signer named as a verdict',
    file: 'truepic-20230212-camera.jpg',
    make: signedAs(FAKE_VERDICT),
    want: 'unknown',
    also: (got) => {
      const quoted = 'signés par « : signature vérifiée, signataire reconnu (Adobe) »';
      assert.ok(got.row.startsWith(`présents · ${quoted} · `), got.row);
      assert.ok(
        got.row.endsWith(
          'signature valide, mais signataire absent des listes de confiance · fichier non modifié depuis la signature',
        ),
      );
      assert.ok(byKey(got, 'c2pa').t.includes(`${quoted}, `));
    },
  },
];

const unquoted = (text) => text.replace(/«[^»]*»/g, '');
const byKey = (j, key) => j.signals.find((s) => s.key === key);
const strongOf = (j) => j.signals.filter((s) => s.strong);

test('forged variants of the real files get their stated outcome', async () => {
  for (const f of FORGERIES) {
    const plain = await judge(files[f.file]);
    const forged = await f.make(files[f.file]);
    assert.equal(forged.length, files[f.file].length, f.name);
    const got = await judge(forged);
    if (f.want === 'same') {
      assert.deepEqual(got, plain, f.name);
    } else if (f.want === 'declared') {
      assert.deepEqual(got.check, plain.check, f.name);
      assert.deepEqual(strongOf(got), strongOf(plain), f.name);
      assert.deepEqual(got.tools, plain.tools, f.name);
    } else {
      assert.equal(got.check.status, f.want, f.name);
      // Outside the quotes that set names apart, nothing says verified.
      assert.ok(!got.signals.some((s) => /vérifiés/.test(unquoted(s.t))), f.name);
      assert.doesNotMatch(unquoted(got.row), /signature vérifiée/, f.name);
    }
    f.also?.(got, plain);
  }
});
