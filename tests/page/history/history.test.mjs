import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HISTORY_MAX, pushHistory, historyEntry } from '../../../page/history/history.js';

test('the newest entry goes first and the list keeps the 200 newest', () => {
  assert.equal(HISTORY_MAX, 200);
  let list = [];
  for (let t = 1; t <= 201; t++) list = pushHistory(list, { t });
  assert.equal(list.length, 200);
  assert.equal(list[0].t, 201);
  assert.equal(list.at(-1).t, 2);
  const before = [{ t: 1 }];
  pushHistory(before, { t: 2 });
  assert.deepEqual(before, [{ t: 1 }], 'the stored list is not changed in place');
  for (const junk of [null, {}, 'x']) assert.deepEqual(pushHistory(junk, { t: 9 }), [{ t: 9 }]);
});

const result = (extra = {}) => ({
  at: 1765000000000,
  verdict: { kind: 'fake', title: 'Très probablement généré ou modifié par IA' },
  f: { p: 0.934, confidence: 'élevée', hasApi: true },
  generator: { name: 'Midjourney', score: 0.8 },
  ...extra,
});

test('entry of a file and of a link', () => {
  const file = { kind: 'image', name: 'chat.jpg', size: 2500000, file: {}, result: result() };
  assert.deepEqual(historyEntry(file), {
    t: 1765000000000,
    name: 'chat.jpg',
    size: 2500000,
    kind: 'image',
    v: 'fake',
    title: 'Très probablement généré ou modifié par IA',
    p: 93,
    conf: 'élevée',
    api: true,
    gen: 'Midjourney',
  });
  assert.ok(!('link' in historyEntry(file)));
  const link = {
    kind: 'link',
    name: 'Une vidéo',
    size: 0,
    link: { url: 'https://vimeo.com/1' },
    result: result({
      generator: null,
      f: { p: 0.5, confidence: 'faible', hasApi: false },
      verdict: { kind: 'unknown', title: 'Indéterminé' },
    }),
  };
  assert.deepEqual(historyEntry(link), {
    t: 1765000000000,
    name: 'Une vidéo',
    size: 0,
    kind: 'link',
    link: 'https://vimeo.com/1',
    v: 'unknown',
    title: 'Indéterminé',
    p: 50,
    conf: 'faible',
    api: false,
    gen: '',
  });
});
