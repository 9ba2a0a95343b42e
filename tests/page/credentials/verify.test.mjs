import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { verifyC2pa, keptRanges, keptDigest } from '../../../page/credentials/verify.js';
import { analyzeC2pa } from '../../../page/credentials/manifest.js';
import { readProvenance, readVideoProvenance } from '../../../page/evidence/containers.js';
import { builtInList } from '../../support/trust.mjs';
import {
  makeChain,
  signedJpeg,
  newTsa,
  newKey,
  signWith,
  trustList,
  superbox,
  cborBox,
  assertion,
  cbor,
  seq,
  der,
  sha256,
} from '../../support/c2pa-build.mjs';

const folder = new URL('../../fixtures/c2pa/', import.meta.url);
const ORACLE_DAY = Date.UTC(2026, 11, 15); // the day the oracle judged certificate expiry
const NOW = Date.UTC(2030, 5, 1);

let c; // a chain under a trusted test root
let trust;

before(async () => {
  c = await makeChain();
  trust = trustList({ anchors: [['Essai SA', 'c2pa', c.rootCert]] });
});

const signer = () => ({ key: c.leafKey, chain: c.chain });

// The check of a JPEG built by signedJpeg, against the test root unless told otherwise.
async function checkOf(opts, { bytes, options } = {}) {
  const jpeg = await signedJpeg({ signer: signer(), ...opts });
  const prov = await readProvenance(jpeg, null, { analyzeC2pa });
  return verifyC2pa(prov, bytes ? bytes(jpeg) : jpeg, jpeg.length, { trust, now: NOW, ...options });
}

const brief = (k) => ({ status: k.status, sig: k.sig, claim: k.claim, bind: k.bind });

// ---- real files against the official SDK's results

// Where the rules of this verifier differ on purpose from the oracle's run.
const DIFFERENCES = {
  'amazon-titan-g1.png': 'valid', // the interim allowed list vouches for this leaf; the oracle ran without it
  // Its exclusion leaves the EXIF block out of the hash with the credentials: bytes nobody signed.
  'truepic-20230212-camera.jpg': 'altered',
  'prerelease.jpg': 'unknown', // read by its labels like any store; the SDK refuses the old layout
};

// The oracle's verdict in this verifier's words.
function oracleStatus(result) {
  const store = result.config_A.manifestStore;
  if (!store) return null;
  const codes = (store.validation_results?.activeManifest?.failure ?? []).map((f) => f.code);
  if (store.validation_state === 'Trusted') return 'valid';
  if (store.validation_state === 'Valid') return 'unknown';
  if (codes.includes('claimSignature.mismatch') || codes.includes('assertion.hashedURI.mismatch')) return 'invalid';
  if (codes.some((x) => /^assertion\.(dataHash|bmffHash)\.mismatch$/.test(x))) return 'altered';
  return 'invalid';
}

async function realCheck(name, list) {
  const bytes = new Uint8Array(await readFile(new URL(name, folder)));
  const video = name.endsWith('.mp4');
  const prov = video
    ? await readVideoProvenance(async (at, len) => bytes.subarray(at, at + len), bytes.length, { analyzeC2pa })
    : await readProvenance(bytes, null, { analyzeC2pa });
  const read = async (at, len) => bytes.subarray(at, at + len);
  return verifyC2pa(prov, video ? null : bytes, bytes.length, { trust: list, now: ORACLE_DAY, read });
}

