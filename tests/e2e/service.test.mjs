// The service client in the real browser, through the real launcher's relay to the
// stand-in service. The page is the shipped one plus a test entry that exposes the
// client's module (bundled here, served in place of "/"), so the settings, the
// operations counter and the face-swap state are the page's own. The page's clock
// is paused: waits are driven by the test, network traffic is real.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin, standin, failureBody } from '../support/standin.mjs';
import { getBrowser, closeBrowser } from '../support/browser.mjs';
import { startLauncher } from '../support/launcher.mjs';
import { harnessHtml } from '../support/harness.mjs';

const RATE = 'Le service demande de ralentir (trop de requêtes). Réessaie dans un instant.';
const RELAY_DOWN = "Connexion impossible au service d'analyse. Vérifie ta connexion internet.";
const KEYS = "Clés Sightengine incorrectes. Vérifie l'identifiant et le secret dans Réglages.";
const QUOTA =
  "Quota Sightengine atteint. L'offre gratuite autorise 500 opérations par jour et 2 000 par mois (d'après leur site). Réessaie demain ou change d'offre.";

// Runs in the page: starts one call at a time and keeps its outcome, the fake time
// of every service request's start, and whether a request is still on the wire.
function harness(svc, state) {
  const realFetch = window.fetch;
  const T = {
    svc,
    state,
    starts: [],
    inflight: 0,
    result: null,
    stop: null,
    opts: { user: 'user', secret: 'secret', deepfake: false },
  };
  window.fetch = async (...args) => {
    if (!String(args[0]).includes('/api/check')) return realFetch(...args); // heartbeat
    T.starts.push(Date.now());
    T.inflight++;
    try {
      const res = await realFetch(...args);
      await res
        .clone()
        .arrayBuffer()
        .catch(() => {});
      return res;
    } finally {
      T.inflight--;
    }
  };
  T.jpeg = async (w = 64, h = 48) => {
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    g.fillStyle = '#4d6a8f';
    g.fillRect(0, 0, w, h);
    return c.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
  };
  T.run = (make) => {
    T.result = null;
    T.stop = new AbortController();
    const t0 = Date.now();
    const first = T.starts.length;
    Promise.resolve()
      .then(() => make(T))
      .then(
        (value) => ({ value }),
        (e) => ({ error: { name: e?.name, message: e?.message, kind: e?.kind, fatal: e?.fatal } }),
      )
      .then((r) => {
        T.result = { ...r, elapsed: Date.now() - t0, starts: T.starts.slice(first).map((t) => t - t0) };
      });
  };
  window.__t = T;
}

const testPage = () =>
  harnessHtml(`
    import * as svc from './page/app/service.js';
    import { state } from './page/base/state.js';
    (${harness.toString()})(svc, state);`);

let svc, app, context, page;

before(async () => {
  svc = await startStandin();
  app = await startLauncher({ env: { QUORVANE_UPSTREAM: svc.url } });
  const html = await testPage();
  context = await (await getBrowser()).newContext({ locale: 'fr-FR', timezoneId: 'UTC' });
  page = await context.newPage();
  const home = new URL('/', app.url).href;
  await page.route(home, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html }),
  );
  await page.clock.install({ time: new Date('2026-03-02T10:00:00Z') });
  await page.goto(home);
  await page.clock.pauseAt(new Date('2026-03-02T10:00:05Z'));
});

after(async () => {
  await context?.close();
  await closeBrowser();
  await app?.stop();
  await svc?.close();
});

beforeEach(async () => {
  svc.received.length = 0;
  svc.set({ models: ['genai', 'deepfake'] });
  // Far from the last call: the spacing of one test does not spill into the next.
  await page.clock.fastForward(5000);
});

// Moves the paused clock in small steps, never while a request is on the wire, until
// the call in the page has settled.
async function settle(step = 50, budgetMs = 200000) {
  const deadline = Date.now() + 120000; // real time, for a request that never ends
  for (let fake = 0; fake <= budgetMs && Date.now() < deadline;) {
    const { result, inflight } = await page.evaluate(() => ({
      result: window.__t.result,
      inflight: window.__t.inflight,
    }));
    if (result) return result;
    if (inflight) await new Promise((r) => setTimeout(r, 5));
    else {
      await page.clock.runFor(step);
      fake += step;
    }
  }
  throw new Error('the call did not settle');
}

