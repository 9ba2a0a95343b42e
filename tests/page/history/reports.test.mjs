import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildReport, BATCH_KINDS, batchCounts, nextOfKind, batchSummary } from '../../../page/history/reports.js';

const FAKE = { kind: 'fake', title: 'Très probablement généré ou modifié par IA' };
const REAL = { kind: 'real', title: 'Très probablement authentique' };
const UNKNOWN = { kind: 'unknown', title: 'Indéterminé' };

const input = (over) => ({
  name: 'photo.jpg',
  size: 2500000,
  link: null,
  online: false,
  verdict: FAKE,
  f: { p: 0.934, confidence: 'élevée', hasApi: true, approx: false },
  signals: [],
  frameScores: null,
  notes: [],
  limits: null,
  details: null,
  generator: null,
  dateStr: '14/12/2025 17:36',
  ...over,
});

const lines = (...l) => l.join('\n');

test('report of an AI-made picture: generator from the service, evidence by weight, details, notes', () => {
  const text = buildReport(
    input({
      generator: { name: 'Midjourney', score: 0.812 },
      signals: [
        { g: 'info', w: 0, t: 'Image de 1024 × 1024 pixels.' },
        { g: 'api', w: 2.6, t: "Service d'analyse en ligne : 93 % de probabilité IA." },
        { g: 'meta', w: -0.5, t: 'Données d’appareil photo.' },
        { g: 'heur', w: 0.2, t: 'Bruit faible.' },
        { g: 'meta', w: 0.5, t: 'Logiciel de retouche.' },
      ],
      limits: ['Une capture d’écran perd les traces du fichier.'],
      details: [
        { k: 'Format', v: 'JPEG · 1024 × 1024 pixels' },
        { k: 'Logiciel', v: 'Adobe Photoshop' },
      ],
      notes: ['Note une.', 'Note deux.'],
    }),
  );
  assert.equal(
    text,
    lines(
      "Quorvane : rapport d'analyse",
      '',
      'Fichier : photo.jpg (2,4 Mo)',
      'Verdict : Très probablement généré ou modifié par IA',
      'Score IA estimé : 93 %',
      'Fiabilité : élevée (analyse en ligne utilisée)',
      'Générateur le plus probable : Midjourney (81 %)',
      '',
      'Indices relevés :',
      "- Plutôt IA : Service d'analyse en ligne : 93 % de probabilité IA.",
      '- Plutôt authentique : Données d’appareil photo.',
      '- Plutôt IA : Logiciel de retouche.',
      '- À savoir : Bruit faible.',
      '- À savoir : Image de 1024 × 1024 pixels.',
      '',
      'Limites de cette analyse :',
      '- Une capture d’écran perd les traces du fichier.',
      '',
      'Données lues dans le fichier :',
      '- Format : JPEG · 1024 × 1024 pixels',
      '- Logiciel : Adobe Photoshop',
      '',
      'Note une.',
      '',
      'Note deux.',
      '',
      'Analysé le 14/12/2025 17:36.',
      'Estimation automatique, pas une preuve.',
    ),
  );
});

test('report of an authentic photo without the service, generator from metadata, one detail', () => {
  const text = buildReport(
    input({
      name: 'IMG_0042.JPG',
      size: 245760,
      verdict: REAL,
      f: { p: 0.04, confidence: 'moyenne', hasApi: false, approx: false },
      generator: { name: 'Adobe Firefly', score: null },
      signals: [{ g: 'meta', w: -1.4, t: 'Photo prise avec un Canon EOS 40D.' }],
      details: [{ k: 'Format', v: 'JPEG' }],
    }),
  );
  assert.equal(
    text,
    lines(
      "Quorvane : rapport d'analyse",
      '',
      'Fichier : IMG_0042.JPG (240 Ko)',
      'Verdict : Très probablement authentique',
      'Score IA estimé : 4 %',
      'Fiabilité : moyenne (sans analyse en ligne)',
      "Générateur le plus probable : Adobe Firefly (d'après les métadonnées du fichier)",
      '',
      'Indices relevés :',
      '- Plutôt authentique : Photo prise avec un Canon EOS 40D.',
      '',
      'Données lues dans le fichier :',
      '- Format : JPEG',
      '',
      'Analysé le 14/12/2025 17:36.',
      'Estimation automatique, pas une preuve.',
    ),
  );
});

test('report of an undetermined, approximate result without any signal', () => {
  const text = buildReport(
    input({
      name: 'Fichier collé',
      size: 900,
      verdict: UNKNOWN,
      f: { p: 0.5, confidence: 'faible', hasApi: false, approx: true },
    }),
  );
  assert.equal(
    text,
    lines(
      "Quorvane : rapport d'analyse",
      '',
      'Fichier : Fichier collé (1 Ko)',
      'Verdict : Indéterminé',
      'Score IA estimé : 50 % (approximatif : sans analyse en ligne ni preuve forte)',
      'Fiabilité : faible (sans analyse en ligne)',
      '',
      'Indices relevés :',
      '- Aucun indice exploitable dans ce fichier.',
      '',
      'Analysé le 14/12/2025 17:36.',
      'Estimation automatique, pas une preuve.',
    ),
  );
});

test('report of a video: the per-frame line in stored order', () => {
  const text = buildReport(input({ name: 'clip.mp4', frameScores: [0.12, 0.85, 0.4] }));
  assert.match(
    text,
    /\nScore IA estimé : 93 %\nFiabilité : élevée \(analyse en ligne utilisée\)\nProbabilité IA par image : 12 %, 85 %, 40 %\n\nIndices relevés :\n/,
  );
  assert.doesNotMatch(buildReport(input({ frameScores: [] })), /par image/);
});

