// Service client: error mapping, upload rules, and calls against the stand-in
// service (the page opened from disk calls the service's own address; fetch is
// pointed at the stand-in, the clock read by the spacing is moved by the test).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startStandin, standin } from '../../support/standin.mjs';
import { MAX_UPLOAD, MIN_GAP } from '../../../page/base/util.js';
import { state } from '../../../page/base/state.js';
import {
  ApiError,
  API_BASE,
  callOnce,
  callApi,
  friendlyApiError,
  uploadPlan,
  scaleTo,
  prepareUpload,
} from '../../../page/app/service.js';

const KEYS = "Clés Sightengine incorrectes. Vérifie l'identifiant et le secret dans Réglages.";
const QUOTA =
  "Quota Sightengine atteint. L'offre gratuite autorise 500 opérations par jour et 2 000 par mois (d'après leur site). Réessaie demain ou change d'offre.";
const PLAN = "Ton offre Sightengine n'inclut pas cette fonction.";
const MEDIA = "Le service n'a pas pu lire ce fichier (format non pris en charge ou fichier abîmé).";
const RATE = 'Le service demande de ralentir (trop de requêtes). Réessaie dans un instant.';
const RELAY = "Connexion impossible au service d'analyse. Vérifie ta connexion internet.";
const DIRECT =
  "Le navigateur n'a pas pu joindre le service (connexion ou blocage). Utilise le programme Quorvane.exe, qui n'a pas cette limite.";

test('friendlyApiError: the first matching row decides kind, fatality and text', () => {
  const rows = [
    // type, message, status → kind, fatal, text
    ['credentials_error', '', 400, 'credentials', true, KEYS],
    [undefined, 'InCorrect API User or secret', 200, 'credentials', true, KEYS],
    [undefined, 'Wrong API SECRET', 500, 'credentials', true, KEYS],
    ['usage_limit', 'Invalid api secret', 200, 'credentials', true, KEYS],
    [undefined, '', 401, 'credentials', true, KEYS],
    ['usage_limit', 'Daily limit', 429, 'quota', true, QUOTA],
    ['plan_error', '', 403, 'plan', false, PLAN],
    ['media_error', 'bad image', 502, 'media', false, MEDIA],
    [undefined, '', 429, 'rate', false, RATE],
    ['network_error', RELAY, 502, 'network', true, RELAY],
    [
      undefined,
      '',
      502,
      'server',
      false,
      'Le service Sightengine rencontre un problème (code 502). Réessaie plus tard.',
    ],
    [
      undefined,
      '  ',
      502,
      'server',
      false,
      'Le service Sightengine rencontre un problème (code 502). Réessaie plus tard.',
    ],
    [
      'server_error',
      'Internal',
      503,
      'server',
      false,
      'Le service Sightengine rencontre un problème (code 503). Réessaie plus tard.',
    ],
    ['argument_error', 'Missing models', 400, 'other', false, 'Missing models'],
    [undefined, undefined, 403, 'other', false, 'Réponse inattendue du service (code 403).'],
    [undefined, null, 200, 'other', false, 'Réponse inattendue du service (code 200).'],
  ];
  for (const [type, message, status, kind, fatal, text] of rows) {
    assert.deepEqual(
      friendlyApiError(type, 7, message, status),
      { kind, fatal, text },
      `${type} / ${message} / ${status}`,
    );
  }
});

test('ApiError carries the text as its message and a boolean fatal', () => {
  const e = new ApiError({ kind: 'quota', fatal: 1, text: QUOTA });
  assert.ok(e instanceof Error);
  assert.deepEqual([e.message, e.kind, e.fatal], [QUOTA, 'quota', true]);
  assert.equal(new ApiError({ kind: 'other', text: 'x' }).fatal, false);
});

test('uploadPlan sends only JPEG and PNG within the limit as they are', () => {
  const rows = [
    [MAX_UPLOAD, 'image/jpeg', 'asis'],
    [MAX_UPLOAD, 'image/png', 'asis'],
    [0, 'image/png', 'asis'],
    [MAX_UPLOAD + 1, 'image/jpeg', 'convert'],
    [1000, 'image/webp', 'convert'],
    [1000, 'image/jpg', 'convert'],
    [1000, 'IMAGE/JPEG', 'convert'],
    [1000, '', 'convert'],
  ];
  for (const [size, type, plan] of rows) assert.equal(uploadPlan(size, type, MAX_UPLOAD), plan, `${size} ${type}`);
});

