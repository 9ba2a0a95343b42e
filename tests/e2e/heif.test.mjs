// HEIC photos in chromium, which cannot decode them itself: the page opened from
// disk downloads the HEIF decoder from its CDN address, which these tests serve
// by request interception from the pinned package (the right bytes, one byte
// changed, a refusal, no answer at all). Real HEIC files, the real pipeline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { openPage, closeBrowser, fixture, dropFiles, screenshot } from '../support/browser.mjs';
import { moduleScript } from '../support/harness.mjs';
import { axeViolations } from '../support/a11y.mjs';
import { serveDecoder } from '../support/heif-decoder.mjs';
import { heicNote } from '../../page/verdict/outcome.js';
import { root } from '../../scripts/page-assembly.mjs';

const expected = JSON.parse(await readFile(join(root, 'tests', 'fixtures', 'heic', 'expected.json'), 'utf8')).files;
const HEICS = Object.keys(expected);

// analyzeWith(file): one analysis without keys by the real pipeline; reports the
// steps, the result, and the canvases made during it that still hold pixels.
const HARNESS = `
import { analyzeItem } from './page/app/pipeline.js';
import { statsFromSource } from './page/verdict/pixels.js';
// The pixel statistics keep one small scratch canvas for the page's life: made
// here, before the count starts.
statsFromSource(new OffscreenCanvas(200, 200), 200, 200);
const made = [];
const create = document.createElement.bind(document);
document.createElement = (tag, ...rest) => {
  const el = create(tag, ...rest);
  if (String(tag).toLowerCase() === 'canvas') made.push(el);
  return el;
};
window.analyzeWith = async ({ b64, name, type }) => {
  const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name, { type });
  const steps = [];
  made.length = 0;
  const opts = { user: '', secret: '', useApi: false, frames: 8, deepfake: false };
  const r = await analyzeItem({ kind: 'image', file }, opts, new AbortController().signal, (t) => steps.push(t));
  const kept = made.filter((c) => c.width * c.height > 0).map((c) => [c.width, c.height]);
  return { steps, r: JSON.parse(JSON.stringify(r)), kept };
};
`;
let harness;

before(async () => {
  harness = await moduleScript(HARNESS);
});
after(closeBrowser);

async function withPage(fn, opts) {
  const opened = await openPage(opts);
  try {
    const decoder = await serveDecoder(opened.context);
    await opened.page.evaluate(harness); // the page's policy admits no other script tag
    return await fn({ ...opened, decoder });
  } finally {
    await opened.close();
  }
}

const analyse = (page, f) =>
  page.evaluate((a) => window.analyzeWith(a), { b64: f.buffer.toString('base64'), name: f.name, type: f.mimeType });

const metaOf = (r) => r.signals.filter((s) => s.g === 'meta').map((s) => [s.key, s.w]);
const sizeOf = (r) => r.details.find((d) => d.k === 'Format')?.v;
const heicNotes = (r) => r.notes.filter((n) => n.startsWith('Cette photo HEIC'));

// Bytes of a fixture with one box field overwritten (big-endian), found by its box type.
function patched(bytes, box, offset, values, size) {
  const b = Buffer.from(bytes);
  const at = b.indexOf(box) + 4 + offset;
  values.forEach((v, i) => b.writeUIntBE(v, at + i * size, size));
  return b;
}

test('every HEIC fixture is decoded at its size and analysed; its metadata reads the same as when decoding fails', async () => {
  const decoded = await withPage(async ({ page, decoder, errors }) => {
    const out = {};
    for (const name of HEICS) out[name] = await analyse(page, await fixture(`heic/${name}`));
    assert.equal(decoder.requests, 1, 'the decoder is downloaded once');
    assert.deepEqual(errors, []);
    return out;
  });
  const offline = await withPage(async ({ page, decoder }) => {
    decoder.mode = 'offline';
    const out = {};
    for (const name of HEICS) out[name] = await analyse(page, await fixture(`heic/${name}`));
    return out;
  });
  for (const name of HEICS) {
    const { steps, r, kept } = decoded[name];
    const tool = expected[name].exiftool;
    assert.deepEqual(
      steps,
      ['Lecture des métadonnées…', 'Lecture de la photo HEIC…', 'Analyse des pixels…'],
      `${name}: decoded, no watermark search`,
    );
    assert.ok(
      sizeOf(r).endsWith(`${tool['File:ImageWidth']} × ${tool['File:ImageHeight']} pixels`),
      `${name}: ${sizeOf(r)}`,
    );
    assert.deepEqual(heicNotes(r), [], name);
    assert.deepEqual(kept, [], `${name}: the decoded canvas is released`);
    assert.deepEqual(
      metaOf(r).map(([key]) => key),
      expected[name].signals.map((s) => s.key),
      name,
    );

    const failed = offline[name].r;
    assert.deepEqual(heicNotes(failed), [heicNote('offline')], name);
    assert.deepEqual(metaOf(failed), metaOf(r), `${name}: same metadata signals`);
    assert.equal(sizeOf(failed), 'HEIC / HEIF', `${name}: no pixel size without pixels`);
  }
  // Two images in the file: the first (400 × 300), not the second (320 × 240).
  assert.ok(sizeOf(decoded['two_images.heic'].r).endsWith('400 × 300 pixels'));
});

