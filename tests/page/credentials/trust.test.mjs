import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { withBuiltInTrust, builtInList } from '../../support/trust.mjs';
import { makeChain, makeCert, newKey, trustList, sha256, hex, EKU } from '../../support/c2pa-build.mjs';

const { subtle } = globalThis.crypto;
const AT = Date.UTC(2030, 5, 1);
let trust; // trust.js, with the packed built-in list as the bundle carries it
let c; // root → intermediate → leaf

before(async () => {
  trust = await withBuiltInTrust();
  c = await makeChain();
});

const storeOf = (opts) => trust.loadTrust(trustList(opts));
const judge = (chain, store, time = AT) => trust.checkSigner(subtle, chain, time, store);
const brief = (v) => [v.ok, v.why, v.entity, v.list];

test('a chain that reaches an anchor is trusted, by the anchor entity and list', async () => {
  const store = storeOf({ anchors: [['Essai SA', 'c2pa', c.rootCert]] });
  assert.deepEqual(brief(await judge(c.chain, store)), [true, '', 'Essai SA', 'c2pa']);
  // With the root inside the chain, it is met by byte equality.
  assert.deepEqual(brief(await judge([...c.chain, c.rootCert], store)), [true, '', 'Essai SA', 'c2pa']);
  // An anchor whose name differs from the chain's issuer is still found by its key.
  const renamed = await makeCert({ subject: { CN: 'Autre nom' }, key: c.rootKey, ca: true, keyUsage: 6 });
  const unrelated = await makeCert({ subject: { CN: 'Sans rapport' }, key: await newKey('P256'), ca: true });
  const other = storeOf({
    anchors: [
      ['Autre', 'itl', unrelated],
      ['Renommée', 'itl', renamed],
    ],
  });
  assert.deepEqual(brief(await judge(c.chain, other)), [true, '', 'Renommée', 'itl']);
  // An anchor named as the issuer is the only one tried: a namesake with another key fails.
  const namesake = storeOf({
    anchors: [
      ['Homonyme', 'c2pa', (await makeChain()).rootCert],
      ['Renommée', 'itl', renamed],
    ],
  });
  assert.equal((await judge(c.chain, namesake)).why, 'unknown');
});

test('untrusted, broken and profile failures are told apart, in the order they are checked', async () => {
  const noLeafEku = await makeChain({ leaf: { ekus: undefined } });
  const caLeaf = await makeChain({ leaf: { ca: true } });
  const noSign = await makeChain({ leaf: { keyUsage: 0x04 } });
  const otherEku = await makeChain({ leaf: { ekus: [EKU.serverAuth] } });
  const stampOnly = await makeChain({ leaf: { ekus: [EKU.timeStamping] } });
  const notCaMid = await makeChain({ mid: { ca: false } });
  const stranger = await makeChain();
  const anchorsOf = (...chains) => storeOf({ anchors: chains.map((x, i) => [`Racine ${i}`, 'c2pa', x.rootCert]) });
  const cases = [
    ['unknown signer', stranger.chain, anchorsOf(c), 'unknown'],
    ['unknown signer whose leaf also fails the profile', noLeafEku.chain, anchorsOf(c), 'unknown'],
    ['intermediate without the CA flag', notCaMid.chain, anchorsOf(notCaMid), 'broken'],
    ['a certificate not signed by the next', [c.leafCert, stranger.midCert], anchorsOf(c, stranger), 'broken'],
    // Certificates off the path are ignored, wherever they sit and whatever they hold.
    [
      'the path among stray certificates',
      [c.leafCert, stranger.leafCert, Uint8Array.of(48, 1, 0), c.midCert],
      anchorsOf(c),
      '',
    ],
    ['leaf without extKeyUsage', noLeafEku.chain, anchorsOf(noLeafEku), 'profile'],
    ['leaf with cA true', caLeaf.chain, anchorsOf(caLeaf), 'profile'],
    ['leaf whose keyUsage lacks digitalSignature', noSign.chain, anchorsOf(noSign), 'profile'],
    ['leaf with no accepted EKU', otherEku.chain, anchorsOf(otherEku), 'profile'],
    // Listed for time-stamping authorities, the usage does not make a content signer.
    [
      'leaf with only the time-stamping EKU',
      stampOnly.chain,
      storeOf({ anchors: [['Racine', 'c2pa', stampOnly.rootCert]], ekus: [EKU.timeStamping, EKU.c2paClaimSigning] }),
      'profile',
    ],
  ];
  for (const [what, chain, store, why] of cases) {
    const v = await judge(chain, store);
    assert.deepEqual([v.ok, v.why], [!why, why], what);
  }
});