test('scaleTo shrinks the longest side to the bound, never enlarges, never reaches 0', () => {
  const rows = [
    [8000, 6000, 4096, 4096, 3072],
    [6000, 8000, 4096, 3072, 4096],
    [4096, 4096, 4096, 4096, 4096],
    [100, 50, 4096, 100, 50],
    [10000, 3, 4096, 4096, 1],
    [3, 10000, 972, 1, 972],
    [8000, 6000, 972, 972, 729],
    [0, 0, 4096, 1, 1],
  ];
  for (const [w, h, side, ew, eh] of rows)
    assert.deepEqual(scaleTo(w, h, side), { w: ew, h: eh }, `${w}×${h} → ${side}`);
});

test('prepareUpload keeps what the service takes and refuses a large file it cannot decode', async () => {
  const jpeg = { name: 'photo.jpg', type: 'image/jpeg', size: MAX_UPLOAD };
  assert.deepEqual(await prepareUpload(jpeg, null), { blob: jpeg, name: 'photo.jpg', converted: false });
  const pasted = { name: '', type: 'image/png', size: 5 << 20 };
  assert.deepEqual(await prepareUpload(pasted, {}), { blob: pasted, name: 'image', converted: false });
  // Undecodable but small enough: the service may still read it.
  const heic = { name: 'a.heic', type: 'image/heic', size: 3 << 20 };
  assert.deepEqual(await prepareUpload(heic, null), { blob: heic, name: 'a.heic', converted: false });
  await assert.rejects(prepareUpload({ name: 'b.heic', type: 'image/heic', size: 20 << 20 }, null), {
    name: 'ApiError',
    kind: 'media',
    fatal: false,
    message: 'Cette image dépasse 12 Mo et le navigateur ne sait pas la lire pour la réduire.',
  });
});

// ---- calls against the stand-in service

let svc;
let urls = [];
const realFetch = globalThis.fetch;
const realNow = Date.now;
let skew = 0;
const opts = { user: ' user ', secret: 'secret\n', deepfake: false };

before(async () => {
  svc = await startStandin({ operations: 0 }); // a charged call redraws the counter, which needs the page
  globalThis.fetch = (url, init) => {
    urls.push(String(url));
    return realFetch(`${svc.url}/1.0/check.json`, init);
  };
  // The spacing reads Date.now: jump past it instead of waiting.
  Date.now = () => realNow() + skew;
});

after(async () => {
  globalThis.fetch = realFetch;
  Date.now = realNow;
  await svc.close();
});

beforeEach(() => {
  skew += MIN_GAP;
  urls = [];
  svc.received.length = 0;
  svc.set({ models: ['genai', 'deepfake'], deepfake: 0.2 });
  state.dfOff = false;
});

const jpegBytes = () => Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(3000, 0x5a)]);

test('callOnce posts one form in field order to the service and returns the answer record', async () => {
  const bytes = jpegBytes();
  const answer = await callOnce(new Blob([bytes], { type: 'image/jpeg' }), 'vacances.jpg', 'genai', opts);
  assert.deepEqual(answer, { score: 0.5, generators: { midjourney: 0.6, dalle: 0.1 }, deepfake: null, ops: 0 });
  assert.deepEqual(urls, [`${API_BASE}/1.0/check.json`]);
  const [r] = svc.received;
  assert.deepEqual(r.names, ['models', 'api_user', 'api_secret', 'media']);
  const media = r.fields[3];
  assert.deepEqual(
    [media.filename, media.size, media.sha256],
    ['vacances.jpg', bytes.length, createHash('sha256').update(bytes).digest('hex')],
  );
  assert.deepEqual(
    r.fields.slice(0, 3).map((f) => f.value),
    ['genai', 'user', 'secret'],
  );
});

test('callOnce sends an address as the "url" field', async () => {
  svc.set({ deepfake: 0.8 });
  const answer = await callOnce('https://example.org/a.jpg', 'ignored', 'genai,deepfake', opts);
  assert.equal(answer.deepfake, 0.8);
  assert.deepEqual(svc.received[0].names, ['models', 'api_user', 'api_secret', 'url']);
  assert.equal(svc.received[0].fields[3].value, 'https://example.org/a.jpg');
});

