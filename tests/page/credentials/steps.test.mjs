// The credential history in node: action labels, the steps of real multi-manifest
// files and of built summaries, and the square cut around a changed zone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { actionLabel, ACTION_LABELS, c2paSteps } from '../../../page/credentials/steps.js';
import { zoneSquare } from '../../../page/forensics/zone.js';
import { readProvenance, inflateZlib } from '../../../page/evidence/containers.js';
import { analyzeC2pa } from '../../../page/credentials/manifest.js';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');
const summaryOf = async (name) =>
  (await readProvenance(new Uint8Array(await readFile(join(fixtures, 'c2pa', name))), inflateZlib, { analyzeC2pa }))
    .c2pa;

test('actionLabel: the table, versioned identifiers, custom and unlisted actions', () => {
  assert.equal(Object.keys(ACTION_LABELS).length, 20);
  const cases = [
    ['c2pa.created', 'création'],
    ['c2pa.placed', "ajout d'un élément"],
    ['c2pa.edited.metadata', 'métadonnées modifiées'],
    ['c2pa.color_adjustments.v2', 'réglage des couleurs'],
    ['c2pa.opened.v12', 'ouverture'],
    ['com.adobe.generative_fill', 'com.adobe.generative_fill'],
    ['c2pa.font.edited', 'font.edited'],
    ['c2pa.created.version', 'created.version'],
    ['', ''],
    [undefined, ''],
    ['constructor', 'constructor'],
  ];
  for (const [id, label] of cases) assert.equal(actionLabel(id), label, String(id));
});

test('c2paSteps: a 4-manifest file reads oldest first, each step with its own titles, actions and thumbnail', async () => {
  const summary = await summaryOf('adobe-20220124-CACAICAICICA.jpg');
  const steps = c2paSteps(summary);
  assert.deepEqual(
    steps.map((s) => [s.title, s.who, s.signer, s.from, s.actions]),
    [
      [
        'CA.jpg',
        'make_test_images/0.16.1 c2pa-rs/0.16.1',
        'C2PA Test Signing Cert — C2PA Signer',
        ['A.jpg'],
        ['ouverture', 'réglage des couleurs'],
      ],
      [
        'CAICA.jpg',
        'make_test_images/0.16.1 c2pa-rs/0.16.1',
        'C2PA Test Signing Cert — C2PA Signer',
        ['A.jpg', 'CA.jpg'],
        ['ouverture', 'réglage des couleurs', "ajout d'un élément", 'redimensionnement'],
      ],
      [
        'CICA.jpg',
        'make_test_images/0.16.1 c2pa-rs/0.16.1',
        'C2PA Test Signing Cert — C2PA Signer',
        ['CA.jpg'],
        ['création', 'dessin', "ajout d'un élément", 'redimensionnement'],
      ],
      [
        'CACAICAICICA.jpg',
        'make_test_images/0.16.1 c2pa-rs/0.16.1',
        'C2PA Test Signing Cert — C2PA Signer',
        ['CAICA.jpg', 'CICA.jpg'],
        ['ouverture', 'réglage des couleurs', "ajout d'un élément", 'redimensionnement'],
      ],
    ],
  );
  // Each step's picture is the claim thumbnail of its own manifest.
  const claims = summary.thumbs.filter((t) => t.kind === 'claim');
  assert.deepEqual(
    steps.map((s) => s.thumb),
    claims,
  );
  assert.deepEqual(
    steps.map((s) => s.thumb.man),
    [1, 2, 3, 4],
  );
});

