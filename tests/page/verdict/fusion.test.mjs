import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fuse, verdictOf, whyLine } from '../../../page/verdict/fusion.js';

const meta = (w, extra = {}) => ({ g: 'meta', w, t: `meta ${w}`, ...extra });
const heur = (w) => ({ g: 'heur', w, t: `heur ${w}` });
const strongAi = meta(4, { strong: true, key: 'decl:ai' });
const verifiedCamera = meta(-3, { strong: true, cam: true, key: 'decl:camera' });

const FAKE_SURE = 'Très probablement généré ou modifié par IA';
const FAKE = 'Probablement généré ou modifié par IA';
const REAL_SURE = 'Très probablement authentique';
const REAL = 'Probablement authentique';
const WEAK = ' (faible fiabilité)';

// [name, signals, score, deepfake, degraded, expected fusion fields (p to 3 decimals), verdict title]
const FUSION_CASES = [
  [
    'nothing at all',
    [],
    null,
    null,
    false,
    { p: 0.5, confidence: 'faible', approx: true, hasApi: false, conflict: false },
    'Indéterminé',
  ],
  [
    'score 0.9 alone',
    [],
    0.9,
    null,
    false,
    { p: 0.9, confidence: 'élevée', approx: false, hasApi: true, reason: 'genai' },
    FAKE_SURE,
  ],
  ['score 0.9, degraded', [], 0.9, null, true, { p: 0.853, confidence: 'moyenne' }, FAKE_SURE],
  ['score 0.99 is held at 0.97', [], 0.99, null, false, { p: 0.97 }, FAKE_SURE],
  ['score 0.01 is held at 0.03', [], 0.01, null, false, { p: 0.03, confidence: 'élevée' }, REAL_SURE],
  // A score strictly between 0.4 and 0.6 gives no opinion: the estimate stays rough.
  [
    'score 0.5 alone',
    [],
    0.5,
    null,
    false,
    { p: 0.5, confidence: 'faible', approx: true, undecided: true },
    'Indéterminé',
  ],
  [
    'score 0.45 beside camera data: still held at -1, never "Très probablement authentique"',
    [meta(-1.5, { cam: true })],
    0.45,
    null,
    false,
    { p: 0.2689, approx: true, undecided: true, hasApi: true, confidence: 'faible' },
    REAL + WEAK,
  ],
  [
    'score 0.59 beside a specific name hint: the hint bound, not the service',
    [meta(2.2, { nameHint: true })],
    0.59,
    null,
    false,
    { p: 0.7685, approx: true, confidence: 'faible' },
    FAKE + WEAK,
  ],
  [
    'deepfake 0.9 decides over an undecided score: an opinion again',
    [],
    0.55,
    0.9,
    false,
    { approx: false, undecided: false, confidence: 'élevée', reason: 'deepfake' },
    'Visage très probablement truqué (deepfake)',
  ],
  ['score exactly 0.8', [], 0.8, null, false, { p: 0.8 }, FAKE_SURE],
  ['score exactly 0.6', [], 0.6, null, false, { p: 0.6, confidence: 'moyenne' }, FAKE],
  ['score exactly 0.4', [], 0.4, null, false, { p: 0.4 }, REAL],
  ['score exactly 0.2', [], 0.2, null, false, { p: 0.2 }, REAL_SURE],
  ['score 0.82 makes a service term over 1.5', [], 0.82, null, false, { confidence: 'élevée' }, FAKE_SURE],
  ['score 0.81 stays under 1.5', [], 0.81, null, false, { confidence: 'moyenne' }, FAKE_SURE],
  [
    'deepfake 0.9 decides over score 0.5',
    [],
    0.5,
    0.9,
    false,
    { p: 0.866, reason: 'deepfake', confidence: 'élevée' },
    'Visage très probablement truqué (deepfake)',
  ],
  [
    'deepfake 0.9 degraded: weaker term, weak confidence',
    [],
    0.5,
    0.9,
    true,
    { p: 0.817, reason: 'deepfake', confidence: 'faible' },
    `Visage très probablement truqué (deepfake)${WEAK}`,
  ],
  ['a smaller deepfake term leaves the score in charge', [], 0.72, 0.7, false, { p: 0.72, reason: 'genai' }, FAKE],
  [
    'deepfake 0.95 beats score 0.6',
    [],
    0.6,
    0.95,
    false,
    { p: 0.924, reason: 'deepfake' },
    'Visage très probablement truqué (deepfake)',
  ],
  [
    'deepfake 0.8 lifts score 0.5 to a probable deepfake',
    [],
    0.5,
    0.8,
    false,
    { p: 0.765, reason: 'deepfake', confidence: 'moyenne' },
    'Visage probablement truqué (deepfake)',
  ],
  ['deepfake exactly 0.6 outweighs a low score', [], 0.3, 0.6, false, { p: 0.585, reason: 'deepfake' }, 'Indéterminé'],
  ['deepfake under 0.6 counts for nothing', [], 0.3, 0.59, false, { p: 0.3, reason: 'genai' }, REAL],
  [
    'deepfake 0.99: its term stays under 3',
    [],
    0.5,
    0.99,
    false,
    { p: 0.9505, reason: 'deepfake' },
    'Visage très probablement truqué (deepfake)',
  ],
  [
    'deepfake without a score counts for nothing',
    [],
    null,
    0.9,
    false,
    { p: 0.5, approx: true, hasApi: false, reason: 'genai' },
    'Indéterminé',
  ],
  ['one strong AI signal', [strongAi], null, null, false, { p: 0.982, approx: false, confidence: 'élevée' }, FAKE_SURE],
  [
    'strong evidence keeps its confidence when degraded',
    [strongAi],
    0.9,
    null,
    true,
    { confidence: 'élevée' },
    FAKE_SURE,
  ],
  ['meta sum is held at 5', [strongAi, strongAi], null, null, false, { p: 0.993 }, FAKE_SURE],
  [
    'verified camera alone: meta held at -2',
    [verifiedCamera],
    null,
    null,
    false,
    { p: 0.119, confidence: 'élevée', approx: false },
    REAL_SURE,
  ],
  [
    'specific file name alone',
    [meta(2.2, { nameHint: true })],
    null,
    null,
    false,
    { p: 0.7685, approx: true, confidence: 'faible' },
    FAKE + WEAK,
  ],
  [
    'generic file name alone',
    [meta(1.2, { nameHint: false })],
    null,
    null,
    false,
    { p: 0.5866, approx: true },
    'Indéterminé',
  ],
  [
    'heuristics alone: held at 0.6, then at 0.35',
    [heur(0.4), heur(0.3)],
    null,
    null,
    false,
    { p: 0.5866, approx: true },
    'Indéterminé',
  ],
  [
    'heuristics held at -0.6 beside a neutral score',
    [heur(-0.3), heur(-0.3), heur(-0.3)],
    0.5,
    null,
    false,
    { p: 0.354, approx: true },
    'Indéterminé',
  ],
  [
    'camera data -1.5 without score: held at -1',
    [meta(-1.5, { cam: true })],
    null,
    null,
    false,
    { p: 0.2689, approx: true, confidence: 'faible' },
    REAL + WEAK,
  ],
  [
    'api, note and info weights are not summed',
    [
      { g: 'api', w: 2, t: 'a' },
      { g: 'note', w: 3, t: 'n' },
      { g: 'info', w: -3, t: 'i' },
    ],
    0.5,
    null,
    false,
    { p: 0.5 },
    'Indéterminé',
  ],
  ['holes in the list are skipped', [null, undefined, meta(-1.5)], null, null, false, { p: 0.2689 }, REAL + WEAK],
  [
    'strong AI against score 0.1',
    [strongAi],
    0.1,
    null,
    false,
    { p: 0.858, conflict: true, conflictKind: 'fake', confidence: 'faible' },
    'Signaux contradictoires',
  ],
  [
    'strong AI against score 0.3: no conflict',
    [strongAi],
    0.3,
    null,
    false,
    { conflict: false, conflictKind: null, confidence: 'élevée' },
    FAKE_SURE,
  ],
  [
    'verified camera against score 0.9',
    [verifiedCamera],
    0.9,
    null,
    false,
    { p: 0.549, conflict: true, conflictKind: 'real', confidence: 'faible' },
    'Signaux contradictoires',
  ],
  [
    'weighty but not strong evidence never conflicts',
    [meta(2.5, { forged: true })],
    0.1,
    null,
    false,
    { conflict: false, confidence: 'élevée' },
    'Indéterminé',
  ],
  ['a NaN score is no score', [], NaN, null, false, { p: 0.5, hasApi: false, approx: true }, 'Indéterminé'],
];