test('callOnce turns failed answers into ApiError without retrying them', async () => {
  const rows = [
    [standin.fail('credentials_error'), 'credentials', true, KEYS],
    [standin.fail('usage_limit', 200), 'quota', true, QUOTA],
    [standin.fail('media_error'), 'media', false, MEDIA],
    [standin.plain(403, 'interdit'), 'other', false, 'Réponse inattendue du service (code 403).'],
    [
      { status: 200, json: { status: 'success', type: {} } },
      'other',
      false,
      'Réponse inattendue du service (score IA absent).',
    ],
    [
      { status: 200, json: { status: 'success', type: { ai_generated: '0.9' } } },
      'other',
      false,
      'Réponse inattendue du service (score IA absent).',
    ],
    [standin.plain(200, '<html>ok</html>'), 'other', false, 'Réponse inattendue du service (code 200).'],
    [{ drop: true }, 'network', true, DIRECT],
  ];
  for (const [reply, kind, fatal, message] of rows) {
    skew += MIN_GAP;
    svc.received.length = 0;
    svc.push(reply);
    await assert.rejects(
      callOnce(new Blob([jpegBytes()]), 'a.jpg', 'genai', opts),
      { name: 'ApiError', kind, fatal, message },
      JSON.stringify(reply),
    );
    assert.equal(svc.received.length, 1, `${kind}: one attempt`);
  }
});

test('callOnce keeps what the answer carries and treats a bad "operations" as 0', async () => {
  svc.push({
    status: 200,
    json: {
      status: 'success',
      request: { operations: 'two' },
      type: { ai_generated: 0.97, ai_generators: 'x', deepfake: '1' },
    },
  });
  assert.deepEqual(await callOnce(new Blob([jpegBytes()]), 'a.jpg', 'genai', opts), {
    score: 0.97,
    generators: null,
    deepfake: null,
    ops: 0,
  });
});

test('a stop before or during the request rejects at once with "Analyse arrêtée"', async () => {
  const stopped = new AbortController();
  stopped.abort();
  await assert.rejects(callOnce(new Blob([jpegBytes()]), 'a.jpg', 'genai', opts, stopped.signal), {
    name: 'AbortError',
    message: 'Analyse arrêtée',
  });
  assert.equal(svc.received.length, 0);

  skew += MIN_GAP;
  svc.push({ hang: true });
  const stop = new AbortController();
  const call = callOnce(new Blob([jpegBytes()]), 'a.jpg', 'genai', opts, stop.signal);
  await svc.waitFor(1);
  const t0 = realNow();
  stop.abort();
  await assert.rejects(call, { name: 'AbortError', message: 'Analyse arrêtée' });
  assert.ok(realNow() - t0 < 1000, 'rejects at once, not after the service');
});

test('callApi drops face-swap after a plan refusal and keeps it off until the setting changes', async () => {
  svc.set({ models: ['genai'] });
  const image = new Blob([jpegBytes()], { type: 'image/jpeg' });
  const first = await callApi(image, 'a.jpg', { ...opts, deepfake: true });
  assert.equal(first.dfFallback, true);
  assert.equal(state.dfOff, true);
  skew += MIN_GAP;
  const next = await callApi(image, 'b.jpg', { ...opts, deepfake: true });
  assert.equal(next.dfFallback, undefined);
  const models = svc.received.map((r) => r.fields[0].value);
  assert.deepEqual(models, ['genai,deepfake', 'genai', 'genai']);
  const sizes = svc.received.map((r) => r.fields[3].size);
  assert.deepEqual(sizes, [image.size, image.size, image.size], 'the same image is asked again');

  // The checkbox change resets dfOff; a plan that includes face-swap then gets it.
  state.dfOff = false;
  svc.set({ models: ['genai', 'deepfake'] });
  skew += MIN_GAP;
  const again = await callApi(image, 'c.jpg', { ...opts, deepfake: true });
  assert.deepEqual([again.deepfake, svc.received.at(-1).fields[0].value], [0.2, 'genai,deepfake']);
});

test('callApi passes a plan refusal through when face-swap was not asked', async () => {
  svc.push(standin.fail('plan_error'));
  await assert.rejects(callApi(new Blob([jpegBytes()]), 'a.jpg', opts), { kind: 'plan', message: PLAN });
  assert.equal(svc.received.length, 1);
  assert.equal(state.dfOff, false);
});
