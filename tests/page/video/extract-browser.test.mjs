// Frame extraction in chromium on the real video fixtures: the times each file
// must give (to the millisecond), the scene count, the JPEG frames and their size,
// the French failures of the all-black and the undecodable (HEVC) files, and the
// bad inputs (cut file, text, live recording of unknown length, sound only, a
// seek that never ends, a stop), each ending in its own way and never hanging.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { closeBrowser } from '../../support/browser.mjs';
import { modulePage } from '../../support/harness.mjs';
import { root } from '../../../scripts/page-assembly.mjs';

const dir = join(root, 'tests', 'fixtures', 'video');
const expected = JSON.parse(await readFile(join(dir, 'expected.json'), 'utf8')).files;
let page;

// extractFrames on the file of the input #f; what a caller of the record reads.
const HARNESS = `
import { extractFrames } from './page/video/frames.js';
// Object addresses made and released, to see each extraction release its own.
window.urls = { made: 0, released: 0 };
const make = URL.createObjectURL;
const release = URL.revokeObjectURL;
URL.createObjectURL = (x) => (window.urls.made++, make(x));
URL.revokeObjectURL = (u) => (window.urls.released++, release(u));
// window.hang = n: the next n seeks are ignored, as by a decoder that never answers.
const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
  configurable: true,
  get() { return time.get.call(this); },
  set(v) {
    if (window.hang > 0) window.hang--;
    else time.set.call(this, v);
  },
});
window.extract = async (count, opts, stopAfter) => {
  const steps = [];
  try {
    const ctl = new AbortController();
    const fr = await extractFrames(document.getElementById('f').files[0], count, (t, x) => {
        steps.push([t, x]);
        if (steps.length === stopAfter) ctl.abort();
      }, ctl.signal, opts);
    const heads = await Promise.all(fr.frames.map(async (b) => [b.type, ...new Uint8Array(await b.slice(0, 2).arrayBuffer())]));
    const sizes = await Promise.all(fr.frames.map(async (b) => {
      const bmp = await createImageBitmap(b);
      const s = [bmp.width, bmp.height];
      bmp.close();
      return s;
    }));
    return { times: fr.times, scenes: fr.scenes, W: fr.W, H: fr.H, n: fr.frames.length, stats: fr.stats.length,
      heads, sizes, steps, damaged: fr.damaged };
  } catch (e) {
    return { error: e.message, name: e.name, steps };
  }
};`;

before(async () => {
  page = await modulePage(HARNESS);
});
after(async () => {
  await page?.close();
  await closeBrowser();
});

// name: a fixture of the video folder, or a { name, mimeType, buffer } payload.
async function extract(name, count, opts, stopAfter) {
  await page.setInputFiles('#f', typeof name === 'string' ? join(dir, name) : name);
  return page.evaluate(([n, o, s]) => window.extract(n, o, s), [count, opts, stopAfter]);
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

const VIDEO_ERR =
  "Ce navigateur ne peut pas lire cette vidéo (format ou codec non pris en charge, souvent le HEVC/H.265 des iPhone). Convertis-la en MP4 H.264 pour l'analyser.";

test('bad inputs end with their own French sentence, or with the frames that could be read', async () => {
  const cut = async (name, share) => {
    const buffer = await readFile(join(dir, name));
    return {
      name: `coupe-${name}`,
      mimeType: 'video/mp4',
      buffer: buffer.subarray(0, Math.floor(buffer.length * share)),
    };
  };
  const urlsBefore = await page.evaluate(() => ({ ...window.urls }));

  // A file cut at 40 %: the scene pass meets the damage, the grid's first three
  // frames are read, the fourth fails the decoder.
  const part = await extract(await cut('two_scenes_20s.mp4', 0.4), 4);
  assert.equal(part.error, undefined, part.error);
  assert.equal(part.damaged, true);
  assert.ok(part.n >= 1 && part.n < 4, `${part.n} frames`);
  assert.deepEqual(ms(part.times), [2.5, 7.5, 12.5, 17.5].slice(0, part.n));
  // Cut inside its first frames: nothing can be decoded.
  const head = await extract(await cut('short_6s.mp4', 0.06), 8);
  assert.equal(head.error, "Cette vidéo est abîmée ou incomplète : ses images n'ont pas pu être décodées.");

  const text = { name: 'film.mp4', mimeType: 'video/mp4', buffer: Buffer.from('Ceci est un texte, pas une vidéo.\n') };
  assert.equal((await extract(text, 8)).error, VIDEO_ERR);
  assert.equal((await extract('audio_only.webm', 8)).error, "Cette vidéo ne contient pas d'image exploitable.");

  // A live recording of unknown length (4 s, 1280 × 720): whole seconds from 0,
  // none past its end; frames reduced to 1024 px on the longer side.
  const live = await extract('live_unknown_duration.webm', 8);
  assert.equal(live.error, undefined, live.error);
  assert.deepEqual(live.times, [0, 1, 2, 3]);
  assert.deepEqual([live.W, live.H, live.scenes, live.damaged], [1280, 720, 0, false]);
  assert.ok(
    live.sizes.every((s) => s.join() === '1024,576'),
    JSON.stringify(live.sizes),
  );

  // A seek that never ends: the time-out's sentence (shortened here to 400 ms).
  await page.evaluate(() => (window.hang = 1000));
  const hung = await extract('vp9.webm', 8, { timeoutMs: 400 });
  await page.evaluate(() => (window.hang = 0));
  assert.equal(hung.error, 'La lecture de la vidéo a pris trop de temps.');
  // In the scene pass, such a seek only drops the pass: the even grid is used.
  await page.evaluate(() => (window.hang = 1));
  const grid = await extract('two_scenes_20s.mp4', 4, { timeoutMs: 400 });
  assert.deepEqual([grid.error, grid.scenes, grid.times], [undefined, 0, [2.5, 7.5, 12.5, 17.5]]);
  assert.deepEqual(
    grid.steps.map(([t]) => t),
    ['Repérage des scènes (1/16)…', ...[1, 2, 3, 4].map((k) => `Extraction des images (${k}/4)…`)],
  );

  const urlsAfter = await page.evaluate(() => ({ ...window.urls }));
  assert.equal(urlsAfter.made - urlsBefore.made, 7);
  assert.equal(urlsAfter.released - urlsBefore.released, 7, 'every object address was released');
});

test('a stop ends the extraction with the stop error, in the scene pass and between frames', async () => {
  for (const [name, after, last] of [
    ['two_scenes_20s.mp4', 3, 'Repérage des scènes (3/24)…'],
    ['vp9.webm', 2, 'Extraction des images (2/8)…'],
  ]) {
    const got = await extract(name, 8, undefined, after);
    assert.deepEqual([got.name, got.error], ['AbortError', 'Analyse arrêtée'], name);
    assert.equal(got.steps.at(-1)[0], last, 'nothing is reported after the stop');
  }
});
