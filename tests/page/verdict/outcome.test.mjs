import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  finalSignals,
  serviceNotes,
  neutraliseCamera,
  raiseForThumb,
  conflictSignal,
  pickGenerator,
  extraDetails,
  apiErrorOf,
  isPng,
  meanNoise,
  framesNote,
  enoughFrames,
  CAM_SPOOF_TAIL,
  CAM_EDITED_TAIL,
  releaseResult,
  scorePictures,
  scoresOutcome,
} from '../../../page/verdict/outcome.js';
import { resolveObjectURL } from 'node:buffer';
import { fuse, verdictOf } from '../../../page/verdict/fusion.js';

const meta = (w, extra = {}) => ({ g: 'meta', w, t: `meta ${w}`, ...extra });
const heur = { g: 'heur', w: 0.3, t: 'heur' };

test('service score becomes an "api" signal weighted by its side of 0.4 / 0.6', () => {
  const undecided = ' Sans avis : entre 40 et 60 %, le service ne tranche pas.';
  for (const [score, w, pct, extra] of [
    [0.6, 2, 60],
    [0.93, 2, 93],
    [0.59, 0, 59, { undecided: true }],
    [0.41, 0, 41, { undecided: true }],
    [0.4, -2, 40],
    [0.004, -2, 0],
  ]) {
    const { signals, score: fused } = finalSignals([], { score });
    const t = `Service d'analyse en ligne : ${pct} % de probabilité IA.${extra ? undecided : ''}`;
    assert.deepEqual(signals, [{ g: 'api', w, t, ...extra }], `score ${score}`);
    assert.equal(fused, score);
  }
  assert.deepEqual(finalSignals([meta(1)], {}), { signals: [meta(1)], score: null });
});

test('a strong signal drops the pixel heuristics, and only then', () => {
  const strong = meta(4, { strong: true });
  assert.deepEqual(finalSignals([strong, heur, meta(0)]).signals, [strong, meta(0)]);
  assert.deepEqual(finalSignals([meta(2), heur]).signals, [meta(2), heur]);
});

test('modified zone: 0.7 raises a service score of 0.3 to 0.7; lower zones stay notes', () => {
  const raised = finalSignals([], { score: 0.3, zoneScore: 0.7 });
  assert.equal(raised.score, 0.7);
  assert.deepEqual(raised.signals[1], {
    g: 'api',
    w: 2,
    t: 'La zone modifiée, analysée seule par le service en ligne : 70 % de probabilité IA. Elle a probablement été retouchée ou ajoutée par IA.',
  });
  const withZone = fuse(raised.signals, raised.score, null, { degraded: false });
  const without = finalSignals([], { score: 0.3 });
  assert.ok(Math.abs(withZone.p - 0.7) < 1e-9, `p ${withZone.p}`);
  assert.equal(verdictOf(withZone).kind, 'fake');
  assert.equal(verdictOf(fuse(without.signals, without.score, null, { degraded: false })).kind, 'real');
  // a zone above the service score never lowers it
  assert.equal(finalSignals([], { score: 0.9, zoneScore: 0.65 }).score, 0.9);
  const head = 'La zone modifiée, analysée seule par le service en ligne : ';
  for (const [z, t] of [
    [0.5, `${head}50 % de probabilité IA.`],
    [0.59, `${head}59 % de probabilité IA.`],
    [0.4, `${head}40 % de probabilité IA : elle ne semble pas faite par IA (retouche classique ?), sans certitude.`],
  ]) {
    const out = finalSignals([], { score: 0.3, zoneScore: z });
    assert.deepEqual(out.signals[1], { g: 'note', w: 0, t }, `zone ${z}`);
    assert.equal(out.score, 0.3);
  }
});

test('face-swap score: 1.5 from 0.6, a neutral "none found" below', () => {
  assert.deepEqual(finalSignals([], { score: 0.5, deepfake: 0.6 }).signals[1], {
    g: 'api',
    w: 1.5,
    t: 'Détection de visages truqués : 60 % (échange de visage ou visage modifié par IA).',
  });
  assert.deepEqual(finalSignals([], { score: 0.5, deepfake: 0.12 }).signals[1], {
    g: 'api',
    w: 0,
    t: 'Aucun visage truqué détecté (12 %). Ce contrôle ne cherche que les échanges de visage : il ne prouve pas que le fichier est authentique.',
  });
});

test('service signals follow the file signals in the order score, disagreement, zone, face-swap', () => {
  const mixed = { g: 'note', w: 0, t: 'mixed' };
  const { signals } = finalSignals([meta(1)], { score: 0.2, mixed, zoneScore: 0.9, deepfake: 0.9 });
  assert.deepEqual(
    signals.map((s) => s.t.split(' ')[0]),
    ['meta', 'Service', 'mixed', 'La', 'Détection'],
  );
});