test('every real file: the status agrees with the official SDK, except where the rules differ on purpose', async () => {
  const oracle = JSON.parse(await readFile(new URL('oracle-results.json', folder), 'utf8')).results;
  const list = await builtInList();
  const names = (await readdir(folder)).filter((n) => !/\.(md|json)$/.test(n));
  assert.equal(names.length, Object.keys(oracle).length);
  for (const name of names) {
    const want = DIFFERENCES[name] ?? oracleStatus(oracle[name]);
    const got = await realCheck(name, list);
    if (want === null) {
      assert.equal(got.checked && got.status !== 'unchecked', false, name);
      continue;
    }
    assert.equal(got.status, want, name);
    // A hashed-reference mismatch names the same assertion as the oracle does.
    const failures = oracle[name].config_A.manifestStore?.validation_results.activeManifest.failure ?? [];
    const mismatched = failures
      .filter((f) => f.code === 'assertion.hashedURI.mismatch')
      .map((f) => f.url.split('/').pop());
    assert.deepEqual(got.claimBad, mismatched, name);
  }
});

test('real files: which part failed, the signing time and the trusted entity', async () => {
  const list = await builtInList();
  const cases = {
    'adobe-20220124-E-sig-CA.jpg': { sig: 'bad', timeFrom: 'now' },
    'adobe-20220124-XCA.jpg': { sig: 'ok', claim: 'ok', bind: 'bad' },
    'firefly-1.jpg': { alg: 'PS256', timeFrom: 'tst', entity: 'Adobe Systems Incorporated', list: 'itl' },
    'truepic-20230212-camera.jpg': {
      alg: 'ES256',
      bind: 'bad',
      bindWhy: 'exclusions',
      entity: 'Truepic',
      signedAt: '2023-02-12T18:44:26.000Z',
    },
    'CACA.jpg': { timeFrom: 'tst', why: 'unknown', manifests: 2 },
    'video1.mp4': { bind: 'ok', signer: 'C2PA Test Signing Cert — C2PA Signer' },
    'trustnxt-icon-signed-v2-bmff-2.heic': { sig: 'ok', claim: 'ok', bind: 'bad' },
    'trustnxt-icon-signed-v2.heic': { bind: 'ok' },
  };
  for (const [name, want] of Object.entries(cases)) {
    const k = await realCheck(name, list);
    const seen = {
      ...k,
      entity: k.trust?.entity,
      list: k.trust?.list,
      why: k.trust?.why,
      signedAt: k.signedAt && new Date(k.signedAt).toISOString(),
    };
    for (const [field, v] of Object.entries(want)) assert.equal(seen[field], v, `${name} ${field}`);
  }
});

// ---- the claim signature

test('ECDSA: raw r‖s and DER signatures; a 64-byte one starting with 0x30 is still raw', async () => {
  assert.deepEqual(brief(await checkOf({})), { status: 'valid', sig: 'ok', claim: 'ok', bind: 'ok' });
  const fromDer = await checkOf({ sigForm: 'der' });
  assert.deepEqual([fromDer.sig, fromDer.alg], ['ok', 'ES256']);
  const startsWith30 = async (data) => {
    for (;;) {
      const sig = await signWith(c.leafKey, data);
      if (sig[0] === 48) return sig;
    }
  };
  assert.equal((await checkOf({ sign: startsWith30 })).sig, 'ok');
  // DER whose integers do not fit the curve is a bad signature, not an unsupported one.
  const tooLong = async () => seq(der(2, new Array(34).fill(1)), der(2, [1]));
  assert.deepEqual(brief(await checkOf({ sign: tooLong })), { status: 'invalid', sig: 'bad', claim: 'ok', bind: 'ok' });
});

test('PS256, Ed25519 and an algorithm outside the list', async () => {
  for (const [kind, alg, name] of [
    ['PSS', -37, 'PS256'],
    ['Ed25519', -8, 'Ed25519'],
  ]) {
    const chain = await makeChain({ leafKind: kind });
    const k = await verifyC2pa(
      await readProvenance(await signedJpeg({ signer: { key: chain.leafKey, chain: chain.chain }, alg }), null, {
        analyzeC2pa,
      }),
      null,
      0,
      { trust: trustList({ anchors: [['Essai', 'c2pa', chain.rootCert]] }), now: NOW },
    );
    assert.deepEqual([k.sig, k.alg, k.trust?.ok], ['ok', name, true], name);
  }
  const rs256 = await checkOf({ alg: -257 });
  assert.deepEqual([rs256.sig, rs256.alg, rs256.status, rs256.trust], ['unsupported', '', 'unchecked', null]);
  const otherKey = await newKey('P256');
  const forged = await checkOf({ sign: (data) => signWith(otherKey, data) });
  assert.deepEqual([forged.sig, forged.status], ['bad', 'invalid']);
});