test('c2paSteps: declared origins are classified; a step without generator names its agent', async () => {
  const ocsp = c2paSteps(await summaryOf('ocsp.jpg'));
  assert.deepEqual(
    ocsp.map((s) => [s.title, s.types.map((t) => [t.term, t.cls]), s.actions]),
    [
      ['Generated image', [['trainedalgorithmicmedia', 'ai']], ['création']],
      ['ocsp.jpg', [['compositewithtrainedalgorithmicmedia', 'ai-mix']], ['ouverture', 'recadrage', 'modification']],
    ],
  );
  const titan = c2paSteps(await summaryOf('amazon-titan-g1.png'));
  assert.equal(titan[0].when, '2024-09-25T08:29:07.629074Z');
  assert.equal(titan[0].thumb, null);

  const built = c2paSteps({
    steps: [
      {
        gens: [],
        agents: ['Outil X'],
        actions: ['c2pa.edited'],
        types: ['http://cv.iptc.org/newscodes/digitalsourcetype/inconnu', 'digitalCapture'],
        signer: null,
        title: '',
        when: '',
      },
      { gens: ['Gen'], agents: ['Agent'], actions: [], types: [], signer: 'S', title: 'b.jpg', when: '' },
      { gens: [], agents: [], actions: [], types: [], signer: null, title: '', when: '' },
    ],
    ingredients: [
      { title: 'dans la 2', rel: 'parentOf', man: 2 },
      { title: '', rel: 'componentOf', man: 2 },
    ],
    thumbs: [
      { kind: 'ingredient', bytes: new Uint8Array(1), mime: '', man: 2 },
      { kind: 'claim', bytes: new Uint8Array(2), mime: '', man: 2 },
      { kind: 'claim', bytes: new Uint8Array(3), mime: '', man: 2 },
    ],
  });
  assert.deepEqual(
    built.map((s) => [s.who, s.signer, s.types.map((t) => t.term), s.from, s.thumb?.bytes.length ?? null]),
    [
      ['Outil X', null, ['digitalcapture'], [], null],
      ['Gen', 'S', [], ['dans la 2'], 2],
      ['', null, [], [], null],
    ],
  );
});

test('c2paSteps: with a check, the verified step is read from the verified claim alone; the others are declared', () => {
  const step = (gen, signer) => ({ gens: [gen], agents: [], actions: [], types: [], signer, title: '', when: '' });
  const summary = {
    steps: [step('Ancien', 'Déclaré'), step('Ajouté au magasin', 'Faux')],
    ingredients: [{ title: 'ajouté', rel: '', man: 2 }],
    thumbs: [],
  };
  const facts = { steps: [step('Signé', null)], ingredients: [], thumbs: [] };
  const sound = { checked: true, sig: 'ok', claim: 'ok', facts, step: 1, signer: 'Vérifié' };
  const brief = (steps) => steps.map((s) => [s.who, s.signer, s.from, s.signed]);
  assert.deepEqual(brief(c2paSteps(summary, sound)), [
    ['Ancien', 'Déclaré', [], false],
    ['Signé', 'Vérifié', [], true],
  ]);
  // A claim whose signature or hashes failed verifies no step.
  for (const bad of [{ sig: 'bad' }, { claim: 'bad' }, { checked: false }]) {
    assert.deepEqual(
      c2paSteps(summary, { ...sound, ...bad }).map((s) => s.signed),
      [false, false],
    );
  }
});

test('c2paSteps: no summary or no step gives null', () => {
  for (const s of [null, undefined, {}, { steps: [] }, { steps: 'x' }]) assert.equal(c2paSteps(s), null);
});

test('zoneSquare: 35 % of the shorter side at least, 2.4 times the zone, the whole side at most, kept inside', () => {
  const W = 4000;
  const H = 3000;
  const px = (x, y, w, h) => ({ x: x / W, y: y / H, w: w / W, h: h / H });
  assert.deepEqual(zoneSquare(W, H, px(1995, 1495, 10, 10)), { left: 1475, top: 975, side: 1050, out: 1050 });
  assert.deepEqual(zoneSquare(W, H, px(1600, 1200, 800, 600)), { left: 1040, top: 540, side: 1920, out: 1536 });
  assert.deepEqual(zoneSquare(W, H, px(0, 0, 20, 20)), { left: 0, top: 0, side: 1050, out: 1050 }, 'a corner');
  assert.deepEqual(zoneSquare(W, H, px(3980, 2980, 20, 20)), { left: 2950, top: 1950, side: 1050, out: 1050 });
  assert.deepEqual(
    zoneSquare(W, H, px(0, 0, 4000, 3000)),
    { left: 500, top: 0, side: 3000, out: 1536 },
    'at most the side, centred',
  );
  assert.deepEqual(zoneSquare(640, 480, { x: 0.542, y: 0.611, w: 0.083, h: 0.111 }), {
    left: 289, // centre (373.4, 319.9) less half the side
    top: 236,
    side: 168,
    out: 168,
  });
});