test('operations and dropped face-swap notes', () => {
  const df = "Ton offre n'inclut pas la détection de visages truqués : cette option a été ignorée.";
  for (const [dropped, ops, want] of [
    [false, 0, []],
    [false, 1, ['Cette analyse a consommé 1 opération sur ton quota.']],
    [true, 3, [df, 'Cette analyse a consommé 3 opérations sur ton quota.']],
  ])
    assert.deepEqual(serviceNotes(dropped, ops), want);
});

test('a hidden thumbnail that contradicts the picture neutralises camera data', () => {
  const cam = { g: 'meta', w: -1.5, t: 'Appareil photo.', cam: true, key: 'exif' };
  const other = meta(1);
  for (const [check, tail] of [
    [{ spoof: true }, CAM_SPOOF_TAIL],
    [{ edited: true }, CAM_EDITED_TAIL],
    [{ spoof: true, edited: true }, CAM_SPOOF_TAIL],
  ]) {
    const [c, o] = neutraliseCamera([cam, other], check);
    assert.deepEqual(c, { ...cam, w: 0, strong: false, t: `Appareil photo.${tail}` });
    assert.equal(o, other);
  }
  assert.equal(cam.w, -1.5, "the producer's record is left as it was");
  for (const check of [null, { spoof: false, edited: false }]) assert.deepEqual(neutraliseCamera([cam], check), [cam]);
});

test('a neutralised verified capture no longer makes the verdict conclusive', () => {
  const verified = { g: 'meta', w: -3, t: 'Capture vérifiée.', cam: true, strong: true, key: 'decl:camera' };
  const thumb = { g: 'meta', w: 1, t: 'Vignette cachée différente.' };
  const signals = [...neutraliseCamera([verified], { spoof: true }), thumb];
  const f = fuse(signals, null, null, {});
  assert.equal(f.approx, true);
  assert.equal(f.confidence, 'faible');
});

test('thumbnail raise to 0.45 and conflict explanation', () => {
  const f = { p: 0.12, confidence: 'élevée', conflict: false };
  assert.deepEqual(raiseForThumb(f, { spoof: true }), { ...f, p: 0.45, confidence: 'moyenne' });
  assert.deepEqual(raiseForThumb({ ...f, confidence: 'faible' }, { edited: true }), {
    ...f,
    p: 0.45,
    confidence: 'faible',
  });
  for (const [g, check] of [
    [{ ...f, p: 0.45 }, { edited: true }],
    [{ ...f, p: 0.6 }, { spoof: true }],
    [f, { edited: false }],
    [f, null],
  ]) {
    assert.equal(raiseForThumb(g, check), g);
  }
  assert.equal(conflictSignal(f), null);
  assert.match(
    conflictSignal({ conflict: true, conflictKind: 'real' }).t,
    /^Des identifiants de contenu vérifiés indiquent une vraie photo/,
  );
  assert.deepEqual(conflictSignal({ conflict: true, conflictKind: 'fake' }), {
    g: 'info',
    w: 0,
    t: "Un marqueur d'IA est présent mais le service en ligne dit l'inverse : vérifie l'origine du fichier.",
  });
});

test('generator shown: service guess from 0.35, else the first metadata tool, only from p 0.6', () => {
  const guess = { name: 'Midjourney', score: 0.5 };
  for (const [p, g, tools, want] of [
    [0.93, guess, ['Flux'], guess],
    [0.6, { name: 'Flux', score: 0.35 }, [], { name: 'Flux', score: 0.35 }],
    [0.93, { name: 'Flux', score: 0.34 }, ['Stable Diffusion', 'Flux'], { name: 'Stable Diffusion', score: null }],
    [0.93, null, [], null],
    [0.59, guess, ['Flux'], null],
  ])
    assert.deepEqual(pickGenerator(p, g, tools), want, `p ${p}`);
});

test('small record helpers', () => {
  assert.deepEqual(extraDetails({ label: 'reçu par WhatsApp' }, { label: 'identique' }, { label: 'retouchée' }), [
    { k: 'Provenance probable', v: 'reçu par WhatsApp' },
    { k: 'Vignette cachée', v: 'identique' },
    { k: 'Image de départ (C2PA)', v: 'retouchée' },
  ]);
  assert.deepEqual(extraDetails({ label: null, notes: [] }, null, null), []);
  assert.equal(apiErrorOf(null), null);
  assert.deepEqual(apiErrorOf(Object.assign(new Error('Clés'), { kind: 'credentials', fatal: 1 })), {
    text: 'Clés',
    kind: 'credentials',
    fatal: true,
  });
  assert.deepEqual(apiErrorOf(new Error('boom')), { text: 'boom', kind: 'other', fatal: false });
  for (const [file, want] of [
    [{ type: 'image/png', name: 'a' }, true],
    [{ type: '', name: 'X.PNG' }, true],
    [{ type: 'image/jpeg', name: 'a.png.jpg' }, false],
  ]) {
    assert.equal(isPng(file), want, file.name);
  }
  assert.equal(meanNoise([{ noise: 1 }, null, { noise: 3 }]), 2);
  assert.equal(meanNoise([]), null);
});

