// The panel's wording choices and the outside links, without a DOM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  reverseSearchLinks,
  REVERSE_HOMES,
  SECOND_OPINIONS,
  generatorLine,
  generatorName,
  keysCallout,
  frameBars,
  topBar,
  framesCaption,
  meterPos,
  litBars,
  sortedEvidence,
  evidenceTag,
  stepHead,
  clockTimes,
  sceneStarts,
  topEvidence,
  onlineChip,
  scoreLabel,
} from '../../../page/verdict/texts.js';
import { pctOf } from '../../../page/base/util.js';

test('reverse searches put the whole address into one query value', () => {
  const addr = 'https://i.example.com/a b.jpg?x=1&y=2#frag';
  const links = reverseSearchLinks(addr);
  assert.deepEqual(
    links.map((l) => l.label),
    ['Google Lens', 'TinEye', 'Bing', 'Yandex'],
  );
  const enc = encodeURIComponent(addr);
  const paths = [
    `/uploadbyurl?url=${enc}`,
    `/search?url=${enc}`,
    `/images/search?view=detailv2&iss=sbi&form=SBIVSP&sbisrc=UrlPaste&q=imgurl:${enc}`,
    `/images/search?rpt=imageview&url=${enc}`,
  ];
  links.forEach((l, i) => {
    const u = new URL(l.url);
    assert.equal(u.protocol, 'https:');
    assert.equal(u.pathname + u.search, paths[i]);
    assert.equal(u.hash, '', 'the address must not end the query early');
  });
});

test('outside pages are https, in their order, with the paths the page promises', () => {
  assert.deepEqual(
    REVERSE_HOMES.map((r) => r.label),
    ['Google Images', 'TinEye', 'Bing'],
  );
  assert.equal(new URL(REVERSE_HOMES[2].url).pathname, '/visualsearch');
  assert.deepEqual(
    SECOND_OPINIONS.map((o) => o.name),
    ['Gemini', 'OpenAI', 'AI or Not', 'Hive Moderation'],
  );
  assert.equal(new URL(SECOND_OPINIONS[1].url).pathname, '/verify');
  for (const { url } of [...REVERSE_HOMES, ...SECOND_OPINIONS]) assert.equal(new URL(url).protocol, 'https:');
});

test('generator keys get their display names, unknown keys lose their underscores', () => {
  const cases = [
    ['dalle', 'DALL·E'],
    ['minimax', 'Hailuo (MiniMax)'],
    ['sdxl', 'Stable Diffusion'],
    ['new_model_x', 'new model x'],
    ['toString', 'toString'],
  ];
  for (const [key, want] of cases) assert.equal(generatorName(key), want);
});

test('the generator line repeats no metadata name that the reason already gives', () => {
  const reason = 'Réglages de génération trouvés dans le fichier : midjourney.';
  const cases = [
    ['metadata name already in the reason (any case)', { name: 'Midjourney', score: null }, reason, null],
    [
      'metadata name not in the reason',
      { name: 'Flux', score: null },
      reason,
      "Flux (d'après les métadonnées du fichier)",
    ],
    ['service score is always shown', { name: 'Midjourney', score: 0.874 }, reason, 'Midjourney (87 %)'],
    ['service score of 0 is still a score', { name: 'Flux', score: 0 }, 'flux', 'Flux (0 %)'],
    ['no reason line', { name: 'Flux', score: null }, '', "Flux (d'après les métadonnées du fichier)"],
    ['no generator', null, reason, null],
  ];
  for (const [name, gen, why, want] of cases) assert.equal(generatorLine(gen, why, pctOf), want, name);
});

