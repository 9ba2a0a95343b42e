// The lens maps' pure parts in node: the grey ramp and its sampled reference,
// and the noise grid.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { heatImage, noiseBlocks } from '../../../page/forensics/lens-math.js';
import { diffCandidates } from '../../../page/forensics/lenses.js';
import { items } from '../../../page/base/state.js';

const greys = (rgba) => [...rgba].filter((_, i) => i % 4 === 0);

test('heatImage: grey ramp, square-root curve, opaque; the reference is the quantile of the values', () => {
  // 0..99: the 0.5 quantile of a sample of all of them is 49.
  const values = Float64Array.from({ length: 100 }, (_, i) => i);
  const px = heatImage(values, 10, 10, 0.5);
  assert.equal(px.length, 400);
  assert.deepEqual(greys(px).slice(0, 3), [
    0,
    Math.round(255 * Math.sqrt(1 / 49)),
    Math.round(255 * Math.sqrt(2 / 49)),
  ]);
  assert.ok(
    greys(px)
      .slice(49)
      .every((g) => g === 255),
    'from the reference on: white',
  );
  for (let i = 0; i < 400; i += 4) {
    assert.equal(px[i], px[i + 1]);
    assert.equal(px[i], px[i + 2]);
    assert.equal(px[i + 3], 255);
  }
  // Bytes (error levels, differences) take the same ramp.
  assert.deepEqual([...heatImage(Uint8Array.from(values), 10, 10, 0.5)], [...px]);
});

test('heatImage: a flat picture has the smallest reference, so any positive value is white', () => {
  const values = new Float64Array(64);
  values[5] = 0.002;
  values[6] = 0.0005;
  const g = greys(heatImage(values, 8, 8, 0.995));
  assert.equal(g[0], 0);
  assert.equal(g[5], 255);
  assert.equal(g[6], Math.round(255 * Math.sqrt(0.5)));
});

test('heatImage: over 200000 values only every k-th is sampled for the reference', () => {
  // 600000 values, k = 3: the samples are the values at multiples of 3, all 0 but
  // the few placed there; the values between are high and do not count.
  const n = 600000;
  const values = new Uint8Array(n);
  for (let i = 0; i < n; i++) values[i] = i % 3 ? 200 : 0;
  for (let i = 0; i < 3000; i += 3) values[i] = 10; // 1000 samples of 200000 are 10: 0.5 % of them
  const g = greys(heatImage(values, n, 1, 0.996));
  assert.equal(g[1], 255, 'reference 10: 200 saturates');
  assert.equal(g[0], 255);
  assert.equal(g[3000], 0);
  const g2 = greys(heatImage(values, n, 1, 0.994));
  assert.equal(g2[1], 255, 'reference 0.001 (a sampled 0): everything positive saturates');
});

test('noiseBlocks: median Laplacian residual per block, outer edge skipped, leftover pixels unused', () => {
  // 20 × 10 picture, blocks of 8: a 2 × 1 grid; pixels from x = 16 and y = 8 on are not used.
  const w = 20;
  const h = 10;
  const grey = new Float64Array(w * h);
  // A single bright pixel at (3, 3) gives residuals 40 (itself) and 10 (its four neighbours).
  grey[3 * w + 3] = 10;
  // Block 2: a vertical ramp g = 5y has no residual except next to the unused rows.
  for (let y = 0; y < h; y++) for (let x = 8; x < w; x++) grey[y * w + x] = 5 * y;
  // Far outside the blocks: must change nothing.
  grey[9 * w + 19] = 255;
  grey[5 * w + 18] = 255;
  const { v, bw, bh } = noiseBlocks(grey, w, h, 8);
  assert.deepEqual([bw, bh], [2, 1]);
  // Block 1 holds the inner pixels x 1..7, y 1..7: 49 residuals, 5 non-zero: median 0.
  assert.equal(v[0], 0);
  assert.equal(v[1], 0);

  // Every inner pixel of a checkerboard has residual 4 × its amplitude.
  const board = Float64Array.from({ length: 64 }, (_, i) => (((i % 8) + Math.floor(i / 8)) % 2 ? 3 : 0));
  assert.deepEqual([...noiseBlocks(board, 8, 8, 8).v], [12]);
});

test('noiseBlocks: a picture smaller than a block is one block; one without inner pixels is 0', () => {
  const grey = Float64Array.from({ length: 6 * 5 }, (_, i) => (i * 7) % 11);
  const { v, bw, bh } = noiseBlocks(grey, 6, 5, 8);
  assert.deepEqual([bw, bh], [1, 1]);
  const res = [];
  for (let y = 1; y < 4; y++) {
    for (let x = 1; x < 5; x++) {
      const i = y * 6 + x;
      res.push(Math.abs(4 * grey[i] - grey[i - 1] - grey[i + 1] - grey[i - 6] - grey[i + 6]));
    }
  }
  res.sort((a, b) => a - b);
  assert.equal(v[0], res[Math.floor(res.length / 2)]);
  assert.deepEqual([...noiseBlocks(new Float64Array(4), 2, 2, 8).v], [0]);
});

test('noiseBlocks: the median is the element a sort puts at half the count, for any block content', () => {
  let seed = 3;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) % 9; // many ties
  const w = 33;
  const h = 17;
  const grey = Float64Array.from({ length: w * h }, rnd);
  const block = 8;
  const { v, bw } = noiseBlocks(grey, w, h, block);
  for (let by = 0; by < 2; by++) {
    for (let bx = 0; bx < 4; bx++) {
      const res = [];
      for (let y = Math.max(1, by * block); y < Math.min(h - 1, (by + 1) * block); y++) {
        for (let x = Math.max(1, bx * block); x < Math.min(w - 1, (bx + 1) * block); x++) {
          const i = y * w + x;
          res.push(Math.abs(4 * grey[i] - grey[i - 1] - grey[i + 1] - grey[i - w] - grey[i + w]));
        }
      }
      res.sort((a, b) => a - b);
      assert.equal(v[by * bw + bx], res[Math.floor(res.length / 2)], `block ${bx}, ${by}`);
    }
  }
});

test('diffCandidates: other still images, and links shown as downloaded images', () => {
  const shown = { id: 1, kind: 'image', url: 'blob:a' };
  items.push(
    shown,
    { id: 2, kind: 'image', url: 'blob:b' },
    { id: 3, kind: 'video', url: 'blob:c' },
    { id: 4, kind: 'link', view: 'image', url: 'blob:d' },
    { id: 5, kind: 'link', view: 'image', url: 'https://i.ytimg.com/vi/x/hqdefault.jpg' },
    { id: 6, kind: 'link', view: 'video', url: 'blob:f' },
    { id: 7, kind: 'image', url: null },
  );
  try {
    assert.deepEqual(
      diffCandidates(shown).map((it) => it.id),
      [2, 4],
    );
  } finally {
    items.length = 0;
  }
});
