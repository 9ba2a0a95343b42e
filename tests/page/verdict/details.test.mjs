// File-data rows and their formatters, as the panel and the report show them.
// A far-east time zone makes a local-time slip in fmtDay visible.
process.env.TZ = 'Pacific/Kiritimati';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fmtExifDate, promptExcerpt, fileDetails } from '../../../page/verdict/details.js';
import { fmtDay } from '../../../page/base/format.js';
import { readProvenance } from '../../../page/evidence/containers.js';

const fixture = (p) => new URL(`../../fixtures/${p}`, import.meta.url);

test('fmtExifDate reads only a leading EXIF date with its time', () => {
  const cases = [
    ['2023:05:01 14:22:10', '01/05/2023 14:22'],
    ['2023:05:01T14:22', '01/05/2023 14:22'],
    ['2023:05:01 14:22+02:00 trailing', '01/05/2023 14:22'],
    ['2023:05:01', ''],
    ['2023-05-01 14:22:10', ''],
    [' 2023:05:01 14:22:10', ''],
    ['', ''],
    [null, ''],
    [20230501, ''],
  ];
  for (const [input, want] of cases) assert.equal(fmtExifDate(input), want, String(input));
});

test('fmtDay gives the UTC day whatever the local zone', () => {
  assert.equal(fmtDay(Date.UTC(2024, 2, 5, 23, 30)), '05/03/2024');
  assert.equal(fmtDay(Date.UTC(1999, 11, 31, 0, 0)), '31/12/1999');
  for (const bad of [NaN, undefined, null, 'x']) assert.equal(fmtDay(bad), '', String(bad));
});

const A1111 =
  'a photograph of an old stone church\nNegative prompt: blurry, lowres\nSteps: 30, Sampler: Euler, CFG scale: 7, Seed: 1';
const LONG = `${'mot '.repeat(80)}fin\nSteps: 30, Sampler: Euler a, Seed: 1`;

test('promptExcerpt finds the first prompt in generation settings or JSON texts', () => {
  const cases = [
    ['settings text: prompt line only', [{ k: 'parameters', v: A1111 }], 'a photograph of an old stone church'],
    [
      'Windows line ends',
      [{ k: 'parameters', v: A1111.replaceAll('\n', '\r\n') }],
      'a photograph of an old stone church',
    ],
    ['prompt cut to 200 characters', [{ k: 'parameters', v: LONG }], 'mot '.repeat(50)],
    ['settings without a negative prompt', [{ k: 'x', v: 'a cat\nsteps: 20, sampler: DDIM' }], 'a cat'],
    [
      'JSON comment, trimmed',
      [{ k: 'Comment', v: '{"prompt" : "  un café en terrasse  ", "seed": 1}' }],
      'un café en terrasse',
    ],
    [
      'invalid JSON is skipped for the next text',
      [
        { k: 'comment', v: '{"prompt": "oops"' },
        { k: 'description', v: '{"prompt":"b"}' },
      ],
      'b',
    ],
    ['JSON under another key is not a prompt', [{ k: 'workflow', v: '{"prompt":"x"}' }], null],
    ['JSON prompt that is not text', [{ k: 'parameters', v: '{"prompt": {"3": {}}}' }], null],
    [
      'empty prompt before the settings falls through',
      [
        { k: 'parameters', v: '\nSteps: 30, Sampler: Euler' },
        { k: 'comment', v: '{"prompt":"second"}' },
      ],
      'second',
    ],
    ['settings without prompt lines', [{ k: 'parameters', v: 'Steps: 30, Sampler: Euler' }], null],
    ['nothing', [], null],
    ['not a list', null, null],
  ];
  for (const [name, texts, want] of cases) assert.equal(promptExcerpt(texts), want, name);
  assert.equal(promptExcerpt([{ k: 'parameters', v: LONG }]).length, 200);
});

test('promptExcerpt searches only the first 200000 characters of a text', () => {
  const far = `${'x'.repeat(200000)}a cat\nSteps: 30, Sampler: Euler`;
  assert.equal(promptExcerpt([{ k: 'parameters', v: far }]), null);
});

const rows = (list) => Object.fromEntries(list.map((r) => [r.k, r.v]));

test('a real camera JPEG gives its format, quality, camera and software rows', async () => {
  const bytes = new Uint8Array(await readFile(fixture('camera/Olympus_C8080WZ.jpg')));
  const prov = await readProvenance(bytes, null);
  assert.deepEqual(fileDetails({ prov, w: 100, h: 72 }), [
    { k: 'Format', v: 'JPEG · 100 × 72 pixels' },
    { k: 'Qualité JPEG estimée', v: 'environ 52 %' },
    { k: 'Appareil photo', v: 'OLYMPUS CORPORATION C8080WZ · 22/10/2006 15:44' },
    { k: 'Logiciel', v: 'GIMP 2.4.5' },
  ]);
});

