import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  aggregateFrames,
  mergeGenerators,
  topGenerator,
  mixedFrames,
  planFrameTimes,
  nudgeTime,
  isDullFrame,
  pickSceneTimes,
} from '../../../page/video/frames.js';

// Times compared to the millisecond.
const ms = (times) => times.map((t) => Math.round(t * 1000) / 1000);

test('planFrameTimes: slot centres, or whole seconds without a usable duration', () => {
  assert.deepEqual(planFrameTimes(60, 8), [3.75, 11.25, 18.75, 26.25, 33.75, 41.25, 48.75, 56.25]);
  assert.deepEqual(planFrameTimes(10, 4), [1.25, 3.75, 6.25, 8.75]);
  for (const d of [Infinity, NaN, 0, -3, undefined]) assert.deepEqual(planFrameTimes(d, 4), [0, 1, 2, 3], String(d));
});

test('nudgeTime: 0.35 and 0.70 of a slot after the planned time, capped before the end', () => {
  const cases = [
    // base, duration, count, attempt, want
    [3.75, 60, 8, 1, 6.375],
    [3.75, 60, 8, 2, 9.0],
    [8.75, 10, 4, 1, 9.625],
    [8.75, 10, 4, 2, 9.95],
    [1.0417, 10, 7, 2, 2.0417], // a scene pick of 7 times: the slot is duration / 7
    [3, Infinity, 8, 1, 3.5],
    [3, NaN, 8, 2, 4],
  ];
  for (const [base, d, n, a, want] of cases) {
    assert.equal(Math.round(nudgeTime(base, d, n, a) * 1e4) / 1e4, want, `${base} ${d} ${n} ${a}`);
  }
});

test('isDullFrame: population standard deviation of the gray values below 5', () => {
  const flat = new Float32Array(256).fill(12);
  const stripes = (amp) => Float32Array.from({ length: 256 }, (_, i) => (i % 2 ? 100 + amp : 100 - amp));
  assert.equal(isDullFrame(flat), true);
  assert.equal(isDullFrame(new Float32Array(256).fill(255)), true);
  assert.equal(isDullFrame(stripes(4.99)), true);
  assert.equal(isDullFrame(stripes(5)), false);
  assert.equal(isDullFrame(Float32Array.from({ length: 256 }, (_, i) => i)), false);
});

// S even samples of a video whose picture changes at the given cut times: each
// scene a flat gray of its own level (levels far apart, so each cut is a big step).
function samplesOf(duration, total, cuts, level = (scene) => 30 + 60 * (scene % 4)) {
  return Array.from({ length: total }, (_, k) => {
    const t = (duration * (k + 0.5)) / total;
    const scene = cuts.filter((c) => t >= c).length;
    return { t, g: new Float32Array(64).fill(level(scene)) };
  });
}

test('pickSceneTimes: scene midpoints, longest first, completed from the grid', () => {
  // Two shots of 8 s and 12 s, N = 8 (24 samples): both midpoints, then grid times
  // farther than 20 / 16 s from every time taken.
  let pick = pickSceneTimes(samplesOf(20, 24, [8]), 20, 8);
  assert.equal(pick.scenes, 2);
  assert.deepEqual(ms(pick.times), [1.25, 4.167, 6.25, 8.75, 11.25, 14.167, 16.25, 18.75]);

  // Black start and end: three scenes, and the grid adds only four more times.
  pick = pickSceneTimes(samplesOf(10, 24, [2, 8]), 10, 8);
  assert.equal(pick.scenes, 3);
  // The changes, halfway between the samples on either side: what the chart marks.
  assert.deepEqual(ms(pick.cuts), [2.083, 7.917]);
  assert.deepEqual(ms(pick.times), [1.042, 1.875, 3.125, 5, 6.875, 8.125, 8.958]);

  // More scenes than N: the N longest; among equal lengths the earlier ones.
  const cuts = [2.5, 5, 7.5, 10, 12.5, 15, 17.5, 20, 22.5, 25, 27.5];
  pick = pickSceneTimes(samplesOf(30, 24, cuts), 30, 8);
  assert.equal(pick.scenes, 12);
  assert.deepEqual(ms(pick.times), [1.25, 3.75, 6.25, 8.75, 11.25, 13.75, 16.25, 18.75]);
  pick = pickSceneTimes(samplesOf(30, 24, [5, 7.5, 20]), 30, 2);
  assert.deepEqual(ms(pick.times), [13.75, 25], 'the two longest scenes (12.5 s and 10 s) win');
  pick = pickSceneTimes(samplesOf(20, 16, [5, 10, 15]), 20, 2);
  assert.deepEqual(ms(pick.times), [2.5, 7.5], 'equal lengths: the first two');
});

test('pickSceneTimes: no pick for one scene, too few samples or an unusable duration or count', () => {
  assert.equal(pickSceneTimes(samplesOf(60, 24, []), 60, 8), null, 'no cut');
  // A change at every sample lifts the threshold to 3 × the median: no cut stands out.
  const everyOther = samplesOf(30, 16, [], () => 0).map((s, k) => ({ ...s, g: s.g.fill(k % 2 ? 200 : 50) }));
  assert.equal(pickSceneTimes(everyOther, 30, 4), null);
  // A step of exactly 14 is no cut; just above it is.
  const step = (d) => samplesOf(20, 16, [10], (scene) => 100 + scene * d);
  assert.equal(pickSceneTimes(step(14), 20, 4), null);
  assert.equal(pickSceneTimes(step(14.5), 20, 4).scenes, 2);
  const two = samplesOf(20, 24, [8]);
  assert.equal(pickSceneTimes(two.slice(0, 3), 20, 8), null);
  for (const d of [0, NaN, Infinity]) assert.equal(pickSceneTimes(two, d, 8), null, String(d));
  assert.equal(pickSceneTimes(two, 20, 1), null);
  assert.equal(pickSceneTimes(null, 20, 8), null);
});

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
