// analyzeItem step by step, in the launcher's page with its relay to the stand-in
// service. The hidden-thumbnail check and the zone crop are built as separate
// modules that this build lacks, so the test registers stand-ins for those two
// (a thumbnail that shows an edited zone, or another picture) into a bundle of the
// real pipeline; everything else (metadata scan, decoding, pixels, upload,
// service calls, fusion) is the product's own code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { startLauncher } from '../support/launcher.mjs';
import { startStandin } from '../support/standin.mjs';
import { openPage, closeBrowser, fixture } from '../support/browser.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// Exposes `analyzeWith` on the page: one analysis of the given file with the
// given options; `thumb` chooses what the thumbnail check reports.
const HARNESS = `
import { analyzeItem } from './page/core/pipeline.js';
import { registerParts } from './page/core/parts.js';

const THUMBS = {
  edited: { edited: true, spoof: false, zone: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, label: 'une zone a changé',
    signal: { g: 'meta', w: 0.6, t: 'La vignette cachée montre une zone modifiée.', key: 'thumb', why: true }, thumb: null },
  spoof: { edited: false, spoof: true, zone: null, label: 'une autre image',
    signal: { g: 'meta', w: 1, t: 'La vignette cachée montre une autre image.', key: 'thumb', why: true }, thumb: null },
};

window.analyzeWith = async ({ b64, name, type, opts, thumb }) => {
  registerParts({
    checkExifThumb: async () => (thumb ? THUMBS[thumb] : null),
    zoneBlob: async (img, z) => {
      const c = new OffscreenCanvas(Math.max(1, Math.round(img.width * z.w)), Math.max(1, Math.round(img.height * z.h)));
      c.getContext('2d').drawImage(img, -img.width * z.x, -img.height * z.y);
      return c.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
    },
  });
  const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
  const file = new File([bytes], name, { type });
  const steps = [];
  const r = await analyzeItem({ kind: 'image', file }, opts, new AbortController().signal, (t, x) => steps.push([t, x]));
  return { steps, r: JSON.parse(JSON.stringify(r)) };
};
`;

let svc;
let app;
let harness;
const scores = { main: 0.3, zone: 0.7 };

before(async () => {
  svc = await startStandin({
    generators: null,
    score: (r) => (r.fields.find((f) => f.name === 'media')?.filename === 'zone.jpg' ? scores.zone : scores.main),
  });
  app = await startLauncher({ env: { QUORVANE_UPSTREAM: svc.url } });
  const out = await build({
    stdin: { contents: HARNESS, resolveDir: root, sourcefile: 'harness.js' },
    bundle: true, format: 'iife', write: false, target: ['chrome109'],
  });
  harness = out.outputFiles[0].text;
});

after(async () => {
  await closeBrowser();
  await app?.stop();
  await svc?.close();
});

const KEYS = { user: 'user', secret: 'secret', useApi: true, frames: 8, deepfake: false };
const NO_KEYS = { user: '', secret: '', useApi: false, frames: 8, deepfake: false };

async function analyse(opts, thumb, path = 'camera/Olympus_C8080WZ.jpg') {
  const { page, close, errors } = await openPage({ url: app.url });
  try {
    await page.addScriptTag({ content: harness });
    const f = await fixture(path);
    const out = await page.evaluate((a) => window.analyzeWith(a), {
      b64: f.buffer.toString('base64'), name: f.name, type: f.mimeType, opts, thumb,
    });
    // The browser logs the service's own failure answers; the page itself must not fail.
    assert.deepEqual(errors.filter((e) => !e.startsWith('Failed to load resource')), []);
    return out;
  } finally {
    await close();
  }
}

const find = (r, re) => r.signals.filter((s) => re.test(s.t));