test('validity is judged at the signing time on the certificates up to the anchor, bounds included', async () => {
  const expiring = await makeChain({ leaf: { notBefore: Date.UTC(2024, 0, 1), notAfter: Date.UTC(2025, 0, 1) } });
  const store = storeOf({ anchors: [['Essai', 'c2pa', expiring.rootCert]] });
  const at = async (t) => (await judge(expiring.chain, store, t)).why;
  assert.equal(await at(Date.UTC(2024, 6, 1)), '');
  assert.equal(await at(Date.UTC(2025, 0, 1)), '', 'notAfter itself is still valid');
  assert.equal(await at(Date.UTC(2024, 0, 1)), '', 'notBefore itself is valid');
  assert.equal(await at(Date.UTC(2025, 0, 1, 0, 0, 1)), 'expired');
  assert.equal(await at(Date.UTC(2023, 11, 31)), 'not-yet');

  // The anchor's own certificate counts too.
  const oldRoot = await makeChain({ root: { notAfter: Date.UTC(2026, 0, 1) } });
  const oldStore = storeOf({ anchors: [['Essai', 'c2pa', oldRoot.rootCert]] });
  assert.equal((await judge(oldRoot.chain, oldStore)).why, 'expired');

  // Trusted, expired and off-profile: the profile is reported.
  const both = await makeChain({ leaf: { ekus: undefined, notAfter: Date.UTC(2025, 0, 1) } });
  assert.equal((await judge(both.chain, storeOf({ anchors: [['E', 'c2pa', both.rootCert]] }))).why, 'profile');
});

test('a leaf that is itself an anchor is trusted by byte equality, its validity judged on it alone', async () => {
  const staleMid = await makeChain({ mid: { notAfter: Date.UTC(2025, 0, 1) } });
  const store = storeOf({ anchors: [['Feuille', 'itl', staleMid.leafCert]] });
  assert.deepEqual(brief(await judge(staleMid.chain, store)), [true, '', 'Feuille', 'itl']);
  const staleLeaf = await makeChain({ leaf: { notAfter: Date.UTC(2025, 0, 1) } });
  const leafStore = storeOf({ anchors: [['Feuille', 'itl', staleLeaf.leafCert]] });
  assert.equal((await judge(staleLeaf.chain, leafStore)).why, 'expired');
});

test('an allowed leaf digest is trusted on the interim list, even with a broken chain', async () => {
  const stranger = await makeChain();
  const digest = hex(await sha256(c.leafCert));
  const store = storeOf({
    anchors: [['Autre', 'c2pa', stranger.rootCert]],
    allowed: [['Agence', [digest.toUpperCase()]]],
  });
  assert.deepEqual(brief(await judge(c.chain, store)), [true, '', 'Agence', 'itl']);
  assert.deepEqual(brief(await judge([c.leafCert, stranger.midCert], store)), [true, '', 'Agence', 'itl']);
  // An anchor, when there is one, names the trust.
  const both = storeOf({ anchors: [['Essai', 'c2pa', c.rootCert]], allowed: [['Agence', [digest]]] });
  assert.deepEqual(brief(await judge(c.chain, both)), [true, '', 'Essai', 'c2pa']);
});

test('no certificate, an unreadable leaf, or no list', async () => {
  const store = storeOf({ anchors: [['Essai', 'c2pa', c.rootCert]] });
  assert.equal((await judge([], store)).why, 'none');
  assert.equal((await judge([Uint8Array.of(48, 1, 0), c.midCert], store)).why, 'unreadable');
  assert.equal((await judge(c.chain, null)).why, 'no-list');
});

test('loadTrust keeps one store per list object, drops unreadable anchors, and the later name of a digest', async () => {
  const list = trustList({
    anchors: [['Essai', 'c2pa', c.rootCert]],
    allowed: [
      ['A', ['ab']],
      ['B', ['AB', 'cd']],
    ],
  });
  list.anchors.push(['Cassée', 'itl', 'AAAA']);
  const store = trust.loadTrust(list);
  assert.equal(trust.loadTrust(list), store);
  assert.deepEqual(
    store.anchors.map((a) => a.name),
    ['Essai'],
  );
  assert.deepEqual(
    [...store.allowed],
    [
      ['ab', 'B'],
      ['cd', 'B'],
    ],
  );
  assert.notEqual(trust.loadTrust({ ...list }), store);
  assert.equal(trust.loadTrust(null), null);
});

test('the built-in list inflates once to the list packed from the list files; every anchor reads', async () => {
  const first = trust.trustData();
  assert.equal(trust.trustData(), first, 'one decoding per page');
  const list = await first;
  assert.deepEqual(list, await builtInList());
  const store = trust.loadTrust(list);
  assert.equal(store.anchors.length, list.anchors.length);
  assert.deepEqual(new Set(store.anchors.map((a) => a.list)), new Set(['c2pa', 'itl']));
  assert.ok(store.ekus.has(EKU.c2paClaimSigning) && store.ekus.has(EKU.emailProtection));
  assert.ok([...store.allowed.keys()].every((d) => /^[0-9a-f]{64}$/.test(d)));
  assert.match(store.info.c2pa, /^\d{4}-\d{2}-\d{2}$/);
  // Distinct certificates only.
  assert.equal(new Set(list.anchors.map((a) => a[2])).size, list.anchors.length);
  // Time-stamping authorities: every one of the list reads and is named, and the interim
  // anchors (with their time-stamping CAs) join them.
  assert.ok(list.tsa.length > 0);
  assert.equal(store.tsa.filter((a) => a.list === 'tsa').length, list.tsa.length);
  assert.ok(list.tsa.every(([name]) => name.length > 0));
  assert.equal(store.tsa.length, list.tsa.length + store.anchors.filter((a) => a.list === 'itl').length);
});
