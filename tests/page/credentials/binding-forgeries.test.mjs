// Forged variants of the signed test files aimed at the hard binding, each judged the way
// the page judges a dropped file (scanMeta over a Blob: the whole-file read, the 48 MiB
// head, the video's box walk, the binding re-computed from the file in pieces). The
// table says what each must give; none may be "valid" with a binding it did not hash.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { scanMeta } from '../../../page/evidence/scan.js';
import { analyzeC2pa } from '../../../page/credentials/manifest.js';
import { verifyC2pa } from '../../../page/credentials/verify.js';
import { c2paStatusText } from '../../../page/credentials/steps.js';
import { builtInList } from '../../support/trust.mjs';
import { makeChain, signedJpeg, trustList, cat, sha256 } from '../../support/c2pa-build.mjs';
import { FORGERIES } from './binding-forgeries.mjs';

const folder = new URL('../../fixtures/c2pa/', import.meta.url);
const ORACLE_DAY = Date.UTC(2026, 11, 15);
const NOW = Date.UTC(2030, 5, 1);

let builtIn;
let own; // a self-made chain, trusted here so that only the binding can fail
let ownTrust;

before(async () => {
  builtIn = await builtInList();
  own = await makeChain();
  ownTrust = trustList({ anchors: [['Faussaire SA', 'c2pa', own.rootCert]] });
});

const real = async (name) => new Uint8Array(await readFile(new URL(name, folder)));

// What the page would conclude of these bytes, with a trust list and a date.
async function judge({ bytes, parts, video = false, name = 'f.jpg', trust, now }) {
  const blob = new Blob(parts ?? [bytes]);
  const file = new File([blob], name, { type: video ? 'video/mp4' : '' });
  const credentials = {
    analyzeC2pa,
    verifyC2pa: (prov, b, size, options) => verifyC2pa(prov, b, size, { ...options, trust, now }),
  };
  const rec = await scanMeta(file, video, credentials);
  const k = rec.prov?.c2paCheck;
  return k && { status: k.status, bind: k.bind, bindWhy: k.bindWhy, text: c2paStatusText(k).short };
}

// Self-made credentials over a small JPEG; opts go to signedJpeg.
const selfMade = (opts) => async () => ({
  bytes: await signedJpeg({ signer: { key: own.leafKey, chain: own.chain }, ...opts }),
  trust: ownTrust,
  now: NOW,
});

const ofReal =
  (name, edit = (b) => b, extra = {}) =>
  async () => ({ bytes: edit((await real(name)).slice()), trust: builtIn, now: ORACLE_DAY, ...extra });

const MIB = 1048576;

const CASES = [
  // Controls: untouched files keep their verdict.
  { name: 'self-made, exact exclusion', make: selfMade({}), want: { status: 'valid', bind: 'ok' } },
  { name: 'Adobe Firefly untouched', make: ofReal('firefly-1.jpg'), want: { status: 'valid', bind: 'ok' } },
  {
    name: 'MP4 untouched (BMFF v2 hash)',
    make: ofReal('video1.mp4', undefined, { video: true }),
    want: { status: 'unknown', bind: 'ok' },
  },
  { name: 'HEIC untouched (data hash)', make: ofReal('trustnxt-icon-signed-v2.heic'), want: { bind: 'ok' } },
  // The official SDK's verdict: the BMFF hash does not match.
  {
    name: 'HEIC with a BMFF v2 hash',
    make: ofReal('trustnxt-icon-signed-v2-bmff-2.heic'),
    want: { status: 'altered' },
  },
  ...FORGERIES.map((f) => ({
    name: f.name,
    make: async () => {
      const made = await f.make({ real, selfMade: (o) => selfMade(o)(), builtIn, ORACLE_DAY });
      return { trust: builtIn, now: ORACLE_DAY, ...made };
    },
    want: f.want,
  })),
];

test('forged bindings: each gives its outcome, and none reads "unchanged" or "valid" without a hash', async () => {
  for (const c of CASES) {
    const made = await c.make();
    const got = await judge(made);
    assert.ok(got, c.name);
    for (const [k, v] of Object.entries(c.want)) assert.equal(got[k], v, `${c.name}: ${k}`);
    if (got.bind !== 'ok') {
      assert.notEqual(got.status, 'valid', c.name);
      assert.doesNotMatch(got.text, /non modifié/, c.name);
    }
  }
});

test('the binding of a file past the 48 MiB read is hashed from the file: a genuine one is still valid', async () => {
  // A self-made file whose image body is padded past 48 MiB, signed over all of it.
  const pad = new Uint8Array(49 * MIB);
  const body = (jpeg) => cat(jpeg, pad);
  const jpeg = await signedJpeg({
    signer: { key: own.leafKey, chain: own.chain },
    hashOf: async (soiAndBody) => sha256(cat(soiAndBody, pad)),
  });
  const got = await judge({ parts: [body(jpeg)], trust: ownTrust, now: NOW });
  assert.deepEqual([got.status, got.bind], ['valid', 'ok']);
  const flipped = body(jpeg);
  flipped[flipped.length - 1] = 1;
  assert.deepEqual(Object.values(await judge({ parts: [flipped], trust: ownTrust, now: NOW })).slice(0, 2), [
    'altered',
    'bad',
  ]);
});