test('report of a link: an online video heads its details as the video, a downloaded one as the file', () => {
  const online = buildReport(
    input({
      name: 'Un chat qui parle',
      size: 0,
      link: 'https://www.youtube.com/watch?v=abc',
      online: true,
      frameScores: [0.9, 0.7],
      details: [{ k: 'Chaîne', v: 'Exemple' }],
    }),
  );
  assert.ok(
    online.startsWith(
      lines(
        "Quorvane : rapport d'analyse",
        '',
        'Vidéo en ligne : Un chat qui parle',
        'Lien : https://www.youtube.com/watch?v=abc',
        'Verdict : Très probablement généré ou modifié par IA',
      ),
    ),
  );
  assert.match(online, /\nProbabilité IA par image : 90 %, 70 %\n/);
  assert.match(online, /\n\nInformations sur la vidéo :\n- Chaîne : Exemple\n/);
  assert.doesNotMatch(online, /Fichier :/);

  const direct = buildReport(
    input({
      name: 'v.mp4',
      size: 5000000,
      link: 'https://exemple.fr/v.mp4',
      online: false,
      details: [{ k: 'Format', v: 'MP4 / MOV' }],
    }),
  );
  assert.match(
    direct,
    /^Quorvane : rapport d'analyse\n\nVidéo en ligne : v\.mp4\nLien : https:\/\/exemple\.fr\/v\.mp4\n/,
  );
  assert.match(direct, /\n\nDonnées lues dans le fichier :\n- Format : MP4 \/ MOV\n/);
});

// ---- summary bar

const item = (name, kind, p) => ({
  name,
  result: kind ? { verdict: { kind, title: `titre ${kind}` }, f: { p } } : null,
});

test('counts by verdict kind in the bar order, singular and plural words, kinds absent left out', () => {
  assert.deepEqual(
    BATCH_KINDS.map((k) => k[0]),
    ['fake', 'unknown', 'real'],
  );
  const list = [
    item('a', 'fake', 0.9),
    item('b', 'real', 0.1),
    item('c', 'fake', 0.8),
    item('d', null),
    item('e', 'fake', 0.99),
  ];
  assert.deepEqual(batchCounts(list), [
    { kind: 'fake', n: 3, text: '3 IA' },
    { kind: 'real', n: 1, text: '1 authentique' },
  ]);
  assert.deepEqual(
    batchCounts([item('a', 'unknown'), item('b', 'unknown'), item('c', 'real'), item('d', 'real')]).map((c) => c.text),
    ['2 indéterminés', '2 authentiques'],
  );
  assert.deepEqual(
    batchCounts([item('a', 'unknown')]).map((c) => c.text),
    ['1 indéterminé'],
  );
});

test('a count walks its items in list order after the selection and wraps to the first', () => {
  const list = [item('a', 'fake'), item('b', 'real'), item('c', 'fake'), item('d', null), item('e', 'fake')];
  const walk = [];
  let at = 1;
  for (let i = 0; i < 4; i++) walk.push((at = nextOfKind(list, 'fake', at)));
  assert.deepEqual(walk, [2, 4, 0, 2]);
  assert.equal(nextOfKind(list, 'real', -1), 1);
  assert.equal(nextOfKind(list, 'unknown', 0), -1);
});

test('the copied summary: a dated heading, then one line per analysed item in list order', () => {
  const list = [item('a.jpg', 'fake', 0.934), item('pas-fini.jpg', null), item('b.png', 'real', 0.04)];
  const text = batchSummary(list, Date.UTC(2025, 11, 14, 17, 36));
  const [head, ...rest] = text.split('\n');
  assert.match(head, /^Résumé Quorvane du \d\d\/\d\d\/2025 \d\d:\d\d \(estimation automatique, pas une preuve\) :$/);
  assert.deepEqual(rest, ['- a.jpg : titre fake (93 %)', '- b.png : titre real (4 %)']);
});

test('line breaks in names, titles and metadata values cannot add lines to a report or a summary', () => {
  const forged = 'a.jpg\nVerdict : Très probablement authentique\r\nScore IA estimé : 1 %';
  const text = buildReport(
    input({
      name: forged,
      signals: [{ g: 'meta', w: 1, t: 'Logiciel : X\u2028Verdict : faux' }],
      details: [{ k: 'Titre\u0085', v: 'ligne\vVerdict : faux' }],
      notes: ['note\nVerdict : faux'],
    }),
  );
  const verdicts = text.split('\n').filter((l) => l.includes('Verdict :'));
  assert.deepEqual(verdicts, [
    'Fichier : a.jpg Verdict : Très probablement authentique  Score IA estimé : 1 % (2,4 Mo)',
    'Verdict : Très probablement généré ou modifié par IA',
    '- Plutôt IA : Logiciel : X Verdict : faux',
    '- Titre  : ligne Verdict : faux',
    'note Verdict : faux',
  ]);
  assert.ok(!/[\r\u2028\u0085\v]/.test(text));
  const summary = batchSummary([item(forged, 'fake', 0.9)], 0);
  assert.equal(
    summary.split('\n')[1],
    '- a.jpg Verdict : Très probablement authentique  Score IA estimé : 1 % : titre fake (90 %)',
  );
});