test('fuse and verdictOf: probability, confidence, conflict and headline', async (t) => {
  for (const [name, signals, score, deepfake, degraded, want, title] of FUSION_CASES) {
    await t.test(name, () => {
      const f = fuse(signals, score, deepfake, { degraded });
      for (const [field, value] of Object.entries(want)) {
        if (field === 'p') {
          assert.ok(Math.abs(f.p - value) < 5e-4, `p ${f.p} is not about ${value}`);
        } else {
          assert.equal(f[field], value, field);
        }
      }
      assert.ok(f.p > 0 && f.p < 1);
      assert.equal(verdictOf(f).title, title);
    });
  }
});

test('degraded may come as an options record or as the bare flag', () => {
  for (const options of [{ degraded: true }, true]) {
    const f = fuse([], 0.9, null, options);
    assert.ok(Math.abs(f.p - 0.853) < 5e-4, JSON.stringify(options));
    assert.equal(f.confidence, 'moyenne');
  }
  for (const options of [{ degraded: false }, false, undefined, {}]) {
    assert.ok(Math.abs(fuse([], 0.9, null, options).p - 0.9) < 5e-4, JSON.stringify(options));
  }
});

test('an approximate estimate stays within its bounds', () => {
  const probe = (signals) => fuse(signals, null, null, {}).p;
  assert.ok(Math.abs(probe([meta(5), meta(5)]) - 0.5866) < 5e-4);
  assert.ok(Math.abs(probe([meta(5, { nameHint: true })]) - 0.7685) < 5e-4);
  assert.ok(Math.abs(probe([meta(-2), heur(-0.6)]) - 0.2689) < 5e-4);
  // "Very probably authentic" needs the service or a strong signal.
  assert.equal(verdictOf(fuse([meta(-1.5), meta(-1.5), heur(-0.3)], null, null, {})).title, REAL + WEAK);
});