const callOnce = (models = 'genai') =>
  page.evaluate(
    (m) => window.__t.run(async (T) => T.svc.callOnce(await T.jpeg(), 'photo.jpg', m, T.opts, T.stop.signal)),
    models,
  );

test('two calls in a row start at least 1150 ms apart', async () => {
  await callOnce();
  await settle();
  await callOnce();
  const second = await settle();
  assert.ok(second.value, JSON.stringify(second));
  const [a, b] = await page.evaluate(() => window.__t.starts.slice(-2));
  assert.ok(b - a >= 1150 && b - a <= 1150 + 100, `${b - a} ms apart`);
  assert.equal(svc.received.length, 2);
});

test('429 three times fails with the rate message after 2500 + 5000 ms and three attempts', async () => {
  svc.push(standin.rate(), standin.rate(), standin.rate());
  await callOnce();
  const r = await settle();
  assert.deepEqual(r.error, { name: 'ApiError', message: RATE, kind: 'rate', fatal: false });
  assert.equal(svc.received.length, 3);
  const [s0, s1, s2] = r.starts;
  assert.ok(s1 - s0 >= 2500 && s1 - s0 <= 2500 + 150, `second attempt after ${s1 - s0} ms`);
  assert.ok(s2 - s1 >= 5000 && s2 - s1 <= 5000 + 150, `third attempt after ${s2 - s1} ms`);
});

const opsShown = async () => Number(/: (\d+) /.exec(await page.locator('#ops').textContent())?.[1] ?? NaN);

test('429 then success returns the answer and counts the operations charged', async () => {
  const before = await opsShown();
  svc.push(standin.rate(), {
    status: 200,
    json: { status: 'success', request: { operations: 2 }, type: { ai_generated: 0.91, ai_generators: { flux: 0.8 } } },
  });
  await callOnce();
  const r = await settle();
  assert.deepEqual(r.value, { score: 0.91, generators: { flux: 0.8 }, deepfake: null, ops: 2 });
  assert.equal(svc.received.length, 2);
  assert.ok(r.starts[1] >= 2500);
  assert.equal(await opsShown(), before + 2);
});

test('failed answers relayed by the launcher give their error at the first attempt', async () => {
  const rows = [
    [standin.plain(403, 'interdit'), 'other', false, 'Réponse inattendue du service (code 403).'],
    [standin.fail('usage_limit', 200), 'quota', true, QUOTA],
    [{ status: 400, json: failureBody('argument_error', 'INCORRECT API USER or secret') }, 'credentials', true, KEYS],
    [{ status: 500, json: failureBody('server_error', 'Incorrect Api User') }, 'credentials', true, KEYS],
    [{ status: 200, json: { status: 'failure', error: { message: 'incorrect API user' } } }, 'credentials', true, KEYS],
    // The service hangs up: the relay answers 502 with its failure answer.
    [{ drop: true }, 'network', true, RELAY_DOWN],
  ];
  for (const [reply, kind, fatal, message] of rows) {
    svc.received.length = 0;
    svc.push(reply);
    await callOnce();
    const r = await settle();
    assert.deepEqual(r.error, { name: 'ApiError', message, kind, fatal }, JSON.stringify(reply));
    assert.equal(svc.received.length, 1, `${JSON.stringify(reply)}: one attempt`);
  }
});

test('a plan refusal of face-swap falls back to "genai" until the face-swap setting changes', async () => {
  svc.set({ models: ['genai'] });
  const callApi = () =>
    page.evaluate(() =>
      window.__t.run(async (T) => T.svc.callApi(await T.jpeg(), 'a.jpg', { ...T.opts, deepfake: true }, T.stop.signal)),
    );
  await callApi();
  const first = await settle();
  assert.equal(first.value?.dfFallback, true, JSON.stringify(first));
  await callApi();
  const second = await settle();
  assert.equal(second.value?.dfFallback, undefined);
  assert.deepEqual(
    svc.received.map((r) => r.fields[0].value),
    ['genai,deepfake', 'genai', 'genai'],
  );

  // The user flips the checkbox (and back): face-swap is asked for again.
  await page.evaluate(() => {
    document.getElementById('settings').hidden = false;
  });
  await page.click('#deepfake');
  await page.click('#deepfake');
  svc.set({ models: ['genai', 'deepfake'] });
  await callApi();
  const third = await settle();
  assert.equal(third.value?.deepfake, 0.2);
  assert.equal(svc.received.at(-1).fields[0].value, 'genai,deepfake');
});