test('each way the decoder download can fail gives its own note; a failed download is tried again next time', async () => {
  await withPage(async ({ page, decoder }) => {
    const photo = await fixture('heic/camera_exif.heic');
    for (const mode of ['offline', 'blocked', 'tampered']) {
      decoder.mode = mode;
      const { r, steps } = await analyse(page, photo);
      assert.deepEqual(heicNotes(r), [heicNote(mode === 'tampered' ? 'integrity' : mode)], mode);
      assert.deepEqual(steps, ['Lecture des métadonnées…', 'Lecture de la photo HEIC…'], mode);
      assert.deepEqual(
        metaOf(r).map(([key]) => key),
        ['exif', 'software'],
        `${mode}: metadata still read`,
      );
    }
    const before = decoder.requests;
    decoder.mode = 'ok';
    const { r } = await analyse(page, photo);
    assert.deepEqual(heicNotes(r), []);
    assert.ok(sizeOf(r).endsWith('640 × 480 pixels'));
    assert.equal(decoder.requests, before + 1, 'downloaded again after the failures');
  });
});

test('a truncated HEIC, one without its primary item and one declaring a huge size: the decode note, nothing else lost', async () => {
  await withPage(async ({ page, decoder }) => {
    const photo = await fixture('heic/camera_exif.heic');
    const bad = {
      truncated: photo.buffer.subarray(0, 60000),
      'no primary item': patched(photo.buffer, 'pitm', 8, [99], 2),
      'huge size': patched(photo.buffer, 'ispe', 8, [60000, 60000], 4),
    };
    for (const [label, bytes] of Object.entries(bad)) {
      const file = { ...photo, buffer: bytes };
      decoder.mode = 'ok';
      const { r, kept } = await analyse(page, file);
      assert.deepEqual(heicNotes(r), [heicNote('decode')], label);
      assert.deepEqual(kept, [], label);
      decoder.mode = 'offline';
      const undecoded = (await analyse(page, file)).r;
      assert.deepEqual(metaOf(r), metaOf(undecoded), `${label}: metadata as read without the decoder`);
    }
  });
});

test('dropped HEIC photos get a JPEG preview, decoded one after the other; a tampered decoder leaves its own stage text', async () => {
  await withPage(async ({ page, decoder, errors }) => {
    await dropFiles(page, [await fixture('heic/no_exif.heic'), await fixture('heic/two_images.heic')]);
    await page.waitForFunction(() => document.querySelectorAll('#queue img[src^="blob:"]').length >= 2);
    await page.waitForFunction(() => !document.getElementById('stage').classList.contains('heif-wait'));
    const shown = await page.locator('#well > img').evaluate(async (img) => {
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(shown, [480, 360]);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#queue img')].every((img) => img.complete && img.naturalWidth > 0),
    );
    assert.equal(decoder.requests, 1);
    assert.deepEqual(errors, []);
    await screenshot(page, 'heif-preview');
    assert.deepEqual(await axeViolations(page), []);
  });
  for (const width of [1180, 480]) {
    await withPage(
      async ({ page, decoder }) => {
        decoder.mode = 'tampered';
        await dropFiles(page, [await fixture('heic/no_exif.heic')]);
        await page.waitForSelector('#stage.heif-fail');
        const text = await page.evaluate(() => getComputedStyle(document.querySelector('#well'), '::after').content);
        assert.equal(
          text,
          '"Aperçu impossible : le lecteur de photos HEIC téléchargé n\'est pas la version attendue."',
        );
        await screenshot(page, `heif-fail-${width}`);
        assert.deepEqual(await axeViolations(page), []);
      },
      { viewport: { width, height: 880 } },
    );
  }
});
