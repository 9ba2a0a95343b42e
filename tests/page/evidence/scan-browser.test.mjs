// The metadata scan inside chromium, on files picked through a file input: the browser's
// own windows-1252 decoder, DecompressionStream and File slices, not Node's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { modulePage } from '../../support/harness.mjs';
import { closeBrowser } from '../../support/browser.mjs';
import { pngChunk } from '../../../page/style/icon.mjs';
import { root } from '../../../scripts/page-assembly.mjs';

const fixtures = join(root, 'tests', 'fixtures');
let page;

before(async () => {
  page = await modulePage("import { scanMeta } from './page/evidence/scan.js'; window.scanMeta = scanMeta;");
});
after(async () => {
  await page?.close();
  await closeBrowser();
});

// Picks one file and returns the parts of its scan record that a caller reads.
async function scanInBrowser(file, isVideo = false) {
  await page.setInputFiles('#f', file);
  return page.evaluate(async (isVideo) => {
    const r = await window.scanMeta(document.getElementById('f').files[0], isVideo);
    const p = r.prov;
    return {
      core: r.core,
      weak: r.weak,
      composite: r.composite,
      mobileVideo: r.mobileVideo,
      isJpeg: r.isJpeg,
      prov: p && {
        format: p.format,
        make: p.exif && p.exif[271],
        comment: p.exif && p.exif[37510],
        texts: p.texts,
        xmpFacts: p.xmpFacts,
        quality: p.quality,
      },
    };
  }, isVideo);
}

test('in chromium: EXIF, quality and UTF-16 UserComment of real JPEGs', async () => {
  const expected = JSON.parse(await readFile(join(fixtures, 'xmp', 'expected.json'), 'utf8')).files;
  const le = await scanInBrowser(join(fixtures, 'xmp', 'usercomment_unicode_le.jpg'));
  assert.equal(le.prov.comment, expected['usercomment_unicode_le.jpg'].exif.UserComment);
  assert.equal(le.isJpeg, true);
  const canon = await scanInBrowser(join(fixtures, 'camera', 'Canon_40D.jpg'));
  assert.deepEqual([canon.prov.make, canon.prov.quality], ['Canon', 65]);
});

test('in chromium: compressed PNG texts are inflated, and the raw scan reads bytes as windows-1252', async () => {
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk('zTXt', Buffer.concat([Buffer.from('parameters\0\0'), deflateSync('Steps: 20, Sampler: Euler')])),
    pngChunk('tEXt', Buffer.from('Software\0Made with DALL·E', 'utf8')),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
  const r = await scanInBrowser({ name: 'gen.png', mimeType: 'image/png', buffer: png });
  assert.deepEqual(r.prov.texts, [
    { k: 'parameters', v: 'Steps: 20, Sampler: Euler' },
    { k: 'Software', v: 'Made with DALLÂ·E' },
  ]);
  assert.deepEqual(r.weak, ['DALL·E'], 'the UTF-8 bytes of "DALL·E" read one per character');
  assert.deepEqual(r.core, [], 'compressed settings are not in the raw scan');
});

test('in chromium: a video by ranges, XMP from its uuid box', async () => {
  const r = await scanInBrowser(join(fixtures, 'video', 'xmp_uuid.mp4'), true);
  assert.equal(r.prov.format, 'mp4');
  assert.deepEqual(r.prov.xmpFacts[0].tools, ['Google Veo 3']);
  const odd = await scanInBrowser(join(fixtures, 'video', 'first_box_unknown.mp4'), true);
  assert.deepEqual([odd.prov, odd.mobileVideo], [null, true]);
});