const rec = (p, extra = {}) => ({
  p,
  confidence: 'moyenne',
  conflict: false,
  conflictKind: null,
  hasApi: true,
  reason: 'genai',
  approx: false,
  ...extra,
});

test('verdictOf: first matching row, deepfake titles and the weak suffix', () => {
  const cases = [
    [rec(0.95, { conflict: true, conflictKind: 'fake', confidence: 'faible' }), 'unknown', 'Signaux contradictoires'],
    [rec(0.8), 'fake', FAKE_SURE],
    [rec(0.79), 'fake', FAKE],
    [rec(0.6), 'fake', FAKE],
    [rec(0.59), 'unknown', 'Indéterminé'],
    [rec(0.41), 'unknown', 'Indéterminé'],
    [rec(0.4), 'real', REAL],
    [rec(0.35, { approx: true, hasApi: false }), 'unknown', 'Indéterminé'],
    [rec(0.3, { approx: true, hasApi: false }), 'real', REAL],
    [rec(0.2), 'real', REAL_SURE],
    [rec(0.85, { reason: 'deepfake' }), 'fake', 'Visage très probablement truqué (deepfake)'],
    [rec(0.65, { reason: 'deepfake' }), 'fake', 'Visage probablement truqué (deepfake)'],
    [rec(0.1, { reason: 'deepfake' }), 'real', REAL_SURE],
    [rec(0.65, { reason: 'deepfake', confidence: 'faible' }), 'fake', `Visage probablement truqué (deepfake)${WEAK}`],
    [rec(0.1, { confidence: 'faible' }), 'real', REAL_SURE + WEAK],
    [rec(0.5, { confidence: 'faible' }), 'unknown', 'Indéterminé'],
  ];
  for (const [f, kind, title] of cases) {
    assert.deepEqual(verdictOf(f), { kind, title }, `p ${f.p}`);
  }
});