// Waits in real time, with the page's clock standing still, for the call to settle.
async function settledWithoutClock(ms = 1000) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    const r = await page.evaluate(() => window.__t.result);
    if (r) return r;
    await new Promise((res) => setTimeout(res, 10));
  }
  return null;
}

test('a stop during the retry wait or during the request rejects at once with "Analyse arrêtée"', async () => {
  svc.push(standin.rate());
  await callOnce();
  await svc.waitFor(1);
  assert.equal(await settledWithoutClock(300), null, 'waiting before the retry');
  await page.evaluate(() => window.__t.stop.abort());
  const inWait = await settledWithoutClock();
  assert.deepEqual(inWait?.error, {
    name: 'AbortError',
    message: 'Analyse arrêtée',
    kind: undefined,
    fatal: undefined,
  });

  svc.received.length = 0;
  svc.push({ hang: true });
  await page.clock.runFor(1200);
  await callOnce();
  await svc.waitFor(1);
  await page.evaluate(() => window.__t.stop.abort());
  const inRequest = await settledWithoutClock();
  assert.equal(inRequest?.error?.message, 'Analyse arrêtée');
  await page.clock.runFor(10000);
  assert.equal(svc.received.length, 1, 'no attempt after the stop');
});

test('an attempt without an answer ends after 90 s with the time-out error, not retried', async () => {
  svc.push({ hang: true });
  await callOnce();
  await svc.waitFor(1);
  await page.clock.runFor(89900);
  assert.equal(await settledWithoutClock(200), null, 'still waiting at 89.9 s');
  await page.clock.runFor(200);
  const r = await settledWithoutClock();
  assert.deepEqual(r?.error, {
    name: 'ApiError',
    message: "Le service n'a pas répondu à temps.",
    kind: 'timeout',
    fatal: false,
  });
  await page.clock.runFor(10000);
  assert.equal(svc.received.length, 1);
});

// ---- uploads: pictures made by the browser's own encoders, sent through callApi

// Runs in the page: prepares the file as the pipeline does and sends what it gives.
async function prepareAndSend(T, file) {
  const pic = await createImageBitmap(file).catch(() => null);
  const up = await T.svc.prepareUpload(file, pic);
  const digest = async (b) =>
    [...new Uint8Array(await crypto.subtle.digest('SHA-256', await b.arrayBuffer()))]
      .map((x) => x.toString(16).padStart(2, '0'))
      .join('');
  const sent = await createImageBitmap(up.blob);
  const c = new OffscreenCanvas(sent.width, sent.height);
  const g = c.getContext('2d');
  g.drawImage(sent, 0, 0);
  const px = (x, y) => [...g.getImageData(x, y, 1, 1).data];
  const out = {
    same: up.blob === file,
    name: up.name,
    converted: up.converted,
    note: up.note,
    type: up.blob.type,
    size: up.blob.size,
    sha256: await digest(up.blob),
    fileSize: file.size,
    w: sent.width,
    h: sent.height,
    corner: px(2, 2),
    centre: px(sent.width >> 1, sent.height >> 1),
  };
  await T.svc.callApi(up.blob, up.name, T.opts, T.stop.signal);
  return out;
}

const sendMade = (maker) =>
  page.evaluate(
    ([src, prep]) =>
      window.__t.run(async (T) => {
        const make = (0, eval)(`(${src})`);
        const send = (0, eval)(`(${prep})`);
        return send(T, await make());
      }),
    [maker.toString(), prepareAndSend.toString()],
  );

