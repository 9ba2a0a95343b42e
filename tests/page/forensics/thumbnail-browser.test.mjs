// The hidden-thumbnail check inside chromium, on the real edits and camera files:
// the browser's own JPEG decoder, EXIF orientation and high-quality resampling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { closeBrowser } from '../../support/browser.mjs';
import { modulePage } from '../../support/harness.mjs';
import { exifJpeg, paddedJpeg } from '../../support/exif-jpeg.mjs';
import { root } from '../../../scripts/page-assembly.mjs';

const fixtures = join(root, 'tests', 'fixtures');
let page;

before(async () => {
  page = await modulePage(`import * as t from './page/forensics/thumbnail.js'; window.t = t;`);
});
after(async () => {
  await page?.close();
  await closeBrowser();
});

// The check as the pipeline runs it: the file decoded by the browser (upright), then
// checkExifThumb; what a caller reads from the outcome. With image [w, h] the
// picture is instead the file's own thumbnail stretched to that size (a zero size
// stays a bare size).
async function check(file, { image } = {}) {
  await page.setInputFiles('#f', file);
  return page.evaluate(async (image) => {
    const file = document.getElementById('f').files[0];
    let bmp;
    if (!image) bmp = await createImageBitmap(file);
    else if (!(image[0] > 0 && image[1] > 0)) bmp = { width: image[0], height: image[1] };
    else {
      bmp = new OffscreenCanvas(image[0], image[1]);
      const t = window.t.exifThumbBytes(new Uint8Array(await file.arrayBuffer()));
      const drawn = t && (await createImageBitmap(new Blob([t.bytes])).catch(() => null));
      if (drawn) bmp.getContext('2d').drawImage(drawn, 0, 0, image[0], image[1]);
    }
    const r = await window.t.checkExifThumb(file, bmp);
    if (!r) return null;
    const blob = await (await fetch(r.thumb.url)).blob();
    return {
      label: r.label,
      signal: r.signal,
      spoof: r.spoof,
      edited: r.edited,
      zone: r.zone,
      thumb: [r.thumb.canvas.width, r.thumb.canvas.height],
      png: blob.type,
      image: [bmp.width, bmp.height],
    };
  }, image ?? null);
}

const overlap = (z, [x, y, w, h]) =>
  Math.max(0, Math.min(z.x + z.w, x + w) - Math.max(z.x, x)) *
  Math.max(0, Math.min(z.y + z.h, y + h) - Math.max(z.y, y));

test('every edits file gives its expected outcome, and an edited zone lies on the edit', async () => {
  const expected = JSON.parse(await readFile(join(fixtures, 'edits', 'expected.json'), 'utf8')).files;
  for (const [name, want] of Object.entries(expected)) {
    const r = await check(join(fixtures, 'edits', name));
    const exp = want.expected_thumb_check;
    assert.ok(r, name);
    assert.equal(r.label, exp.label, name);
    for (const [k, v] of Object.entries(exp.signal)) assert.equal(r.signal[k], v, `${name} signal ${k}`);
    assert.equal(r.spoof, !!exp.spoof, name);
    assert.equal(r.edited, !!exp.edited, name);
    assert.deepEqual(r.thumb, want.thumb_check.thumb_after_orient_and_trim, `${name}: thumbnail upright and trimmed`);
    assert.deepEqual(r.image, want.upright, name);
    assert.equal(r.png, 'image/png');
    if (exp.edited) {
      assert.ok(overlap(r.zone, exp.zone_about) > 0, `${name}: zone ${JSON.stringify(r.zone)}`);
      const [x0, y0, x1, y1] = want.edit.region_px.map((v, i) => v / want.upright[i % 2]);
      assert.ok(overlap(r.zone, [x0, y0, x1 - x0, y1 - y0]) > 0.5 * r.zone.w * r.zone.h, `${name}: on the edit`);
    } else {
      assert.equal(r.zone, null, name);
    }
  }
});

const LABELS = {
  same: "correspond à l'image",
  edited: "une zone diffère de l'image",
  other: 'montre une autre image',
  aspect: "autres proportions que l'image (recadrage ?)",
};

test('camera files: each thumbnail gives its expected outcome; photos without one, in any orientation, give nothing', async () => {
  const expected = JSON.parse(await readFile(join(fixtures, 'camera', 'expected.json'), 'utf8')).files;
  const names = (await readdir(join(fixtures, 'camera'))).filter((n) => n.endsWith('.jpg'));
  for (const name of names) {
    const want = expected[name];
    const r = await check(join(fixtures, 'camera', name));
    if (!want.thumbnail.present) {
      assert.equal(r, null, name);
      continue;
    }
    // Near a threshold the browser's resampling may tip either way: only that it answers.
    if (want.thumb_check.borderline) assert.ok(r?.label, name);
    else assert.equal(r?.label, LABELS[want.thumb_check.result], name);
  }
  for (const n of [3, 6, 8]) {
    await page.setInputFiles('#f', join(fixtures, 'camera', `orientation_landscape_${n}.jpg`));
    const size = await page.evaluate(async () => {
      const b = await createImageBitmap(document.getElementById('f').files[0]);
      return [b.width, b.height];
    });
    assert.deepEqual(size, [600, 450], `orientation ${n} decodes upright`);
  }
});