// ---- assertion hashes

test('assertion references: unreferenced, missing, unhashable and absent references make the claim bad', async () => {
  const unref = await checkOf({ unreferenced: [['stds.exif', { a: 1 }]] });
  assert.deepEqual([unref.status, unref.claimBad], ['invalid', ['stds.exif (non signée)']]);
  const none = await checkOf({ claim: (cl) => ({ ...cl, assertions: [] }) });
  assert.deepEqual([none.status, none.sig, none.claimBad], ['invalid', 'ok', ['c2pa.hash.data (non signée)']]);
  const odd = await checkOf({
    assertions: [['c2pa.actions', { actions: [] }]],
    claim: (cl) => ({
      ...cl,
      assertions: [
        ...cl.assertions,
        { url: 'self#jumbf=c2pa.assertions/absente', hash: new Uint8Array(32) },
        { hash: new Uint8Array(32) },
        { url: 'self#jumbf=c2pa.assertions/c2pa.actions', hash: 'pas des octets' },
        { url: 'self#jumbf=c2pa.assertions/c2pa.actions', hash: new Uint8Array(32), alg: 'md5' },
        null,
        'texte',
        7,
      ],
    }),
  });
  assert.deepEqual(odd.claimBad, ['absente', '?', 'c2pa.actions', 'c2pa.actions']);
  assert.equal(odd.status, 'invalid');
});

test('an assertion whose hash covers only its last content box still matches; created and gathered lists count', async () => {
  const actions = { actions: [{ action: 'c2pa.created' }] };
  const k = await checkOf({
    assertions: [['c2pa.actions', actions]],
    claim: async (cl) => {
      const [act, hash] = cl.assertions;
      act.hash = await sha256(cbor(actions));
      return { ...cl, assertions: undefined, created_assertions: [act], gathered_assertions: [hash] };
    },
  });
  assert.deepEqual([k.claim, k.claimBad, k.status], ['ok', [], 'valid']);
});

// ---- hard binding

test('data hash: overlapping exclusions or one past the end alter the file; tampered bytes too', async () => {
  const overlap = await checkOf({
    exclusions: () => [
      { start: 2, length: 10 },
      { start: 8, length: 10 },
    ],
  });
  assert.deepEqual(brief(overlap), { status: 'altered', sig: 'ok', claim: 'ok', bind: 'bad' });
  const past = await checkOf({ exclusions: (n) => [{ start: 2, length: n + 10 }] });
  assert.equal(past.status, 'altered');
  const tampered = await checkOf({
    afterSign: (jpeg) => {
      jpeg[jpeg.length - 10] ^= 1;
      return jpeg;
    },
  });
  assert.deepEqual([tampered.bind, tampered.status], ['bad', 'altered']);
  const numbered = await checkOf({ dataHash: 'c2pa.hash.data__2' });
  assert.equal(numbered.bind, 'ok');
});