test('a transparent 5 MB PNG is sent unchanged', async () => {
  await sendMade(async () => {
    // Noise with varying alpha: incompressible, so about 4 bytes a pixel.
    const w = 1280,
      h = 1024;
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    const img = g.createImageData(w, h);
    for (let i = 0; i < img.data.length; i += 65536) crypto.getRandomValues(img.data.subarray(i, i + 65536));
    g.putImageData(img, 0, 0);
    return new File([await c.convertToBlob({ type: 'image/png' })], 'calque.png', { type: 'image/png' });
  });
  const r = await settle();
  assert.ok(r.value, JSON.stringify(r.error));
  const { same, converted, name, size, sha256, fileSize } = r.value;
  assert.deepEqual({ same, converted, name }, { same: true, converted: false, name: 'calque.png' });
  assert.ok(fileSize > 5e6 && fileSize < 12058624, `${fileSize} bytes`);
  const media = svc.received[0].fields.find((f) => f.name === 'media');
  assert.deepEqual([media.filename, media.type, media.size, media.sha256], ['calque.png', 'image/png', size, sha256]);
});

test('a transparent WebP is sent as image.jpg on white with the conversion note', async () => {
  await sendMade(async () => {
    const c = new OffscreenCanvas(300, 200);
    const g = c.getContext('2d');
    g.fillStyle = '#d00000';
    g.fillRect(100, 50, 100, 100); // the rest stays transparent
    return new File([await c.convertToBlob({ type: 'image/webp', quality: 0.9 })], 'logo.webp', { type: 'image/webp' });
  });
  const r = await settle();
  assert.ok(r.value, JSON.stringify(r.error));
  const { name, converted, note, type, w, h, corner, centre } = r.value;
  assert.deepEqual(
    { name, converted, note, type, w, h },
    {
      name: 'image.jpg',
      converted: true,
      type: 'image/jpeg',
      w: 300,
      h: 200,
      note: "Image convertie en JPEG avant l'envoi (format non pris en charge directement).",
    },
  );
  assert.ok(
    corner.slice(0, 3).every((v) => v >= 250),
    `transparent area became ${corner}`,
  );
  assert.ok(centre[0] > 180 && centre[1] < 60 && centre[2] < 60, `picture kept: ${centre}`);
  const media = svc.received[0].fields.find((f) => f.name === 'media');
  assert.deepEqual([media.filename, media.type, media.dims], ['image.jpg', 'image/jpeg', { w: 300, h: 200 }]);
});

test('an 8000 × 6000 JPEG over 12 MB is sent reduced to 4096 px with the reduction note', async () => {
  await sendMade(async () => {
    const w = 8000,
      h = 6000;
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    const img = g.createImageData(w, h);
    const d = img.data;
    let s = 12345;
    // A gradient with fine grain: heavy at full size, light once halved.
    for (let i = 0, n = w * h; i < n; i++) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      const v = (s >>> 24) & 15;
      d[4 * i] = Math.min(255, ((i % w) * 255) / w + v);
      d[4 * i + 1] = 100 + v;
      d[4 * i + 2] = 180 - v;
      d[4 * i + 3] = 255;
    }
    g.putImageData(img, 0, 0);
    return new File([await c.convertToBlob({ type: 'image/jpeg', quality: 0.95 })], 'panorama.jpg', {
      type: 'image/jpeg',
    });
  });
  const r = await settle(50, 600000);
  assert.ok(r.value, JSON.stringify(r.error));
  const { name, converted, note, w, h, fileSize } = r.value;
  assert.ok(fileSize > 12058624, `${fileSize} bytes`);
  assert.deepEqual(
    { name, converted, note, w, h },
    {
      name: 'image.jpg',
      converted: true,
      w: 4096,
      h: 3072,
      note: "Image réduite avant l'envoi : le service accepte 12 Mo au maximum.",
    },
  );
  const media = svc.received[0].fields.find((f) => f.name === 'media');
  assert.deepEqual(media.dims, { w: 4096, h: 3072 });
  assert.ok(media.size <= 12058624);
});

test('a 20 MB file the browser cannot decode fails with the exact text and sends nothing', async () => {
  await page.evaluate(() =>
    window.__t.run(async (T) => {
      const bytes = new Uint8Array(20 * 1024 * 1024);
      for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
      const file = new File([bytes], 'scan.webp', { type: 'image/webp' });
      const pic = await createImageBitmap(file).catch(() => null);
      return T.svc.prepareUpload(file, pic);
    }),
  );
  const r = await settle();
  assert.deepEqual(r.error, {
    name: 'ApiError',
    kind: 'media',
    fatal: false,
    message: 'Cette image dépasse 12 Mo et le navigateur ne sait pas la lire pour la réduire.',
  });
  assert.equal(svc.received.length, 0);
});
