// The thumbnail finder and the grid comparison, in node: real camera files and
// built EXIF blocks for every bound of the reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { exifThumbBytes, zNorm, thumbMismatch, thumbFinding } from '../../../page/forensics/thumbnail.js';
import { exifJpeg, paddedJpeg } from '../../support/exif-jpeg.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');
const read = async (path) => new Uint8Array(await readFile(join(fixtures, path)));
const HEAD = 196608;

test('real files: the thumbnail of every edits and camera file, with its size and orientation', async () => {
  for (const folder of ['edits', 'camera']) {
    const expected = JSON.parse(await readFile(join(fixtures, folder, 'expected.json'), 'utf8')).files;
    const names = (await import('node:fs')).readdirSync(join(fixtures, folder)).filter((n) => n.endsWith('.jpg'));
    for (const name of names) {
      const want = expected[name].thumbnail;
      const got = exifThumbBytes((await read(`${folder}/${name}`)).subarray(0, HEAD));
      if (!want.present) {
        assert.equal(got, null, name);
        continue;
      }
      assert.equal(got?.bytes.length, want.bytes, name);
      assert.equal(got.orientation, want.orientation, name);
      assert.deepEqual([...got.bytes.subarray(0, 2)], [255, 216], name);
    }
  }
});

test('the thumbnail is a copy: changing the file afterwards does not change it', async () => {
  const file = await read('edits/same_resaved_dscn0012.jpg');
  const got = exifThumbBytes(file);
  const first = got.bytes[10];
  file.fill(0);
  assert.equal(got.bytes[10], first);
});

const jpegThumb = (n) => paddedJpeg(Buffer.from([255, 216, 255, 217]), n);

test('size bounds: a thumbnail of 131072 bytes is taken, one of 131073 refused; it must lie in the first 192 KiB', () => {
  assert.equal(jpegThumb(131072).length, 131072);
  const ok = exifThumbBytes(new Uint8Array(exifJpeg({ thumb: jpegThumb(131072), after: true })));
  assert.equal(ok?.bytes.length, 131072);
  assert.equal(exifThumbBytes(new Uint8Array(exifJpeg({ thumb: jpegThumb(131073), after: true }))), null);
  // Pushed past the first 196608 bytes by a large segment before the EXIF block.
  const filler = Buffer.concat([Buffer.from([255, 226, 255, 255]), Buffer.alloc(65533)]);
  const far = exifJpeg({ thumb: jpegThumb(70000), after: true, before: [filler, filler] });
  assert.ok(far.length > HEAD);
  assert.equal(exifThumbBytes(new Uint8Array(far)), null);
  assert.notEqual(exifThumbBytes(new Uint8Array(exifJpeg({ thumb: jpegThumb(60000), before: [filler] }))), null);
});

test('structure: orientation, byte order, missing second directory and other refusals', () => {
  const cases = [
    ['little-endian, orientation 6', { orientation: 6 }, 6],
    ['big-endian, orientation 8', { orientation: 8, le: false }, 8],
    ['no orientation tag', {}, 1],
    ['orientation 0 counts as 1', { orientation: 0 }, 1],
    ['orientation 9 counts as 1', { orientation: 9 }, 1],
    ['orientation 65535 counts as 1', { orientation: 65535 }, 1],
    ['the last orientation tag wins', { orientation: [3, 5] }, 5],
    ['no second directory', { ifd1: false }, null],
    ['a thumbnail that is not a JPEG', { thumb: Buffer.from('not a jpeg at all') }, null],
  ];
  for (const [what, opts, orientation] of cases) {
    const got = exifThumbBytes(new Uint8Array(exifJpeg(opts)));
    assert.equal(got ? got.orientation : null, orientation, what);
  }
  const xmpFirst = Buffer.concat([
    Buffer.from([255, 225, 0, 40]),
    Buffer.from('http://ns.adobe.com/xap/1.0/\0'),
    Buffer.alloc(9),
  ]);
  assert.equal(exifThumbBytes(new Uint8Array(exifJpeg({ before: [xmpFirst], orientation: 3 })))?.orientation, 3);
  const sosFirst = Buffer.from([255, 218, 0, 4, 0, 0]);
  assert.equal(exifThumbBytes(new Uint8Array(exifJpeg({ before: [sosFirst] }))), null, 'scan data ends the search');
  assert.equal(exifThumbBytes(new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])), null, 'a PNG');
  assert.equal(exifThumbBytes(null), null);
});

