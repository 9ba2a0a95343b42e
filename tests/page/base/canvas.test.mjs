import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contentBox, sameLook } from '../../../page/base/canvas.js';

// A gray picture: dark value everywhere, `fill` inside the rectangle.
function grayPicture(w, h, rect, fill = 120, dark = 10) {
  const g = new Uint8Array(w * h).fill(dark);
  if (rect) {
    for (let y = rect.y; y < rect.y + rect.h; y++) for (let x = rect.x; x < rect.x + rect.w; x++) g[y * w + x] = fill;
  }
  return g;
}

test('contentBox trims black borders, and keeps the whole picture when a crop is not worth it', () => {
  // Letterbox: 12 dark rows above and below a 160 × 90 thumbnail.
  assert.deepEqual(contentBox(grayPicture(160, 90, { x: 0, y: 12, w: 160, h: 66 }), 160, 90), {
    x: 0,
    y: 12 / 90,
    w: 1,
    h: 66 / 90,
  });
  // Pillarbox of a vertical video inside a landscape frame.
  assert.deepEqual(contentBox(grayPicture(160, 90, { x: 55, y: 0, w: 50, h: 90 }), 160, 90), {
    x: 55 / 160,
    y: 0,
    w: 50 / 160,
    h: 1,
  });
  const whole = { x: 0, y: 0, w: 1, h: 1 };
  assert.deepEqual(contentBox(grayPicture(160, 90, { x: 70, y: 40, w: 3, h: 3 }), 160, 90), whole, 'a small spot');
  assert.deepEqual(contentBox(grayPicture(160, 90, null), 160, 90), whole, 'all black');
  assert.deepEqual(contentBox(grayPicture(160, 90, { x: 0, y: 1, w: 160, h: 88 }), 160, 90), whole, 'thin bars');
  // A border row with one bright pixel is content: the edge stops there.
  const g = grayPicture(100, 100, { x: 0, y: 20, w: 100, h: 60 });
  g[5 * 100 + 50] = 200;
  assert.equal(contentBox(g, 100, 100).y, 0.05);
  // Values just under the threshold count as dark, at it as content.
  assert.deepEqual(contentBox(grayPicture(100, 100, { x: 0, y: 30, w: 100, h: 40 }, 26, 25), 100, 100), {
    x: 0,
    y: 0.3,
    w: 1,
    h: 0.4,
  });
  assert.deepEqual(contentBox(new Uint8Array(0), 0, 0), whole);
  assert.deepEqual(contentBox(new Uint8Array(10), 100, 100), whole, 'fewer values than pixels');
});

test('sameLook: a mean difference under 4 gray levels is the same picture', () => {
  const a = Array.from({ length: 64 }, (_, i) => i * 3);
  assert.equal(
    sameLook(
      a,
      a.map((v) => v + 3.9),
    ),
    true,
  );
  assert.equal(
    sameLook(
      a,
      a.map((v, i) => (i % 2 ? v + 8 : v)),
    ),
    false,
  );
  assert.equal(
    sameLook(
      a,
      a.map((v) => v - 4),
    ),
    false,
  );
  assert.equal(sameLook(a, a.slice(1)), false);
  assert.equal(sameLook([], []), false);
  assert.equal(sameLook(null, a), false);
});