test('an edited zone scored 0.7 lifts a service score of 0.3; every step reports its text and fraction', async () => {
  const sent = svc.received.length;
  const { steps, r } = await analyse(KEYS, 'edited');
  assert.deepEqual(steps, [
    ['Lecture des métadonnées…', 0.04],
    ["Recherche d'un filigrane invisible…", 0.15],
    ['Analyse des pixels…', 0.2],
    ["Préparation de l'image…", 0.35],
    ['Analyse par le service en ligne…', 0.5],
    ['Analyse de la zone modifiée…', 0.8],
  ]);
  const files = svc.received.slice(sent).map((q) => q.fields.find((f) => f.name === 'media'));
  assert.deepEqual(files.map((f) => f.filename), ['Olympus_C8080WZ.jpg', 'zone.jpg']);
  assert.deepEqual(files[1].dims, { w: 50, h: 36 }, 'the zone goes as a JPEG crop');

  assert.deepEqual(find(r, /^Service d'analyse/).map((s) => [s.g, s.w]), [['api', -2]]);
  assert.deepEqual(find(r, /^La zone modifiée/).map((s) => [s.g, s.w]), [['api', 2]]);
  assert.equal(r.f.hasApi, true);
  assert.equal(r.verdict.kind, 'fake', `p ${r.f.p}: fused with 0.7, not 0.3`);
  const cam = r.signals.filter((s) => s.cam);
  assert.ok(cam.length > 0, 'the photo carries camera data');
  for (const s of cam) {
    assert.equal(s.w, 0);
    assert.ok(s.t.endsWith(" Elles décrivent la photo d'origine : l'image a été modifiée depuis (voir la vignette cachée)."), s.t);
  }
  assert.deepEqual(r.details.filter((d) => d.k === 'Vignette cachée'), [{ k: 'Vignette cachée', v: 'une zone a changé' }]);
  assert.equal(r.ops, 2);
  assert.ok(r.notes.includes('Cette analyse a consommé 2 opérations sur ton quota.'));
  assert.equal(r.apiError, null);
  assert.equal(r.frameScores, null);
});

test('a hidden thumbnail of another picture: camera data counts 0 and the probability is raised to 0.45', async () => {
  scores.main = 0.1;
  try {
    const { r } = await analyse(KEYS, 'spoof');
    assert.equal(r.f.p, 0.45);
    assert.notEqual(r.f.confidence, 'élevée');
    for (const s of r.signals.filter((x) => x.cam)) {
      assert.equal(s.w, 0);
      assert.ok(s.t.endsWith(" Elles ne correspondent pas à l'image (voir la vignette cachée)."), s.t);
    }
    assert.equal(find(r, /^La zone modifiée/).length, 0, 'no zone without an edited region');
  } finally {
    scores.main = 0.3;
  }
});

test('without keys: no service step, no call, no operations, no service error', async () => {
  const sent = svc.received.length;
  const { steps, r } = await analyse(NO_KEYS, 'edited');
  assert.deepEqual(steps.map(([t]) => t), ['Lecture des métadonnées…', "Recherche d'un filigrane invisible…", 'Analyse des pixels…']);
  assert.equal(svc.received.length, sent);
  assert.equal(r.ops, 0);
  assert.equal(r.f.hasApi, false);
  assert.equal(r.f.approx, true);
  assert.equal(r.apiError, null);
  assert.ok(r.limits.some((l) => l.startsWith('Image de petite taille (100×72)')), 'a 100 × 72 photo is flagged as small');
});

test('a service failure keeps the local verdict and skips the zone', async () => {
  svc.push({ status: 500, json: { status: 'failure', error: { type: 'server_error', message: 'x' } } }, { status: 500, json: {} }, { status: 500, json: {} });
  const sent = svc.received.length;
  const { r } = await analyse(KEYS, 'edited');
  assert.equal(svc.received.length, sent + 3, 'three attempts, no zone call');
  assert.deepEqual(r.apiError, { text: 'Le service Sightengine rencontre un problème (code 500). Réessaie plus tard.', kind: 'server', fatal: false });
  assert.equal(r.f.hasApi, false);
  assert.equal(find(r, /^(Service d'analyse|La zone modifiée)/).length, 0);
});