test('hostile bytes: every prefix and byte-flips of a real head never throw', async () => {
  const file = (await read('camera/sony-cybershot.jpg')).subarray(0, 4096);
  const whole = exifThumbBytes(await read('camera/sony-cybershot.jpg'));
  assert.ok(whole);
  for (let n = 0; n < file.length; n += 7) exifThumbBytes(file.subarray(0, n));
  let seed = 7;
  for (let round = 0; round < 400; round++) {
    const b = file.slice();
    for (let k = 0; k < 8; k++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      b[seed % 600] = seed >>> 24;
    }
    const got = exifThumbBytes(b);
    assert.ok(got === null || (got.orientation >= 1 && got.orientation <= 8 && got.bytes.length <= 131072));
  }
});

test('zNorm: zero mean and unit deviation; flat values stay at 0', () => {
  const z = zNorm([2, 4, 4, 4, 5, 5, 7, 9]);
  assert.deepEqual([...z], [-1.5, -0.5, -0.5, -0.5, 0, 0, 1, 2]);
  assert.deepEqual([...zNorm([3, 3, 3])], [0, 0, 0]);
  assert.equal(zNorm([]).length, 0);
});

// A width × height grid of zeros with the given cells set.
function grid(width, height, cells = {}) {
  const g = new Float64Array(width * height);
  for (const [at, v] of Object.entries(cells)) g[Number(at)] = v;
  return g;
}

test('thumbMismatch: global mean, worst and median windows, and the worst window as the zone', () => {
  const w = 12;
  const h = 10;
  const b = grid(w, h);
  const a = grid(w, h);
  for (let y = 5; y < 9; y++) for (let x = 6; x < 10; x++) a[y * w + x] = 2;
  const m = thumbMismatch(a, b, w, h, 4);
  assert.equal(m.global, 32 / 120);
  assert.equal(m.worst, 2);
  assert.equal(m.median, 0, '9 × 7 windows, most of them far from the patch');
  assert.deepEqual(m.box, { x: 6 / 12, y: 5 / 10, w: 4 / 12, h: 4 / 10 });
});

test('thumbMismatch: equal highest windows give the first one met (top-most, then left-most)', () => {
  const w = 10;
  const h = 10;
  const a = grid(w, h, { [7 * w + 1]: 1, [2 * w + 8]: 1, [2 * w + 3]: 1 });
  const m = thumbMismatch(a, grid(w, h), w, h, 1);
  assert.deepEqual(m.box, { x: 0.3, y: 0.2, w: 0.1, h: 0.1 });
});

test('thumbMismatch: a window larger than the grid shrinks to it', () => {
  const m = thumbMismatch(grid(3, 2, { 0: 6 }), grid(3, 2), 3, 2, 8);
  assert.deepEqual(m.box, { x: 0, y: 0, w: 2 / 3, h: 1 });
  assert.equal(m.worst, 1.5);
  assert.equal(m.median, 1.5, 'two windows: the median is the upper one');
});

test('thumbFinding: the two thresholds', () => {
  const cases = [
    [{ global: 0.61, worst: 3, median: 1 }, 'other'],
    [{ global: 0.6, worst: 0.46, median: 0.07 }, 'edited'],
    [{ global: 0.1, worst: 0.45, median: 0 }, 'same'],
    [{ global: 0.1, worst: 0.9, median: 0.2 }, 'same'],
    [{ global: 0.1, worst: 0.9001, median: 0.2 }, 'edited'],
    [{ global: 0.28, worst: 1.88, median: 0.17 }, 'edited'],
    [{ global: 0.21, worst: 0.62, median: 0.18 }, 'same'],
  ];
  for (const [m, want] of cases) assert.equal(thumbFinding(m), want, JSON.stringify(m));
});