// A four-by-two picture of distinct colours, drawn by orientCanvas: where each
// of its corners lands tells the transform.
test('orientCanvas: the eight orientations, and values out of range drawn as stored', async () => {
  const got = await page.evaluate(async () => {
    const c = new OffscreenCanvas(4, 2);
    const g = c.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(0, 0, 4, 2);
    g.fillStyle = '#f00';
    g.fillRect(0, 0, 1, 1); // top-left red
    g.fillStyle = '#0f0';
    g.fillRect(3, 0, 1, 1); // top-right green
    g.fillStyle = '#00f';
    g.fillRect(0, 1, 1, 1); // bottom-left blue
    const bmp = await createImageBitmap(c);
    const out = {};
    for (const o of [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]) {
      const u = window.t.orientCanvas(bmp, o);
      const px = u.getContext('2d').getImageData(0, 0, u.width, u.height).data;
      const at = (rgb) => {
        for (let i = 0; i < px.length; i += 4) {
          if (px[i] === rgb[0] && px[i + 1] === rgb[1] && px[i + 2] === rgb[2])
            return [(i / 4) % u.width, Math.floor(i / 4 / u.width)];
        }
        return null;
      };
      out[o] = { size: [u.width, u.height], red: at([255, 0, 0]), green: at([0, 255, 0]), blue: at([0, 0, 255]) };
    }
    return out;
  });
  // Where the stored top-left (red), top-right (green) and bottom-left (blue) pixels go.
  const want = {
    1: [
      [4, 2],
      [0, 0],
      [3, 0],
      [0, 1],
    ],
    2: [
      [4, 2],
      [3, 0],
      [0, 0],
      [3, 1],
    ],
    3: [
      [4, 2],
      [3, 1],
      [0, 1],
      [3, 0],
    ],
    4: [
      [4, 2],
      [0, 1],
      [3, 1],
      [0, 0],
    ],
    5: [
      [2, 4],
      [0, 0],
      [0, 3],
      [1, 0],
    ],
    6: [
      [2, 4],
      [1, 0],
      [1, 3],
      [0, 0],
    ],
    7: [
      [2, 4],
      [1, 3],
      [1, 0],
      [0, 3],
    ],
    8: [
      [2, 4],
      [0, 3],
      [0, 0],
      [1, 3],
    ],
  };
  want[0] = want[1];
  want[9] = want[1];
  for (const [o, [size, red, green, blue]] of Object.entries(want)) {
    assert.deepEqual(got[o], { size, red, green, blue }, `orientation ${o}`);
  }
});

const realThumb = async () => {
  await page.setInputFiles('#f', join(fixtures, 'edits', 'same_resaved_dscn0012.jpg'));
  const b64 = await page.evaluate(async () => {
    const bytes = new Uint8Array(await document.getElementById('f').files[0].arrayBuffer());
    const t = window.t.exifThumbBytes(bytes).bytes;
    return btoa(String.fromCharCode(...t));
  });
  return Buffer.from(b64, 'base64');
};
const asFile = (buffer) => ({ name: 'x.jpg', mimeType: 'image/jpeg', buffer });

test('bad input: no throw, no finding', async () => {
  const thumb = await realThumb(); // 160 × 120
  const big = await check(asFile(exifJpeg({ thumb: paddedJpeg(thumb, 131072), after: true })), { image: [640, 480] });
  assert.equal(big?.label, "correspond à l'image", 'a thumbnail of 131072 bytes is read and compared');
  const cases = [
    ['131073 bytes', exifJpeg({ thumb: paddedJpeg(thumb, 131073), after: true })],
    [
      'a thumbnail that does not decode',
      exifJpeg({ thumb: Buffer.concat([thumb.subarray(0, 600), Buffer.alloc(4000)]) }),
    ],
    ['a thumbnail of 39 × 30', null],
    ['no second directory', exifJpeg({ thumb, ifd1: false })],
  ];
  // A 39 × 30 JPEG made by the browser.
  cases[2][1] = exifJpeg({
    thumb: Buffer.from(
      await page.evaluate(async () => {
        const c = new OffscreenCanvas(39, 30);
        c.getContext('2d').fillRect(0, 0, 39, 30);
        const b = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg' })).arrayBuffer());
        return btoa(String.fromCharCode(...b));
      }),
      'base64',
    ),
  });
  for (const [what, bytes] of cases) assert.equal(await check(asFile(bytes), { image: [640, 480] }), null, what);
  const good = asFile(exifJpeg({ thumb }));
  assert.equal(await check(good, { image: [0, 0] }), null, 'a zero-size picture');
  assert.equal(await check(good, { image: [640, 0] }), null, 'a picture without height');
  assert.equal((await check(asFile(exifJpeg({ thumb, orientation: 9 })), { image: [640, 480] }))?.thumb[0], 160);
});

test('aspect: a 4:3 thumbnail of a 16:9 picture gives the cropping note; of a 4:3 one it is compared', async () => {
  const thumb = await realThumb();
  const wide = await check(asFile(exifJpeg({ thumb })), { image: [4000, 2250] });
  assert.deepEqual(
    { label: wide.label, signal: wide.signal, zone: wide.zone },
    {
      label: "autres proportions que l'image (recadrage ?)",
      signal: {
        key: 'thumb',
        g: 'note',
        w: 0,
        t: "La vignette cachée dans le fichier n'a pas les mêmes proportions que l'image : l'image a sans doute été recadrée après la prise de vue. Compare-les avec la loupe « Vignette ».",
      },
      zone: null,
    },
  );
  // The same thumbnail turned sideways (orientation 6) against a portrait 480 × 640.
  const side = await check(asFile(exifJpeg({ thumb, orientation: 6 })), { image: [480, 640] });
  assert.deepEqual(side.thumb, [120, 160]);
  assert.notEqual(side.label, wide.label);
});
