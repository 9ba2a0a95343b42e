// Frame extraction in chromium on the real video fixtures: the times each file
// must give (to the millisecond), the scene count, the JPEG frames and their size,
// and the French failures of the all-black and the undecodable (HEVC) files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { build } from 'esbuild';
import { getBrowser, closeBrowser } from '../../support/browser.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dir = join(root, 'tests', 'fixtures', 'video');
const expected = JSON.parse(await readFile(join(dir, 'expected.json'), 'utf8')).files;
let page;

// extractFrames on the file of the input #f; what a caller of the record reads.
const HARNESS = `
import { extractFrames } from './page/video/frames.js';
window.extract = async (count, opts) => {
  const steps = [];
  try {
    const fr = await extractFrames(document.getElementById('f').files[0], count, (t, x) => steps.push([t, x]),
      new AbortController().signal, opts);
    const heads = await Promise.all(fr.frames.map(async (b) => [b.type, ...new Uint8Array(await b.slice(0, 2).arrayBuffer())]));
    const sizes = await Promise.all(fr.frames.map(async (b) => {
      const bmp = await createImageBitmap(b);
      const s = [bmp.width, bmp.height];
      bmp.close();
      return s;
    }));
    return { times: fr.times, scenes: fr.scenes, W: fr.W, H: fr.H, n: fr.frames.length, stats: fr.stats.length,
      heads, sizes, steps };
  } catch (e) {
    return { error: e.message, name: e.name, steps };
  }
};`;

before(async () => {
  const out = await build({
    stdin: { contents: HARNESS, resolveDir: root, sourcefile: 'extract-harness.js' },
    bundle: true,
    write: false,
    format: 'iife',
    logLevel: 'silent',
  });
  page = await (await getBrowser()).newPage();
  await page.setContent('<input type="file" id="f">');
  await page.addScriptTag({ content: out.outputFiles[0].text });
});
after(async () => {
  await page?.close();
  await closeBrowser();
});

async function extract(name, count, opts) {
  await page.setInputFiles('#f', join(dir, name));
  return page.evaluate(([n, o]) => window.extract(n, o), [count, opts]);
}

const ms = (times) => times.map((t) => Math.round(t * 1000) / 1000);
const decodable = Object.keys(expected).filter((f) => f !== 'hevc.mp4' && !expected[f].frame_plan.N8.error);

// N = 8 for every file; N = 4 and 16 where the scene pass decides (the N = 4
// pass over twelve shots sees no cut: a change at every sample is no cut).
const runs = [
  ...decodable.map((name) => [name, 8]),
  ...['black_start_end_10s.mp4', 'no_cut_60s.mp4', 'twelve_scenes_30s.mp4', 'two_scenes_20s.mp4'].flatMap((name) => [
    [name, 4],
    [name, 16],
  ]),
];

test('every decodable fixture gives its expected frame times and scene count', async () => {
  for (const [name, N] of runs) {
    const want = expected[name].frame_plan[`N${N}`];
    const got = await extract(name, N);
    assert.equal(got.error, undefined, `${name} N${N}: ${got.error}`);
    assert.deepEqual(ms(got.times), ms(want.kept_times), `${name} N${N}`);
    assert.equal(got.scenes, want.scenes, `${name} N${N} scenes`);
    assert.equal(got.n, want.kept_times.length);
    assert.deepEqual([got.W, got.H], [320, 240]);
    assert.ok(
      got.heads.every((hd) => hd.join() === 'image/jpeg,255,216'),
      'JPEG frames',
    );
    assert.ok(
      got.sizes.every((s) => s.join() === '320,240'),
      'frames at native size under 1024 px',
    );
    assert.equal(got.stats, got.n, 'a 320 × 240 frame gives pixel statistics');
    const sceneSteps = got.steps.filter(([t]) => t.startsWith('Repérage'));
    assert.equal(sceneSteps.length > 0, want.scene_pass_runs, `${name} N${N} scene pass`);
  }
});

test('progress: scene samples at 0, then one step per planned frame with (k − 1) / n', async () => {
  const { steps } = await extract('two_scenes_20s.mp4', 4);
  assert.deepEqual(steps, [
    ...Array.from({ length: 16 }, (_, k) => [`Repérage des scènes (${k + 1}/16)…`, 0]),
    ['Extraction des images (1/4)…', 0],
    ['Extraction des images (2/4)…', 0.25],
    ['Extraction des images (3/4)…', 0.5],
    ['Extraction des images (4/4)…', 0.75],
  ]);
});

test('an all-black video and an undecodable one fail with their French sentences', async () => {
  for (const N of [4, 8]) {
    const black = await extract('all_black_5s.mp4', N);
    assert.equal(black.error, 'Toutes les images de cette vidéo sont uniformes (noir ou blanc) : rien à analyser.');
    assert.equal(black.steps.length, N, 'each planned frame was tried');
  }
  const hevc = await extract('hevc.mp4', 8);
  assert.equal(
    hevc.error,
    "Ce navigateur ne peut pas lire cette vidéo (format ou codec non pris en charge, souvent le HEVC/H.265 des iPhone). Convertis-la en MP4 H.264 pour l'analyser.",
  );
});
