import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { analyzeC2pa } from '../../../page/credentials/manifest.js';
import { readProvenance, readVideoProvenance } from '../../../page/evidence/containers.js';
import { inflateZlib } from '../../../page/evidence/containers.js';
import { superbox, assertion, embedded, cborBox, box, utf8Bytes } from '../../support/c2pa-build.mjs';

const fixture = async (name) => new Uint8Array(await readFile(new URL(`../../fixtures/c2pa/${name}`, import.meta.url)));

async function provOf(name) {
  const b = await fixture(name);
  if (name.endsWith('.mp4'))
    return readVideoProvenance(async (at, len) => b.subarray(at, at + len), b.length, { analyzeC2pa });
  return readProvenance(b, inflateZlib, { analyzeC2pa });
}

const THUMB = new Uint8Array(101).fill(0xd8);

// One manifest: a claim, an assertion store and nothing signed.
const manifest = (label, claim, ...assertions) =>
  superbox(label, superbox('c2pa.claim', cborBox(claim)), superbox('c2pa.assertions', ...assertions));

test('real files: manifests, generators, signer, actions and source types as the files declare them', async () => {
  const cases = {
    'C.jpg': {
      manifests: 1,
      generators: ['make_test_images/0.33.1 c2pa-rs/0.33.1', 'make_test_images 0.33.1', 'c2pa-rs 0.33.1'],
      agents: ['Make Test Images 0.33.1'],
      actions: ['c2pa.created'],
      sourceTypes: ['algorithmicMedia'],
      signer: 'C2PA Test Signing Cert — C2PA Signer',
    },
    'amazon-titan-g1.png': {
      manifests: 1,
      agents: ['Titan Image Generator G1'],
      sourceTypes: ['trainedAlgorithmicMedia'],
      signer: 'Amazon Web Services, Inc.',
    },
    'ocsp.jpg': {
      manifests: 2,
      actions: ['c2pa.created', 'c2pa.opened', 'c2pa.cropped', 'c2pa.edited'],
      sourceTypes: ['trainedAlgorithmicMedia', 'compositeWithTrainedAlgorithmicMedia'],
      signer: 'Adobe Inc. — Adobe C2PA',
    },
    'adobe-20220124-CACAICAICICA.jpg': { manifests: 4, signer: 'C2PA Test Signing Cert — C2PA Signer' },
    'truepic-20230212-camera.jpg': {
      manifests: 1,
      actions: [],
      signer: 'Truepic — Truepic Lens SDK v1.1.3 in Vision Camera v3.1.5',
    },
    'trustnxt-icon-signed-v2.heic': {
      manifests: 1,
      actions: ['c2pa.opened'],
      signer: 'origo TESTING — origo TEST USE ONLY',
    },
    'video1.mp4': {
      manifests: 2,
      generators: ['TestApp c2patool/0.3.0 c2pa-rs/0.12.0', 'TestApp c2patool/0.6.2 c2pa-rs/0.28.2'],
    },
  };
  for (const [name, want] of Object.entries(cases)) {
    const c = (await provOf(name)).c2pa;
    assert.equal(c.present && c.parsed, true, name);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(c[k], v, `${name} ${k}`);
    assert.equal(c.steps.length, c.manifests, name);
  }
});

test('real files: per-manifest steps, thumbnails and ingredients keep their manifest number', async () => {
  const c = (await provOf('adobe-20220124-CACAICAICICA.jpg')).c2pa;
  assert.deepEqual(
    c.steps.map((s) => s.title),
    ['CA.jpg', 'CAICA.jpg', 'CICA.jpg', 'CACAICAICICA.jpg'],
  );
  assert.deepEqual(
    c.thumbs.filter((t) => t.kind === 'claim').map((t) => t.man),
    [1, 2, 3, 4],
  );
  assert.ok(c.thumbs.every((t) => t.mime === 'image/jpeg' && t.bytes[0] === 0xff && t.bytes[1] === 0xd8));
  assert.deepEqual(
    c.ingredients.filter((i) => i.man === 4).map((i) => [i.title, i.rel]),
    [
      ['CAICA.jpg', 'parentOf'],
      ['CICA.jpg', 'componentOf'],
    ],
  );
  const ocsp = (await provOf('ocsp.jpg')).c2pa;
  assert.deepEqual(
    ocsp.steps.map((s) => [s.signer, s.types]),
    [
      ['Adobe Inc. — Adobe Firefly C2PA Stage', ['trainedAlgorithmicMedia']],
      ['Adobe Inc. — Adobe C2PA', ['compositeWithTrainedAlgorithmicMedia']],
    ],
  );
  const amazon = (await provOf('amazon-titan-g1.png')).c2pa;
  assert.equal(amazon.steps[0].when, '2024-09-25T08:29:07.629074Z');
});