test('the keys call-out picks its first applicable sentence, and none with keys or a service answer', () => {
  const base = { f: { hasApi: false, approx: false }, signals: [] };
  const wm = { g: 'meta', w: 4, strong: true, key: 'tool:Stable Diffusion (filigrane invisible)' };
  const cases = [
    ['keys now in the settings', base, true, null],
    ['service took part', { ...base, f: { hasApi: true } }, false, null],
    ['online video first', { ...base, onlineVideo: true, f: { approx: true } }, false, /^Pour une vidéo en ligne/],
    ['rough estimate', { ...base, f: { approx: true }, signals: [wm] }, false, /^Ce verdict reste peu fiable/],
    ['strong watermark', { ...base, signals: [wm] }, false, /^Ce verdict vient d'un filigrane caché/],
    [
      'watermark that is not strong',
      { ...base, signals: [{ ...wm, strong: false }] },
      false,
      /^Ce verdict vient des traces écrites/,
    ],
  ];
  for (const [name, result, hasKeys, want] of cases) {
    const got = keysCallout(result, hasKeys);
    if (want === null) assert.equal(got, null, name);
    else assert.match(got, want, name);
  }
});

test('frame bars: height floor, colour bands, and clickable only with a time or a view', () => {
  const bars = frameBars({ frameScores: [0.03, 0.4, 0.41, 0.6], frameTimes: [0, null, 2.5, 'x'] }, pctOf);
  assert.deepEqual(
    bars.map((b) => [b.height, b.tone, b.clickable]),
    [
      [8, 'real', true],
      [40, 'real', false],
      [41, 'unk', true],
      [60, 'fake', false],
    ],
  );
  assert.equal(bars[2].tip, 'Image 3 : 41 % IA');
  const views = frameBars({ frameScores: [0.5], frameViews: ['https://i.example/1.jpg'] }, pctOf);
  assert.deepEqual([views[0].clickable, views[0].view, views[0].time], [true, 'https://i.example/1.jpg', null]);
  assert.deepEqual(
    frameBars({ frameScores: [0.5] }, pctOf).map((b) => b.clickable),
    [false],
  );
});

test('the highest bar is the first of equal highs', () => {
  const cases = [
    [[0.3, 0.9, 0.9], 1],
    [[0.9], 0],
    [[0.2, 0.1], 0],
    [[null, 0.1, null], 1],
    [[], -1],
    [[0, 0], 0],
  ];
  for (const [scores, want] of cases) assert.equal(topBar(scores), want, JSON.stringify(scores));
});

test('the frames caption invites a click only when bars are clickable', () => {
  const def = "Probabilité IA de chaque image extraite, dans l'ordre de la vidéo.";
  assert.equal(framesCaption({}, false), def);
  assert.equal(framesCaption({}, true), `${def} Clique sur une barre pour afficher l'image.`);
  assert.equal(framesCaption({ framesCaption: 'Images publiées.' }, false), 'Images publiées.');
});

test('meter, confidence bars and evidence tags at their edges', () => {
  assert.deepEqual([0, 1, 2, 50, 98, 100].map(meterPos), [2, 2, 2, 50, 98, 98]);
  assert.deepEqual(['faible', 'moyenne', 'élevée'].map(litBars), [1, 2, 3]);
  assert.deepEqual(
    [0.21, 0.2, -0.2, -0.21].map((w) => evidenceTag(w).tag),
    ['Plutôt IA', 'À savoir', 'À savoir', 'Plutôt authentique'],
  );
  const s = [
    { w: 0.3, t: 'a' },
    { w: -2, t: 'b' },
    { w: 0, t: 'c' },
    { w: -0.3, t: 'd' },
    { w: 2, t: 'e' },
  ];
  assert.deepEqual(
    sortedEvidence(s).map((x) => x.t),
    ['b', 'e', 'a', 'd', 'c'],
  );
});

test('credential step heads: last of several, date only when it parses', () => {
  const fmt = () => 'DATE';
  assert.equal(stepHead(0, 1, '', fmt), 'Étape 1');
  assert.equal(stepHead(0, 2, '2024-03-05T10:00:00Z', fmt), 'Étape 1 · DATE');
  assert.equal(stepHead(1, 2, 'pas une date', fmt), 'Dernière étape');
});

test('frame times: m:ss, tenths only when whole seconds would repeat; scene starts between frames', () => {
  assert.deepEqual(clockTimes([3.75, 11.25, 65, null, NaN, -1]), ['0:04', '0:11', '1:05', '', '', '']);
  assert.deepEqual(clockTimes([0.25, 0.75, 1.25]), ['0:00,3', '0:00,8', '0:01,3']);
  assert.deepEqual(sceneStarts([1, 4, 7, 9], [5, 8.5]), [false, false, true, true]);
  assert.deepEqual(
    sceneStarts([1, 4], [0.5, 'x', null]),
    [false, false],
    'a change before the first frame marks nothing',
  );
  assert.deepEqual(sceneStarts([1, 4], undefined), [false, false]);
});

test('top evidence: three heaviest with text, not the reason line again, no conflict note', () => {
  const s = (t, w, extra) => ({ g: 'meta', w, t, ...extra });
  const list = [s('a', 0), s('b', -1.5), s('c', 4), s('', 9), s('d', 1.2), s('e', 0.3), { g: 'info', w: 0, t: 'i' }];
  assert.deepEqual(
    topEvidence(list, 'c').map((x) => x.t),
    ['b', 'd', 'e'],
  );
  assert.deepEqual(
    topEvidence(list, '').map((x) => x.t),
    ['c', 'b', 'd'],
  );
  assert.deepEqual(topEvidence([], 'x'), []);
});

test('an undecided service answer: its own chip and score label', () => {
  assert.equal(onlineChip({ hasApi: true, undecided: true }), 'Analyse en ligne : sans avis');
  assert.equal(onlineChip({ hasApi: true }), 'Analyse en ligne utilisée');
  assert.equal(onlineChip({ hasApi: false }), 'Sans analyse en ligne');
  assert.equal(
    scoreLabel({ approx: true, undecided: true }),
    "estimation très approximative : l'analyse en ligne n'a pas tranché",
  );
});