test('the digest of the kept ranges equals that of their concatenation, and the file is left as it was', async () => {
  const { subtle } = globalThis.crypto;
  const n = 3 * 1048576;
  const file = new Uint8Array(n).map((_, i) => (i * 2654435761) >>> 24);
  const original = file.slice();
  const cases = [
    [],
    [{ start: 2, length: 100 }],
    [
      { start: 500, length: 50 },
      { start: 2, length: 100 },
    ],
    [{ start: 0, length: 10 }],
    [{ start: n - 10, length: 10 }],
    [
      { start: 2, length: 100 },
      { start: 1572864, length: 10 },
    ], // more than 1 MiB before the last range: copied instead
    [{ start: 0, length: n }],
  ];
  for (const exclusions of cases) {
    const kept = keptRanges(n, exclusions);
    const joined = new Uint8Array(kept.reduce((t, [a, b]) => t + b - a, 0));
    let at = 0;
    for (const [a, b] of kept) {
      joined.set(file.subarray(a, b), at);
      at += b - a;
    }
    assert.deepEqual(
      [...(await keptDigest(subtle, 'SHA-256', file, kept))],
      [...(await sha256(joined))],
      JSON.stringify(exclusions),
    );
    assert.ok(Buffer.from(file).equals(Buffer.from(original)), 'the file bytes are unchanged');
  }
  assert.equal(
    keptRanges(100, [
      { start: 2, length: 10 },
      { start: 5, length: 1 },
    ]),
    null,
  );
  assert.equal(keptRanges(100, [{ start: 95, length: 10 }]), null);
  // An exclusion that is not whole numbers is not skipped: the binding cannot be judged by the rest.
  for (const bad of [{ start: 'x', length: 1 }, null, { start: 2, length: NaN }, { start: -1, length: 3 }])
    assert.equal(keptRanges(100, [{ start: 2, length: 3 }, bad]), null, JSON.stringify(bad));
});

test('binding not re-computed: never "valid"; a malformed exclusion list is a bad binding', async () => {
  const partial = await checkOf({}, { bytes: (jpeg) => jpeg.subarray(0, jpeg.length - 1) });
  assert.deepEqual([partial.bind, partial.bindWhy, partial.status], ['unchecked', 'partial', 'unchecked']);
  const video = await checkOf({}, { bytes: () => null });
  assert.deepEqual([video.bind, video.bindWhy, video.status], ['unchecked', 'partial', 'unchecked']);
  const boxes = await checkOf({ dataHash: 'c2pa.hash.boxes' });
  assert.deepEqual([boxes.bind, boxes.bindWhy, boxes.status], ['unchecked', 'method', 'unchecked']);
  const noHash = await checkOf({ dataHash: false });
  assert.deepEqual([noHash.bind, noHash.bindWhy], ['none', '']);
  assert.notEqual(noHash.status, 'valid');
  const incomplete = await checkOf({ exclusions: () => 'aucune' });
  assert.deepEqual([incomplete.bind, incomplete.bindWhy, incomplete.status], ['bad', 'exclusions', 'altered']);
  // The same file read through a range reader instead of whole: the same verdict.
  const jpeg = await signedJpeg({ signer: signer() });
  const prov = await readProvenance(jpeg, null, { analyzeC2pa });
  const read = async (at, len) => jpeg.slice(at, at + len);
  const streamed = await verifyC2pa(prov, null, jpeg.length, { trust, now: NOW, read });
  assert.deepEqual(brief(streamed), { status: 'valid', sig: 'ok', claim: 'ok', bind: 'ok' });
});

// ---- signing time and trust