test('credentials removed from a file leave no summary', async () => {
  assert.equal((await provOf('no_manifest.jpg')).c2pa, null);
});

test('three manifests give three steps; two runs number their manifests on from one run to the next', () => {
  const run = (n0) =>
    superbox(
      'c2pa',
      ...[1, 2].map((k) =>
        manifest(
          `urn:m${n0 + k}`,
          { claim_generator: `outil ${n0 + k}` },
          embedded('c2pa.thumbnail.claim.jpeg', 'image/jpeg', THUMB),
        ),
      ),
    );
  const three = analyzeC2pa([
    superbox(
      'c2pa',
      manifest('urn:a', { claim_generator: 'A' }),
      manifest('urn:b', { claim_generator: 'B' }, embedded('c2pa.thumbnail.ingredient.png', 'image/png', THUMB)),
      manifest('urn:c', { claim_generator: 'C' }),
    ),
  ]);
  assert.equal(three.manifests, 3);
  assert.deepEqual(
    three.steps.map((s) => s.gens),
    [['A'], ['B'], ['C']],
  );
  assert.deepEqual(
    three.thumbs.map((t) => [t.kind, t.mime, t.man]),
    [['ingredient', 'image/png', 2]],
  );
  const two = analyzeC2pa([run(0), run(2)]);
  assert.equal(two.manifests, 4);
  assert.deepEqual(
    two.thumbs.map((t) => t.man),
    [1, 2, 3, 4],
  );
  assert.deepEqual(two.generators, ['outil 1', 'outil 2', 'outil 3', 'outil 4']);
});

test('actions: source-type addresses, agents by name and version, the first time, unique lists', () => {
  const actions = {
    actions: [
      {
        action: 'c2pa.created',
        digitalSourceType: 'http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia/',
        softwareAgent: { name: 'Générateur', version: '2.1' },
        when: '2024-05-01T10:00:00Z',
      },
      {
        action: ' c2pa.created ',
        digitalSourceType: 'https://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia#',
        softwareAgent: 'Retoucheur',
        when: '2025-01-01T00:00:00Z',
      },
      {
        action: 'c2pa.edited',
        parameters: { nested: { action: 'c2pa.resized' } },
        softwareAgent: { name: 'Sans version', version: '' },
      },
      { action: '', softwareAgent: 42 },
    ],
  };
  const c = analyzeC2pa([
    superbox(
      'c2pa',
      manifest('urn:x', { title: 'photo.jpg', 'dc:title': 'Titre' }, assertion('c2pa.actions.v2', actions)),
    ),
  ]);
  assert.deepEqual(c.actions, ['c2pa.created', 'c2pa.edited', 'c2pa.resized']);
  assert.deepEqual(c.sourceTypes, ['trainedAlgorithmicMedia']);
  assert.deepEqual(c.agents, ['Générateur 2.1', 'Retoucheur', 'Sans version']);
  assert.equal(c.steps[0].when, '2024-05-01T10:00:00Z');
  assert.equal(c.steps[0].title, 'Titre');
});

test('claims: claim_generator_info as a list or a single value; thumbnails of 100 bytes or less ignored', () => {
  const c = analyzeC2pa([
    superbox(
      'c2pa',
      manifest(
        'urn:1',
        { claim_generator_info: [{ name: 'Appli', version: 3 }, 'Bibliothèque'] },
        embedded('c2pa.thumbnail.claim.jpeg', 'image/jpeg', new Uint8Array(100)),
        assertion('c2pa.ingredient.v3', { 'dc:title': 'avant.jpg', relationship: 'parentOf' }),
        assertion('c2pa.ingredient', 'pas un dictionnaire'),
      ),
      manifest('urn:2', { claim_generator_info: { name: 'Seul' } }),
    ),
  ]);
  assert.deepEqual(c.generators, ['Appli 3', 'Bibliothèque', 'Seul']);
  assert.deepEqual(c.thumbs, []);
  assert.deepEqual(c.ingredients, [{ title: 'avant.jpg', rel: 'parentOf', man: 1 }]);
});

