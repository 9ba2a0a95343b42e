import { test } from 'node:test';
import assert from 'node:assert/strict';
import { aggregateFrames, mergeGenerators, topGenerator, mixedFrames } from '../../../page/video/frames.js';

test('aggregateFrames: half mean, half upper quartile', () => {
  const cases = [
    [[0.25, 0.25, 0.75, 1], 0.78125],
    [[0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.75, 0.75], 0.5625],
    [[0.5], 0.5],
    [[], null],
    [['x', null, NaN], null],
    [[0.2, 'x', 0.2], 0.2],
  ];
  for (const [scores, want] of cases) assert.equal(aggregateFrames(scores), want, JSON.stringify(scores));
});

test('mergeGenerators averages over the frames that reported a key; topGenerator keeps the first on a tie', () => {
  const merged = mergeGenerators([{ flux: 0.75 }, null, { flux: 0.25, midjourney: 0.5, bad: 'x' }]);
  assert.deepEqual(merged, { flux: 0.5, midjourney: 0.5 });
  assert.deepEqual(Object.keys(merged), ['flux', 'midjourney']);
  assert.deepEqual(topGenerator(merged), { name: 'Flux', score: 0.5 });
  assert.equal(mergeGenerators([null, {}, { a: 'x' }]), null);
  assert.deepEqual(topGenerator({ new_model_x: 0.9, flux: 0.2 }), { name: 'new model x', score: 0.9 });
  assert.equal(topGenerator(null), null);
  assert.equal(topGenerator({ a: 'x' }), null);
});

test('mixedFrames notes frames that disagree', () => {
  assert.equal(mixedFrames([0.9, 0.5]), null);
  assert.equal(mixedFrames([0.79, 0.1, 0.1]), null);
  assert.equal(mixedFrames([0.9, 0.3, 0.85]), null);
  const note = mixedFrames([0.85, 0.5, 0.2]);
  assert.equal(note.g, 'note');
  assert.equal(note.w, 0);
  assert.match(note.t, /^Les images de la vidéo ne sont pas d'accord entre elles \(de 20 % à 85 %\) : /);
});