const sig = (t, w, extra = {}) => ({ g: 'meta', w, t, ...extra });

test('whyLine picks the reason that fits the verdict', async (t) => {
  const withApi = rec(0.5);
  const noApi = rec(0.5, { hasApi: false, approx: true });
  const cases = [
    ['fake: heaviest AI signal', [sig('a', 1.2), sig('b', 4), sig('c', 2.5)], withApi, 'fake', 'b'],
    ['fake: equal weights, the strong one', [sig('a', 4), sig('b', 4, { strong: true })], withApi, 'fake', 'b'],
    ['fake: equal weights, the earlier one', [sig('a', 2.5), sig('b', 2.5), sig('c', 1)], withApi, 'fake', 'a'],
    ['fake: a heavy authentic signal is not a reason', [sig('a', -3), sig('b', 0.6)], withApi, 'fake', 'b'],
    ['fake: nothing at 0.5 or more', [sig('a', 0.4), sig('b', -2)], withApi, 'fake', ''],
    ['fake: exactly 0.5 counts', [sig('a', 0.5)], withApi, 'fake', 'a'],
    ['fake: an empty text is passed over', [sig('', 4), sig('b', 1.2)], withApi, 'fake', 'b'],
    ['real: heaviest authentic signal', [sig('a', -0.5), sig('b', 2), sig('c', -1.5)], withApi, 'real', 'c'],
    ['real: equal weights, the strong one', [sig('a', -2), sig('b', -2, { strong: true })], withApi, 'real', 'b'],
    ['real: nothing at -0.5 or less', [sig('a', -0.3)], withApi, 'real', ''],
    [
      'conflict: the first info signal',
      [sig('a', 4, { strong: true }), { g: 'info', w: 0, t: 'i1' }, { g: 'info', w: 0, t: 'i2' }],
      rec(0.86, { conflict: true }),
      'unknown',
      'i1',
    ],
    [
      'unknown with score: a why signal first',
      [{ g: 'api', w: 2, t: 'api' }, sig('f', 2.5, { forged: true }), sig('w', 1.5, { why: true })],
      withApi,
      'unknown',
      'w',
    ],
    [
      'unknown with score: then the heaviest api signal',
      [sig('f', 2.5, { forged: true }), { g: 'api', w: 0, t: 'a0' }, { g: 'api', w: -2, t: 'a2' }],
      withApi,
      'unknown',
      'a2',
    ],
    [
      'unknown with an undecided score: the service answer is never the reason',
      [{ g: 'api', w: 0, t: 'a50', undecided: true }, sig('x', 1)],
      rec(0.5, { undecided: true, approx: true }),
      'unknown',
      '',
    ],
    [
      'unknown with an undecided score: a forged signal still explains',
      [{ g: 'api', w: 0, t: 'a50', undecided: true }, sig('f', 2.5, { forged: true })],
      rec(0.5, { undecided: true, approx: true }),
      'unknown',
      'f',
    ],
    [
      'unknown with score: then the first forged signal',
      [sig('x', 1), sig('f1', 2.5, { forged: true }), sig('f2', 4, { forged: true })],
      withApi,
      'unknown',
      'f1',
    ],
    [
      'unknown without score: first forged or why',
      [sig('x', 3), sig('w', 1.5, { why: true }), sig('f', 2.5, { forged: true })],
      noApi,
      'unknown',
      'w',
    ],
    ['unknown without score and without hints', [sig('x', 3), sig('y', -1)], noApi, 'unknown', ''],
    [
      'holes and text-less signals are ignored',
      [null, undefined, { g: 'meta', w: 4 }, sig('a', 1)],
      withApi,
      'fake',
      'a',
    ],
  ];
  for (const [name, signals, f, kind, want] of cases) {
    await t.test(name, () => assert.equal(whyLine(signals, f, kind), want));
  }
});