test('a run with "jumb" but no store labelled "c2pa" is present but not parsed; source types come from its text', () => {
  const c = analyzeC2pa([
    superbox(
      'autre',
      box('json', utf8Bytes('{"t":"http://cv.iptc.org/newscodes/digitalsourcetype/TrainedAlgorithmicMedia"}')),
    ),
  ]);
  assert.deepEqual([c.present, c.parsed, c.manifests, c.sourceTypes], [true, false, 0, ['TrainedAlgorithmicMedia']]);
  const none = analyzeC2pa([Uint8Array.of(1, 2, 3)]);
  assert.deepEqual([none.present, none.parsed], [false, false]);
});

test('beside a store, raw text is loose, and only the box labelled "c2pa.signature" names the signer', async () => {
  const { makeCert, newKey, cbor, Tag } = await import('../../support/c2pa-build.mjs');
  const coseOf = async (O) => {
    const cert = await makeCert({ subject: { O }, key: await newKey('P256') });
    return cborBox(new Tag(18, [cbor(new Map([[1, -7]])), new Map([[33, [cert]]]), null, new Uint8Array(64)]));
  };
  const m = superbox(
    'urn:m',
    superbox('c2pa.claim', cborBox({ claim_generator: 'A' })),
    superbox('c2pa.signature', await coseOf('Vrai')),
    superbox('c2pa.signature.x', await coseOf('Ajouté')),
  );
  const loose = utf8Bytes('digitalsourcetype/trainedAlgorithmicMedia');
  const sum = analyzeC2pa([box('jumb', superbox('c2pa', m).subarray(8), loose)]);
  assert.deepEqual([sum.signer, sum.steps[0].signer], ['Vrai', 'Vrai']);
  assert.deepEqual([sum.sourceTypes, sum.looseTypes], [[], ['trainedAlgorithmicMedia']]);
});

test('never throws: odd inputs and every truncation of a real store give a summary', async () => {
  for (const odd of [null, undefined, 'texte', [null, 'x', 5], [new Uint8Array(0)]])
    assert.equal(typeof analyzeC2pa(odd), 'object');
  const run = (await provOf('CACA.jpg')).jumbf[0];
  for (let n = 0; n < run.length; n += 997) {
    const c = analyzeC2pa([run.subarray(0, n)]);
    assert.ok(c.manifests <= 2);
  }
  // A store whose box runs past the end of its run is seen but not read.
  const cut = analyzeC2pa([run.subarray(0, 2000)]);
  assert.deepEqual([cut.present, cut.parsed, cut.manifests], [true, false, 0]);
});

test('actions that declare a generated source: placed ones are counted, any other marks the picture generated', () => {
  const AI = 'http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia';
  const sumOf = (...actions) =>
    analyzeC2pa([
      superbox('c2pa', manifest('urn:uuid:1', { claim_generator: 'x' }, assertion('c2pa.actions.v2', { actions }))),
    ]);
  const fill = sumOf(
    { action: 'c2pa.opened' },
    { action: 'c2pa.placed', digitalSourceType: AI },
    { action: 'c2pa.placed.v2', digitalSourceType: `${AI}/` },
    { action: 'c2pa.placed', digitalSourceType: AI },
    { action: 'c2pa.placed', digitalSourceType: 'http://cv.iptc.org/newscodes/digitalsourcetype/digitalCapture' },
  );
  assert.deepEqual([fill.aiPlaced, fill.aiMade], [3, false]);
  const made = sumOf(
    { action: 'c2pa.created', digitalSourceType: AI },
    { action: 'c2pa.placed', digitalSourceType: AI },
  );
  assert.deepEqual([made.aiPlaced, made.aiMade], [1, true]);
  // Hostile shapes count for nothing.
  const odd = sumOf(null, 7, { action: 3, digitalSourceType: AI }, { action: 'c2pa.placed', digitalSourceType: 5 });
  assert.deepEqual([odd.aiPlaced, odd.aiMade], [0, true], 'a non-text action name is not "placed"');
});