test('frame notes and the half-rounded-up rule', () => {
  assert.equal(framesNote(8, 1920, 1080, 0), '8 images extraites (1920×1080).');
  assert.equal(framesNote(8, 1920, 1080, 1), '8 images extraites (1920×1080).');
  assert.equal(
    framesNote(4, 640, 360, 3),
    '4 images extraites (640×360), choisies dans 3 scènes différentes de la vidéo.',
  );
  for (const [scored, total, ok] of [
    [3, 8, false],
    [4, 8, true],
    [2, 5, false],
    [3, 5, true],
    [1, 1, true],
    [0, 1, false],
    [0, 0, false],
  ]) {
    assert.equal(enoughFrames(scored, total), ok, `${scored}/${total}`);
  }
});

test("releaseResult frees the object addresses of a link result's published pictures", () => {
  const views = [
    URL.createObjectURL(new Blob(['a'])),
    'https://i.ytimg.com/vi/x/hq1.jpg',
    URL.createObjectURL(new Blob(['b'])),
  ];
  releaseResult({ frameScores: [0.1, 0.2, 0.3], frameViews: views });
  assert.equal(resolveObjectURL(views[0]), undefined);
  assert.equal(resolveObjectURL(views[2]), undefined);
  releaseResult({ frameViews: null });
});

// One picture's reply: a score, or an error of the service's kinds.
const reply = (r) => () => {
  if (typeof r === 'number') return { answer: { score: r, generators: null, deepfake: null } };
  if (r === null) return null;
  throw Object.assign(new Error(r.kind), r);
};
const QUOTA = { kind: 'quota', fatal: true };
const MEDIA = { kind: 'media', fatal: false };
const OTHER = { kind: 'other', fatal: false };

test('scorePictures and scoresOutcome: one outcome for frames and published pictures alike', async () => {
  const any = (n) => n > 0;
  const FALLBACK = { text: 'aucune', kind: 'other', fatal: false };
  for (const [name, replies, enough, want] of [
    ['all scored', [0.9, 0.8], any, { sent: 2, scored: 2, stop: null, notes: [], error: null }],
    // A fatal error after a score: the score stands and the run ends after the item.
    [
      'fatal after a score',
      [0.9, QUOTA, 0.5],
      any,
      { sent: 2, scored: 1, stop: 'quota', notes: ['1 images sur 3 ont pu être analysées en ligne.'], error: null },
    ],
    ['fatal before enough', [QUOTA, 0.9], enoughFrames, { sent: 1, scored: 0, stop: null, notes: [], error: 'quota' }],
    [
      'a failure after a score',
      [0.9, OTHER],
      any,
      { sent: 2, scored: 1, stop: null, notes: ['1 images sur 2 ont pu être analysées en ligne.'], error: null },
    ],
    [
      'only refused pictures: the fallback',
      [MEDIA, MEDIA],
      any,
      { sent: 2, scored: 0, stop: null, notes: [], error: 'other' },
    ],
    ['nothing to send', [null, null], any, { sent: 2, scored: 0, stop: null, notes: [], error: 'other' }],
  ]) {
    let sent = 0;
    const run = await scorePictures(replies.length, (i) => (sent++, reply(replies[i])()), null);
    const out = scoresOutcome(run, replies.length, enough, FALLBACK);
    assert.deepEqual(
      {
        sent,
        scored: run.scored.length,
        stop: out.serviceStop?.kind ?? null,
        notes: out.notes,
        error: out.apiError?.kind ?? null,
      },
      want,
      name,
    );
  }
});

test('scorePictures passes a stop on and keeps the largest face-swap score', async () => {
  const run = await scorePictures(
    3,
    async (i) => ({ answer: { score: 0.5, deepfake: [0.2, 0.7, 0.4][i] }, label: `image ${i}` }),
    null,
  );
  assert.equal(run.dfMax, 0.7);
  assert.deepEqual(
    run.scored.map((s) => s.label),
    ['image 0', 'image 1', 'image 2'],
  );
  const stop = new AbortController();
  stop.abort();
  await assert.rejects(
    scorePictures(1, async () => ({ answer: { score: 1 } }), stop.signal),
    { name: 'AbortError' },
  );
  const aborting = async () => {
    throw new DOMException('Analyse arrêtée', 'AbortError');
  };
  await assert.rejects(scorePictures(2, aborting, null), { name: 'AbortError' });
});