test('an expired certificate covered by a trusted time-stamp is valid; other tokens date nothing', async () => {
  const short = await makeChain({ leaf: { notBefore: Date.UTC(2023, 0, 1), notAfter: Date.UTC(2024, 0, 1) } });
  const tsa = await newTsa();
  const oldTsa = await newTsa({ notAfter: Date.UTC(2023, 0, 1) }); // lapsed before the stamp
  const selfMade = await newTsa(); // an authority no list names
  const list = trustList({
    anchors: [['Essai', 'c2pa', short.rootCert]],
    tsa: [
      ['Horodateur', tsa.cert],
      ['Ancien horodateur', oldTsa.cert],
    ],
  });
  const signedIn2023 = Date.UTC(2023, 5, 1, 12);
  const own = { key: short.leafKey, chain: short.chain };
  const withToken = async (tst) => {
    const jpeg = await signedJpeg({ signer: own, tst });
    return verifyC2pa(await readProvenance(jpeg, null, { analyzeC2pa }), jpeg, jpeg.length, { trust: list, now: NOW });
  };
  const brief = (k) => [k.status, k.timeFrom, k.signedAt, k.tst, k.trust.why];
  const stamped = ['valid', 'tst', signedIn2023, 'ok', ''];
  const cases = [
    ['v1 token of a trusted authority', { tsa }, stamped],
    ['v2 token of a trusted authority', { tsa, v2: true }, stamped],
    ['a malformed sigTst before a sound sigTst2', { tsa, v2: true, junkFirst: true }, stamped],
    ['a token whose signature is broken', { tsa, breakSignature: true }, ['unknown', 'now', null, 'none', 'expired']],
    ['a self-made authority', { tsa: selfMade }, ['unknown', 'now', null, 'untrusted', 'expired']],
    ['an authority whose certificate lapsed before', { tsa: oldTsa }, ['unknown', 'now', null, 'untrusted', 'expired']],
  ];
  for (const [name, tst, want] of cases) {
    assert.deepEqual(brief(await withToken({ time: signedIn2023, ...tst })), want, name);
  }
});

test('the active manifest is the last one with a claim; only those are counted', async () => {
  const earlier = superbox('urn:avant', superbox('c2pa.claim', cborBox({ claim_generator: 'Ancien' })));
  const noClaim = superbox('urn:sans-claim', superbox('c2pa.assertions', assertion('stds.exif', { a: 1 })));
  const k = await checkOf({ extraManifests: [earlier], trailing: [noClaim] });
  assert.deepEqual([k.manifests, k.status, k.signer], [2, 'valid', 'Studio Test — Signataire']);
});

test('untrusted is not invalid: a sound signature by an unknown signer is "unknown"', async () => {
  const stranger = await makeChain();
  const k = await checkOf({}, { options: { trust: trustList({ anchors: [['Autre', 'c2pa', stranger.rootCert]] }) } });
  assert.deepEqual([k.status, k.sig, k.claim, k.bind, k.trust.why], ['unknown', 'ok', 'ok', 'ok', 'unknown']);
});

test('without the built-in list (it does not inflate here), a sound signature is "unknown" with no list', async () => {
  const k = await checkOf({}, { options: { trust: undefined } });
  assert.deepEqual([k.status, k.trust.why], ['unknown', 'no-list']);
});

test('nothing to verify, unreadable claims and failures inside: unchecked, never a throw', async () => {
  const empty = await verifyC2pa({ jumbf: [] }, null, 0);
  assert.deepEqual([empty.checked, empty.status], [false, 'unchecked']);
  assert.equal((await verifyC2pa(null, null, 0)).status, 'unchecked');
  const noStore = await verifyC2pa({ jumbf: [superbox('autre')] }, null, 0);
  assert.equal(noStore.checked, false);
  const badClaim = superbox('c2pa', superbox('urn:x', superbox('c2pa.claim', cborBox(Uint8Array.of(0x84)))));
  const unreadable = await verifyC2pa({ jumbf: [badClaim] }, null, 0, { trust });
  assert.deepEqual(
    [unreadable.checked, unreadable.status, unreadable.sig, unreadable.manifests],
    [true, 'unchecked', 'none', 1],
  );
  const failing = { ...globalThis.crypto.subtle, digest: () => Promise.reject(new Error('panne')) };
  failing.importKey = globalThis.crypto.subtle.importKey.bind(globalThis.crypto.subtle);
  failing.verify = globalThis.crypto.subtle.verify.bind(globalThis.crypto.subtle);
  const k = await checkOf({}, { options: { subtle: failing } });
  assert.deepEqual([k.status, k.error, k.sig], ['unchecked', 'panne', 'ok']);
});