const prov = (extra) => ({
  format: 'png',
  exif: null,
  xmp: [],
  xmpFacts: [],
  texts: [],
  quality: null,
  c2pa: null,
  ...extra,
});

test('fileDetails builds each row only when it has something to say', () => {
  const cases = [
    ['no provenance: the format row alone, from the size', { w: 640, h: 480 }, { Format: '640 × 480 pixels' }],
    ['no provenance and no size: no row', {}, {}],
    ['unknown format without size', { prov: prov({ format: 'autre' }) }, {}],
    [
      'software tag then distinct XMP tools, three at most',
      {
        prov: prov({
          exif: { 305: 'GIMP' },
          xmpFacts: [{ tools: ['GIMP', 'Photoshop'] }, { tools: ['Lightroom', 'Krita'] }],
        }),
      },
      { Format: 'PNG', Logiciel: 'GIMP ; Photoshop ; Lightroom' },
    ],
    [
      'camera without a capture date',
      { prov: prov({ exif: { 271: 'Canon', 272: 'Canon EOS 40D' } }) },
      { Format: 'PNG', 'Appareil photo': 'Canon EOS 40D' },
    ],
    [
      'distinct text keys, eight at most',
      {
        prov: prov({
          texts: 'abcdefghij'
            .split('')
            .concat('a')
            .map((k) => ({ k, v: '1' })),
        }),
      },
      { Format: 'PNG', 'Champs texte': 'a, b, c, d, e, f, g, h' },
    ],
    [
      'prompt of a settings text',
      { prov: prov({ texts: [{ k: 'parameters', v: A1111 }] }) },
      {
        Format: 'PNG',
        'Champs texte': 'parameters',
        'Prompt trouvé dans le fichier': 'a photograph of an old stone church',
      },
    ],
    [
      'declared origins with their places',
      {
        prov: prov({
          xmpFacts: [{ sourceTypes: ['http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia'] }],
          c2pa: {
            present: false,
            sourceTypes: ['http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia'],
          },
        }),
      },
      null,
    ],
  ];
  for (const [name, input, want] of cases) {
    const got = rows(fileDetails(input));
    if (want) assert.deepEqual(got, want, name);
    else assert.match(got['Origine déclarée (IPTC)'] ?? '', /^.+ \(XMP, C2PA\)$/, name);
  }
});

test('the credentials row says what was found and whether the signature was checked', () => {
  const full = {
    present: true,
    parsed: true,
    manifests: 2,
    signer: 'Adobe Inc.',
    generators: ['Photoshop', 'Firefly'],
    agents: ['Photoshop', 'Lightroom', 'Camera'],
    actions: ['created', 'edited', 'cropped', 'resized', 'filtered', 'color', 'placed'],
  };
  const cases = [
    [
      'unreadable store',
      { present: true, parsed: false, manifests: 0 },
      undefined,
      'présents, mais illisibles (fichier coupé ou abîmé)',
    ],
    [
      'walked store without manifests',
      { present: true, parsed: true, manifests: 0 },
      undefined,
      'présents, mais illisibles (fichier coupé ou abîmé)',
    ],
    [
      'everything, not verified',
      full,
      undefined,
      // The summary's signer is only what the file says: no signature vouched for it.
      'présents · créés ou modifiés avec Photoshop, Firefly, Lightroom · actions : created, edited, cropped, resized, filtered, color · 2 manifestes (historique de modifications) · signature non vérifiée',
    ],
    [
      'one manifest, no names',
      { present: true, parsed: true, manifests: 1 },
      { checked: false },
      'présents · signature non vérifiée',
    ],
    [
      'signer named in a certificate that verified nothing',
      { present: true, parsed: true, manifests: 1 },
      { checked: false, signer: 'Truepic' },
      'présents · signature non vérifiée',
    ],
    [
      'the verified signer, quoted',
      { present: true, parsed: true, manifests: 1, signer: 'Autre' },
      { checked: true, status: 'unknown', sig: 'ok', signer: 'Truepic' },
      'présents · signés par « Truepic »',
    ],
    [
      'actions as recorded, repeats kept; only the tools are distinct',
      {
        present: true,
        parsed: true,
        manifests: 1,
        agents: ['Photoshop', 'Photoshop'],
        actions: ['opened', 'edited', 'edited', 'edited', 'resized', 'edited', 'placed'],
      },
      { checked: false },
      'présents · créés ou modifiés avec Photoshop · actions : opened, edited, edited, edited, resized, edited · signature non vérifiée',
    ],
    ['absent', { present: false }, undefined, undefined],
  ];
  for (const [name, c2pa, c2paCheck, want] of cases) {
    assert.equal(rows(fileDetails({ prov: prov({ c2pa, c2paCheck }) }))['Identifiants de contenu (C2PA)'], want, name);
  }
});
