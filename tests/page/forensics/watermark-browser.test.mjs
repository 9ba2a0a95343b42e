// The watermark search in chromium, as the pipeline calls it: real files picked
// through a file input, decoded by the browser (PNG, lossless WebP, JPEG, GIF),
// read band by band through a canvas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { getBrowser, closeBrowser } from '../../support/browser.mjs';
import { moduleScript } from '../../support/harness.mjs';
import { root } from '../../../scripts/page-assembly.mjs';

const fixtures = join(root, 'tests', 'fixtures');
const expected = JSON.parse(await readFile(join(fixtures, 'watermark', 'expected.json'), 'utf8'));
const OTHER_ORIGIN = 'http://pictures.invalid';
let page;

before(async () => {
  const script = await moduleScript(
    "import { sdWatermark, wmRead } from './page/forensics/watermark.js'; Object.assign(window, { sdWatermark, wmRead });",
  );
  page = await (await getBrowser()).newPage();
  await page.route(`${OTHER_ORIGIN}/**`, (route) =>
    readFile(join(fixtures, 'watermark', 'sdxl_rgb-f32_256x256.png')).then((body) =>
      route.fulfill({ body, contentType: 'image/png' }),
    ),
  );
  await page.setContent('<input type="file" id="f">');
  await page.addScriptTag({ content: script });
});
after(async () => {
  await page?.close();
  await closeBrowser();
});

// The signal for one picked file, decoded as the pipeline decodes it; with
// `forced`, also the result of reading the decoded picture whatever its type and size.
async function searchFile(path, forced = false) {
  await page.setInputFiles('#f', path);
  return page.evaluate(async (forced) => {
    const file = document.getElementById('f').files[0];
    const bmp = await createImageBitmap(file);
    try {
      const signal = await window.sdWatermark(file, bmp);
      const read = forced ? await window.wmRead(bmp, bmp.width, bmp.height) : undefined;
      return { signal, read };
    } finally {
      bmp.close();
    }
  }, forced);
}

test('every watermark fixture gives its expected signal; GIF and small files are not searched', async () => {
  for (const [name, facts] of Object.entries(expected)) {
    const { model } = facts;
    const { signal, read } = await searchFile(join(fixtures, 'watermark', name), !model.scanned);
    assert.deepEqual(signal, model.signal, name);
    if (!model.scanned) {
      // The mark is there: only the media type or the pixel count keeps it from being reported.
      const { tool, same, sure, mode } = model.scan_if_forced.result;
      assert.deepEqual(read && [read.tool, read.same, read.sure, read.mode], [tool, same, sure, mode], name);
    }
  }
});

test('no finding in any real photo or other picture of the test set', async () => {
  const checked = [];
  for (const folder of ['camera', 'edits', 'quality', 'png', 'webp', 'xmp']) {
    for (const name of await readdir(join(fixtures, folder))) {
      if (!/\.(jpe?g|png|webp)$/i.test(name)) continue;
      const { signal } = await searchFile(join(fixtures, folder, name));
      assert.equal(signal, null, `${folder}/${name}`);
      checked.push(name);
    }
  }
  assert.ok(checked.length >= 40, `${checked.length} pictures`);
});

test('transparent, flat and unreadable sources: no finding; a source that cannot be drawn fails the search', async () => {
  const out = await page.evaluate(async (origin) => {
    const picture = async (paint, type = 'image/png') => {
      const c = new OffscreenCanvas(512, 512);
      paint(c.getContext('2d'));
      const blob = await c.convertToBlob({ type });
      const file = new File([blob], 'x', { type });
      const bmp = await createImageBitmap(file);
      try {
        return await window.sdWatermark(file, bmp);
      } finally {
        bmp.close();
      }
    };
    const failure = (p) =>
      p.then(
        (v) => ['resolved', v],
        (e) => ['rejected', e.name],
      );
    const garbage = new File([new Uint8Array([1, 2, 3])], 'x.png', { type: 'image/png' });
    const closed = await createImageBitmap(new ImageData(300, 300));
    closed.close();
    const foreign = new Image();
    foreign.src = `${origin}/mark.png`;
    await foreign.decode();
    return {
      transparent: await picture(() => {}),
      halfTransparent: await picture((g) => {
        g.fillStyle = 'rgba(200, 40, 90, 0.3)';
        g.fillRect(0, 0, 512, 256);
      }),
      flat: await picture((g) => {
        g.fillStyle = '#808080';
        g.fillRect(0, 0, 512, 512);
      }, 'image/jpeg'),
      noImage: await window.sdWatermark(garbage, null),
      // A closed bitmap reports 0 × 0: too small to search; read anyway, drawing it fails.
      closedBitmap: [await window.sdWatermark(garbage, closed), await failure(window.wmRead(closed, 300, 300))],
      tainted: await failure(window.sdWatermark(garbage, foreign)),
    };
  }, OTHER_ORIGIN);
  assert.deepEqual(out, {
    transparent: null,
    halfTransparent: null,
    flat: null,
    noImage: null,
    closedBitmap: [null, ['rejected', 'InvalidStateError']],
    tainted: ['rejected', 'SecurityError'],
  });
});
