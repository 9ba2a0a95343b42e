// analyzeItem step by step, in the launcher's page with its relay to the stand-in
// service, on a bundle of the real pipeline: metadata scan, decoding, HEIF decoder
// served from the pinned package at its download address, hidden-thumbnail check,
// starting image of the credentials, pixels, video frames, upload, zone crop,
// service calls and fusion are all the product's own code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLauncher } from '../support/launcher.mjs';
import { startStandin, standin } from '../support/standin.mjs';
import { openPage, closeBrowser, fixture } from '../support/browser.mjs';
import { moduleScript } from '../support/harness.mjs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { HEIF_LIB } from '../../page/evidence/heif.js';
import { root } from '../../scripts/page-assembly.mjs';

// Exposes `analyzeWith` on the page: one analysis of the given file with the
// given options; with \`throws\` the canvas encoder fails, so the hidden-thumbnail
// check (which encodes the thumbnail it found) throws.
const HARNESS = `
import { analyzeItem } from './page/app/pipeline.js';
import { run, stopRun } from './page/app/run.js';
import { items, setSel } from './page/base/state.js';

window.analyzeWith = async ({ b64, name, type, opts, throws = false, kind = 'image' }) => {
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  if (throws) HTMLCanvasElement.prototype.toBlob = function (done) { done(null); };
  const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
  const file = new File([bytes], name, { type });
  const steps = [];
  try {
    const r = await analyzeItem({ kind, file }, opts, new AbortController().signal, (t, x) => steps.push([t, x]));
    return { steps, r: JSON.parse(JSON.stringify(r)) };
  } finally {
    HTMLCanvasElement.prototype.toBlob = toBlob;
  }
};

// A run of one video stopped during its frame extraction; every text the status
// line showed from the stop until the run ended.
window.stopWhileSampling = async ({ b64, name, type }) => {
  const status = document.getElementById('status');
  const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
  const file = new File([bytes], name, { type });
  items.push({ id: 1, kind: 'video', file, url: URL.createObjectURL(file), name, size: file.size, status: 'pending', result: null, error: null, thumb: null });
  setSel(0);
  const going = run();
  while (!/Extraction/.test(status.textContent)) await new Promise((resolve) => setTimeout(resolve, 5));
  const seen = [];
  const watch = new MutationObserver(() => seen.push(status.textContent));
  watch.observe(status, { childList: true, characterData: true, subtree: true });
  stopRun();
  seen.push(status.textContent);
  await going;
  watch.disconnect();
  return { seen, state: items[0].status };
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
  harness = await moduleScript(HARNESS);
});

after(async () => {
  await closeBrowser();
  await app?.stop();
  await svc?.close();
});

const KEYS = { user: 'user', secret: 'secret', useApi: true, frames: 8, deepfake: false };
const NO_KEYS = { user: '', secret: '', useApi: false, frames: 8, deepfake: false };

// Photos whose hidden thumbnail shows a pasted object, another picture, or the same picture.
const EDITED = 'edits/local_paste_dscn0027.jpg';
const SPOOF = 'edits/spoof_dscn0012.jpg';
const SMALL = 'camera/Olympus_C8080WZ.jpg';

// The HEIF decoder's download address answers with the pinned package's file
// when `heif` is 'served', else not at all (as without a connection); with
// `heif` set, the page's warnings are returned instead of checked.

async function analyse(opts, path = SMALL, { heif = null, ...extra } = {}) {
  const { page, close, errors } = await openPage({ url: app.url });
  try {
    const lib =
      heif === 'served'
        ? await readFile(join(root, 'node_modules', 'libheif-js', 'libheif-wasm', 'libheif-bundle.js'))
        : null;
    await page.route(HEIF_LIB.url, (route) =>
      lib
        ? route.fulfill({ body: lib, contentType: 'text/javascript', headers: { 'access-control-allow-origin': '*' } })
        : route.abort('internetdisconnected'),
    );
    await page.evaluate(harness); // the page's policy admits no other script tag
    const f = extra.file ?? (await fixture(path));
    delete extra.file;
    const out = await page.evaluate((a) => window.analyzeWith(a), {
      b64: f.buffer.toString('base64'),
      name: f.name,
      type: f.mimeType,
      opts,
      ...extra,
    });
    // The browser logs the service's own failure answers; the page itself must not fail.
    const own = errors.filter((e) => !e.startsWith('Failed to load resource'));
    if (extra.throws || heif) return { ...out, warnings: own };
    assert.deepEqual(own, []);
    return out;
  } finally {
    await close();
  }
}

const find = (r, re) => r.signals.filter((s) => re.test(s.t));

test('an edited zone scored 0.7 lifts a service score of 0.3; every step reports its text and fraction', async () => {
  const sent = svc.received.length;
  const { steps, r } = await analyse(KEYS, EDITED);
  assert.deepEqual(steps, [
    ['Lecture des métadonnées…', 0.04],
    ["Recherche d'un filigrane invisible…", 0.15],
    ['Analyse des pixels…', 0.2],
    ["Préparation de l'image…", 0.35],
    ['Analyse par le service en ligne…', 0.5],
    ['Analyse de la zone modifiée…', 0.8],
  ]);
  const files = svc.received.slice(sent).map((q) => q.fields.find((f) => f.name === 'media'));
  assert.deepEqual(
    files.map((f) => f.filename),
    ['local_paste_dscn0027.jpg', 'zone.jpg'],
  );
  // The square around the zone: 35 % of the picture's shorter side, 480 px.
  assert.deepEqual(files[1].dims, { w: 168, h: 168 }, 'the zone goes as a JPEG crop');

  assert.deepEqual(
    find(r, /^Service d'analyse/).map((s) => [s.g, s.w]),
    [['api', -2]],
  );
  assert.deepEqual(
    find(r, /^La zone modifiée/).map((s) => [s.g, s.w]),
    [['api', 2]],
  );
  assert.equal(r.f.hasApi, true);
  assert.equal(r.verdict.kind, 'fake', `p ${r.f.p}: fused with 0.7, not 0.3`);
  const cam = r.signals.filter((s) => s.cam);
  assert.ok(cam.length > 0, 'the photo carries camera data');
  for (const s of cam) {
    assert.equal(s.w, 0);
    assert.ok(
      s.t.endsWith(" Elles décrivent la photo d'origine : l'image a été modifiée depuis (voir la vignette cachée)."),
      s.t,
    );
  }
  assert.deepEqual(
    r.details.filter((d) => d.k === 'Vignette cachée'),
    [{ k: 'Vignette cachée', v: "une zone diffère de l'image" }],
  );
  assert.equal(r.ops, 2);
  assert.ok(r.notes.includes('Cette analyse a consommé 2 opérations sur ton quota.'));
  assert.equal(r.apiError, null);
  assert.equal(r.frameScores, null);
});

test('a hidden thumbnail of another picture: camera data counts 0 and the probability is raised to 0.45', async () => {
  scores.main = 0.1;
  try {
    const { r } = await analyse(KEYS, SPOOF);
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
  const { steps, r } = await analyse(NO_KEYS);
  assert.deepEqual(
    steps.map(([t]) => t),
    ['Lecture des métadonnées…', "Recherche d'un filigrane invisible…", 'Analyse des pixels…'],
  );
  assert.equal(svc.received.length, sent);
  assert.equal(r.ops, 0);
  assert.equal(r.f.hasApi, false);
  assert.equal(r.f.approx, true);
  assert.equal(r.apiError, null);
  assert.ok(
    r.limits.some((l) => l.startsWith('Image de petite taille (100×72)')),
    'a 100 × 72 photo is flagged as small',
  );
});

test('a service failure keeps the local verdict and skips the zone', async () => {
  svc.push(
    { status: 500, json: { status: 'failure', error: { type: 'server_error', message: 'x' } } },
    { status: 500, json: {} },
    { status: 500, json: {} },
  );
  const sent = svc.received.length;
  const { r } = await analyse(KEYS, EDITED);
  assert.equal(svc.received.length, sent + 3, 'three attempts, no zone call');
  assert.deepEqual(r.apiError, {
    text: 'Le service Sightengine rencontre un problème (code 500). Réessaie plus tard.',
    kind: 'server',
    fatal: false,
  });
  assert.equal(r.f.hasApi, false);
  assert.equal(find(r, /^(Service d'analyse|La zone modifiée)/).length, 0);
});

test('a HEIC photo the browser cannot decode is judged on its metadata, with the HEIC note', async () => {
  const { steps, r, warnings } = await analyse(NO_KEYS, 'heic/no_exif.heic', { heif: 'offline' });
  assert.deepEqual(steps, [
    ['Lecture des métadonnées…', 0.04],
    ['Lecture de la photo HEIC…', 0.12],
  ]);
  assert.equal(
    r.notes.at(-1),
    "Cette photo HEIC n'a pas pu être lue : le lecteur n'a pas pu être téléchargé (pas de connexion ?). Seules ses métadonnées ont été examinées. Pour une analyse complète, convertis-la en JPEG (Photos de Windows : « Enregistrer sous »).",
  );
  assert.deepEqual(
    warnings.map((w) => w.split(' ')[0]),
    ['decodeHeif'],
    'one warning names the failed step',
  );
});

test('a HEIC photo decoded by the HEIF decoder skips the watermark search', async () => {
  const { steps, r, warnings } = await analyse(NO_KEYS, 'heic/no_exif.heic', { heif: 'served' });
  assert.deepEqual(warnings, []);
  assert.deepEqual(steps, [
    ['Lecture des métadonnées…', 0.04],
    ['Lecture de la photo HEIC…', 0.12],
    ['Analyse des pixels…', 0.2],
  ]);
  assert.ok(r.details[0].v.endsWith('480 × 360 pixels'), r.details[0].v);
  assert.ok(!r.notes.some((n) => n.startsWith('Cette photo HEIC')));
});

// 5 s VP9, 320 × 240: no scene pass, 8 frames on the even grid.
const VIDEO = 'video/vp9.webm';
const GRID = [0.3125, 0.9375, 1.5625, 2.1875, 2.8125, 3.4375, 4.0625, 4.6875];
const okOrMedia = (pattern) =>
  [...pattern].map((c, i) => (c === 'o' ? standin.ok(0.9 - i * 0.05) : standin.fail('media_error')));

test('video frames: 4 of 8 scored is enough, each frame is sent in turn and reported', async () => {
  svc.push(...okOrMedia('omomomom'));
  const sent = svc.received.length;
  const { steps, r } = await analyse(KEYS, VIDEO, { kind: 'video' });
  const media = svc.received.slice(sent).map((q) => q.fields.find((f) => f.name === 'media'));
  assert.deepEqual(
    media.map((f) => [f.filename, f.type, f.dims]),
    GRID.map((_, i) => [`frame${i}.jpg`, 'image/jpeg', { w: 320, h: 240 }]),
  );
  assert.deepEqual(steps, [
    ['Lecture des métadonnées…', 0.04],
    ...GRID.map((_, i) => [`Extraction des images (${i + 1}/8)…`, 0.05 + (0.4 * i) / 8]),
    ...GRID.map((_, i) => [`Analyse en ligne (${i + 1}/8)…`, 0.45 + (0.55 * i) / 8]),
  ]);
  assert.deepEqual(r.frameScores, [0.9, 0.8, 0.7, 0.6]);
  assert.deepEqual(r.frameTimes, [GRID[0], GRID[2], GRID[4], GRID[6]]);
  // half the mean (0.75), half the upper quartile (0.9)
  assert.deepEqual(
    find(r, /^Service d'analyse/).map((s) => s.t),
    ["Service d'analyse en ligne : 83 % de probabilité IA."],
  );
  assert.deepEqual(r.notes, [
    '8 images extraites (320×240).',
    '4 images sur 8 ont pu être analysées en ligne.',
    'Cette analyse a consommé 4 opérations sur ton quota.',
  ]);
  assert.equal(r.apiError, null);
  assert.equal(r.serviceStop, null);
});

test('video frames: 3 of 8 scored is not enough, the last error is kept; a fatal error stops the loop', async () => {
  svc.push(...okOrMedia('ommommom'));
  let { r } = await analyse(KEYS, VIDEO, { kind: 'video' });
  assert.equal(r.f.hasApi, false);
  assert.equal(r.frameScores, null);
  assert.deepEqual(r.apiError, {
    text: "Le service n'a pas pu lire ce fichier (format non pris en charge ou fichier abîmé).",
    kind: 'media',
    fatal: false,
  });

  const sent = svc.received.length;
  ({ r } = await analyse({ ...KEYS, secret: 'wrong' }, VIDEO, { kind: 'video' }));
  assert.equal(svc.received.length, sent + 1);
  assert.equal(r.apiError.kind, 'credentials');
  assert.equal(r.apiError.fatal, true);
});

test('video frames: a fatal error after half the frames were scored keeps the scores and marks the run to end', async () => {
  svc.push(standin.ok(0.9), standin.ok(0.8), standin.ok(0.7), standin.ok(0.6), standin.fail('usage_limit'));
  const sent = svc.received.length;
  const { r } = await analyse(KEYS, VIDEO, { kind: 'video' });
  assert.equal(svc.received.length, sent + 5, 'no frame is sent after the fatal error');
  assert.deepEqual(r.frameScores, [0.9, 0.8, 0.7, 0.6]);
  assert.equal(r.f.hasApi, true);
  assert.equal(r.apiError, null, 'the online analysis did give the verdict its score');
  assert.equal(r.serviceStop.kind, 'quota');
  assert.equal(r.serviceStop.fatal, true);
  assert.ok(r.notes.includes('4 images sur 8 ont pu être analysées en ligne.'));
});

test('an undecodable video gets the note and is judged on its metadata; no frame is sent', async () => {
  const sent = svc.received.length;
  const { r } = await analyse(KEYS, 'video/hevc.mp4', { kind: 'video' });
  assert.equal(svc.received.length, sent);
  assert.deepEqual(r.notes, [
    "Les images de la vidéo n'ont pas pu être lues : Ce navigateur ne peut pas lire cette vidéo (format ou codec non pris en charge, souvent le HEVC/H.265 des iPhone). Convertis-la en MP4 H.264 pour l'analyser.",
  ]);
  assert.equal(r.frameScores, null);
  assert.equal(r.apiError, null);
  assert.ok(r.details[0].v.startsWith('MP4'), r.details[0].v);
});

test('a stop during the frame extraction leaves "Arrêt en cours…" on the status line until the run ends', async () => {
  const { page, close } = await openPage({ url: app.url });
  try {
    await page.evaluate(harness); // the page's policy admits no other script tag
    const f = await fixture('video/no_cut_60s.mp4');
    const out = await page.evaluate((a) => window.stopWhileSampling(a), {
      b64: f.buffer.toString('base64'),
      name: f.name,
      type: f.mimeType,
    });
    assert.equal(out.state, 'pending');
    assert.equal(out.seen.at(-1), '', 'the run wound up');
    assert.deepEqual([...new Set(out.seen.slice(0, -1))], ['Arrêt en cours…']);
  } finally {
    await close();
  }
});

test('a local check that throws contributes nothing and leaves one warning naming it', async () => {
  const plain = await analyse(NO_KEYS);
  const failed = await analyse(NO_KEYS, SMALL, { throws: true });
  // The photo's thumbnail matches it: without the check only that remark is missing.
  assert.deepEqual(
    failed.r.signals,
    plain.r.signals.filter((x) => x.key !== 'thumb'),
  );
  assert.equal(failed.r.verdict.title, plain.r.verdict.title);
  assert.equal(failed.warnings.length, 1, failed.warnings.join('\n'));
  assert.match(failed.warnings[0], /^checkExifThumb/);
});

// A picture with another picture's Content Credentials: the APP11 segments (JUMBF)
// of the signed file put right after the start of the new JPEG.
function withCredentialsOf(signed, jpeg) {
  const app11 = [];
  for (let p = 2; p + 4 <= signed.length && signed[p] === 0xff && signed[p + 1] !== 0xda;) {
    const end = p + 2 + signed.readUInt16BE(p + 2);
    if (signed[p + 1] === 0xeb) app11.push(signed.subarray(p, end));
    p = end;
  }
  return Buffer.concat([jpeg.subarray(0, 2), ...app11, jpeg.subarray(2)]);
}

test('a zone changed since the starting image of the credentials is sent alone to the service', async () => {
  const signed = await fixture('c2pa/CACA.jpg');
  const { page, close } = await openPage({ url: app.url });
  let edited;
  try {
    // The same picture with a checkered patch painted over a tenth of it.
    const b64 = await page.evaluate(async (b64) => {
      const bmp = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))]));
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const g = c.getContext('2d');
      g.drawImage(bmp, 0, 0);
      const [x0, y0, w, h] = [0.55 * c.width, 0.5 * c.height, 0.2 * c.width, 0.25 * c.height];
      for (let y = 0; y < 8; y++) {
        for (let x = 0; x < 8; x++) {
          g.fillStyle = (x + y) % 2 ? '#000' : '#fff';
          g.fillRect(x0 + (x * w) / 8, y0 + (y * h) / 8, w / 8, h / 8);
        }
      }
      const bytes = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.92 })).arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode(...bytes.subarray(i, i + 32768));
      return btoa(s);
    }, signed.buffer.toString('base64'));
    edited = withCredentialsOf(signed.buffer, Buffer.from(b64, 'base64'));
  } finally {
    await close();
  }
  const sent = svc.received.length;
  const { steps, r } = await analyse(KEYS, null, {
    file: { name: 'retouche.jpg', mimeType: 'image/jpeg', buffer: edited },
  });
  assert.deepEqual(steps.at(-1), ['Analyse de la zone modifiée…', 0.8]);
  assert.deepEqual(
    svc.received.slice(sent).map((q) => q.fields.find((f) => f.name === 'media').filename),
    ['retouche.jpg', 'zone.jpg'],
  );
  assert.deepEqual(
    r.details.filter((d) => d.k === 'Image de départ (C2PA)'),
    [{ k: 'Image de départ (C2PA)', v: '« CA.jpg », une zone a changé depuis' }],
  );
  assert.deepEqual(
    find(r, /^Les identifiants de contenu \(C2PA\) contiennent/).map((x) => [x.key, x.g, x.w, x.t]),
    [
      [
        'c2pa-before',
        'note',
        0,
        "Les identifiants de contenu (C2PA) contiennent l'image de départ (« CA.jpg ») : une zone a changé depuis. Regarde-la avec la loupe « Avant ».",
      ],
    ],
  );
  assert.deepEqual(
    find(r, /^La zone modifiée/).map((x) => [x.g, x.w]),
    [['api', 2]],
  );
  assert.equal(r.c2paBefore.title, 'CA.jpg');
  assert.equal(r.c2paSteps.length, 2);
});
