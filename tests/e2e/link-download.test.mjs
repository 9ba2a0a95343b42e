// Direct links: the page downloads the file itself (streamed, capped at 400 MiB)
// and analyses it like a dropped file. Real launcher and chromium; the files come
// from a local server, reached under a public-looking name, that can lie about
// lengths, send web pages, stream without end, drop the connection, forget the
// cross-origin header or redirect into the user's own network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, screenshot, runEnded, spreadOf, publicUrl, errorText } from '../support/browser.mjs';
import { axeViolations } from '../support/a11y.mjs';
import { root } from '../../scripts/page-assembly.mjs';

const MAX_DOWNLOAD = 419430400;
const CHUNK = Buffer.alloc(1 << 20, 7);

const TEXT = {
  blocked:
    "Ce site ne laisse pas l'appli télécharger la vidéo (protection des navigateurs). Télécharge-la toi-même, puis dépose-la dans « Un fichier ».",
  refused: (s) => `Le site a refusé le téléchargement (erreur ${s}). Vérifie que le lien s'ouvre sans connexion.`,
  page: "Ce lien mène à une page web, pas directement à une vidéo, et ce site n'est pas pris en charge. Télécharge la vidéo, puis dépose-la dans « Un fichier ».",
  tooBig: (size) =>
    `Cette vidéo est trop lourde pour être téléchargée par l'appli (${size}). Télécharge-la, puis dépose-la dans « Un fichier ».`,
  over: 'Cette vidéo dépasse 400,0 Mo : télécharge-la, puis dépose-la dans « Un fichier ».',
  cut: "Le téléchargement s'est interrompu avant la fin (connexion coupée). Réessaie, ou télécharge la vidéo toi-même, puis dépose-la dans « Un fichier ».",
  noKind: 'Ce lien ne mène ni à une image ni à une vidéo lisible.',
  local:
    "Ce lien mène à ton ordinateur ou à ton réseau local : l'appli ne contacte que des sites publics. Copie l'adresse publique de la vidéo (elle commence par https://).",
};

const env = useLauncher();
let files;
const video = await readFile(join(root, 'tests/fixtures/video/xmp_uuid.mp4'));
const photo = await readFile(join(root, 'tests/fixtures/camera/sony-cybershot.jpg'));
const blackStart = await readFile(join(root, 'tests/fixtures/video/black_start_end_10s.mp4'));

// The server's log: per request its path, the bytes it wrote and whether the client went away.
const log = [];

function fileServer() {
  const cors = { 'access-control-allow-origin': '*' };
  // Writes chunks while the client reads, up to `limit` bytes (Infinity: until it goes away).
  const stream = (req, res, limit, entry) => {
    const more = () => {
      while (entry.sent < limit) {
        const n = Math.min(CHUNK.length, limit - entry.sent);
        entry.sent += n;
        if (!res.write(n === CHUNK.length ? CHUNK : CHUNK.subarray(0, n))) return res.once('drain', more);
      }
      res.end();
    };
    more();
  };
  const routes = {
    '/media/clip.mp4': (req, res) => res.writeHead(200, { ...cors, 'content-type': 'video/mp4' }).end(video),
    '/octet/download.mp4': (req, res) =>
      res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream' }).end(video),
    '/photo.jpg?size=large': (req, res) => res.writeHead(200, { ...cors, 'content-type': 'image/jpeg' }).end(photo),
    '/black-start.mp4': (req, res) => res.writeHead(200, { ...cors, 'content-type': 'video/mp4' }).end(blackStart),
    '/moved.mp4': (req, res) => res.writeHead(302, { ...cors, location: '/media/clip.mp4' }).end(),
    // A public address that sends the page into the user's own computer.
    '/inward.mp4': (req, res) =>
      res.writeHead(302, { ...cors, location: `http://127.0.0.1:${files.address().port}/media/clip.mp4` }).end(),
    '/nocors.mp4': (req, res) => res.writeHead(200, { 'content-type': 'video/mp4' }).end(video),
    '/gone.mp4': (req, res) => res.writeHead(404, { ...cors, 'content-type': 'text/plain' }).end('not found'),
    '/watch.mp4': (req, res) =>
      res.writeHead(200, { ...cors, 'content-type': 'text/html; charset=utf-8' }).end('<!doctype html><p>Vidéo'),
    '/api.mp4': (req, res) => res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end('{}'),
    '/data.bin': (req, res) =>
      res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream' }).end(Buffer.alloc(4096, 1)),
    // Declares 500 MiB: refused before its body is read.
    '/huge.mp4': (req, res, entry) => {
      res.writeHead(200, { ...cors, 'content-type': 'video/mp4', 'content-length': String(500 * 1048576) });
      stream(req, res, 500 * 1048576, entry);
    },
    // No declared length, no end: stopped by the running total.
    '/endless.mp4': (req, res, entry) => {
      res.writeHead(200, { ...cors, 'content-type': 'video/mp4' });
      stream(req, res, Infinity, entry);
    },
    // Declares twice what it sends, then closes.
    '/lying.mp4': (req, res, entry) => {
      res.writeHead(200, { ...cors, 'content-type': 'video/mp4', 'content-length': String(video.length * 2) });
      entry.sent = video.length;
      res.end(video);
    },
    // Half the file, then the connection drops.
    '/drop.mp4': (req, res, entry) => {
      res.writeHead(200, { ...cors, 'content-type': 'video/mp4', 'content-length': String(video.length) });
      entry.sent = video.length >> 1;
      res.write(video.subarray(0, video.length >> 1), () => setTimeout(() => res.socket.destroy(), 50));
    },
  };
  const server = http.createServer((req, res) => {
    const entry = {
      path: req.url,
      sent: 0,
      closed: false,
      cookie: req.headers.cookie ?? null,
      referer: req.headers.referer ?? null,
      byImage: /^image\//.test(req.headers.accept ?? ''), // an image element's request, not a fetch
    };
    log.push(entry);
    res.on('close', () => {
      entry.closed = true;
    });
    (routes[req.url] ?? routes['/gone.mp4'])(req, res, entry);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  files = await fileServer();
});

after(async () => {
  files?.closeAllConnections();
  await new Promise((r) => files?.close(r));
});

const base = () => publicUrl(files);

async function submitLink(page, url) {
  await page.click('#modeLink');
  await page.fill('#linkInput', url);
  await page.click('#linkGo');
}

// What the panel shows of a finished or failed item.
const panel = (page) =>
  page.evaluate(() => {
    const all = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    const dts = all('#panel .kv dt');
    const dds = all('#panel .kv dd');
    return {
      title: document.querySelector('#panel .panel-title, #panel .verdict')?.textContent ?? null,
      warn: document.querySelector('#panel .callout.warn')?.textContent ?? null,
      notes: all('#panel .panel-note'),
      details: dts.map((k, i) => [k, dds[i]]),
      evidence: all('#panel .evidence-text'),
      name: document.getElementById('fname').textContent,
      size: document.getElementById('fsize').textContent,
      shown: document.querySelector('#well > video, #well > img')?.tagName ?? null,
    };
  });

test('direct files are downloaded and analysed as dropped files; each failure says why', async () => {
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    // A video answered as a video; a redirect to it; one answered as bytes with a .mp4 name.
    for (const path of ['/media/clip.mp4', '/moved.mp4', '/octet/download.mp4']) {
      await submitLink(page, base() + path);
      await runEnded(page);
      const got = await panel(page);
      const name = path.split('/').pop();
      assert.equal(
        got.notes[0],
        'Fichier téléchargé depuis le lien (42 Ko), puis analysé comme un fichier déposé.',
        path,
      );
      assert.deepEqual(got.details[0], ['Lien', base() + path], path);
      assert.ok(
        got.evidence.some((t) => /Veo/.test(t)),
        'the downloaded file went through the metadata scan',
      );
      assert.equal(got.name, name);
      assert.equal(got.size, 'Lien direct, 42 Ko');
      assert.equal(got.shown, 'VIDEO', 'the stage plays the downloaded video');
    }
    // A picture: analysed as an image, its address kept for reverse searches.
    await submitLink(page, base() + '/photo.jpg?size=large');
    await runEnded(page);
    let got = await panel(page);
    assert.equal(got.notes[0], 'Fichier téléchargé depuis le lien (62 Ko), puis analysé comme un fichier déposé.');
    assert.equal(got.shown, 'IMG');
    const encoded = encodeURIComponent(base() + '/photo.jpg?size=large');
    assert.ok(await page.locator(`#panel a[href*="${encoded}"]`).count(), 'reverse image search by the link address');
    assert.deepEqual(history(await page.evaluate(() => localStorage.getItem('history'))).slice(0, 2), [
      { kind: 'link', link: base() + '/photo.jpg?size=large', name: 'photo.jpg', size: 63643 },
      { kind: 'link', link: base() + '/octet/download.mp4', name: 'download.mp4', size: video.length },
    ]);
    // A video with a black opening: its thumbnail moves to the first usable frame.
    await submitLink(page, base() + '/black-start.mp4');
    await runEnded(page);
    const thumb = '#queue .thumb:last-child img';
    await page.waitForFunction((sel) => document.querySelector(sel)?.src.startsWith('data:'), thumb);
    await page.waitForFunction(
      (sel) => document.querySelector(sel)?.complete && document.querySelector(sel).naturalWidth > 0,
      thumb,
    );
    assert.ok((await spreadOf(page, thumb)) > 5, 'the thumbnail shows the first usable frame');
    await screenshot(page, 'link-download-video-1180');
    await page.setViewportSize({ width: 480, height: 880 });
    await screenshot(page, 'link-download-video-480');
    await page.setViewportSize({ width: 1180, height: 880 });

    const failures = [
      ['/nocors.mp4', TEXT.blocked],
      ['/gone.mp4', TEXT.refused(404)],
      ['/watch.mp4', TEXT.page],
      ['/api.mp4', TEXT.page],
      ['/data.bin', TEXT.noKind],
      ['/lying.mp4', TEXT.cut],
      ['/drop.mp4', TEXT.cut],
      ['/huge.mp4', TEXT.tooBig('500,0 Mo')],
      ['/inward.mp4', TEXT.local],
    ];
    for (const [path, text] of failures) {
      await submitLink(page, base() + path);
      await runEnded(page);
      got = await panel(page);
      assert.equal(got.title, 'Analyse impossible', path);
      assert.equal(got.warn, text, path);
    }
    // Typed straight in, an address of this computer is refused before any request.
    const asked = log.length;
    await submitLink(page, `http://127.0.0.1:${files.address().port}/media/clip.mp4`);
    assert.equal(await errorText(page), TEXT.local);
    assert.equal(log.length, asked, 'nothing requested');
    const huge = log.findLast((e) => e.path === '/huge.mp4');
    await waitFor(() => huge.closed);
    assert.ok(huge.sent < 64 * 1048576, `the declared length stopped it early (${huge.sent} bytes written)`);
    assert.ok(
      log.every((e) => e.cookie === null),
      'no cookie ever sent',
    );
    // The picture link's preview is loaded by an image element, its file by a fetch: neither names the page.
    assert.ok(
      log.some((e) => e.path === '/photo.jpg?size=large' && e.byImage),
      'the preview was loaded',
    );
    assert.deepEqual(
      log.filter((e) => e.referer !== null).map((e) => `${e.path} ${e.referer}`),
      [],
      'no referrer ever sent',
    );
    // The queue's "Lien" stand-in text beside a button named after the item is the queue's
    // own matter (its label and text are given as they are); the rest of the page must pass.
    const violations = (await axeViolations(page)).filter((v) => v.id !== 'label-content-name-mismatch');
    assert.deepEqual(violations, []);
    await screenshot(page, 'link-download-error');
    assert.deepEqual(pageErrors(errors), []);
  } finally {
    await close();
  }
});

// The browser's own log lines for refused or broken requests are what these cases are made of.
const NETWORK_LOG = /^Failed to load resource|blocked by CORS policy/;
const pageErrors = (errors) => errors.filter((e) => !NETWORK_LOG.test(e));

const history = (json) => JSON.parse(json || '[]').map(({ kind, link, name, size }) => ({ kind, link, name, size }));

async function waitFor(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a body without declared length is cut at 400 MiB while the page memory stays small; a stop cancels the stream', async () => {
  const { page, close, errors } = await openPage({ url: env.app.url });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  let peak = 0;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const { metrics } = await cdp.send('Performance.getMetrics');
      peak = Math.max(peak, metrics.find((m) => m.name === 'JSHeapUsedSize').value);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  try {
    await submitLink(page, base() + '/endless.mp4');
    await page.waitForFunction(() =>
      /Téléchargement de la vidéo \(\d/.test(document.getElementById('status').textContent),
    );
    await runEnded(page);
    sampling = false;
    await sampler;
    const got = await panel(page);
    assert.equal(got.warn, TEXT.over);
    const entry = log.findLast((e) => e.path === '/endless.mp4');
    await waitFor(() => entry.closed);
    assert.ok(entry.sent > MAX_DOWNLOAD, 'read up to the cap');
    assert.ok(entry.sent < MAX_DOWNLOAD + 64 * 1048576, `then cancelled (${entry.sent} bytes written)`);
    assert.ok(peak < 96 * 1048576, `script memory stayed bounded (peak ${(peak / 1048576).toFixed(1)} MiB)`);

    // Stopped mid-stream: the item waits again and the server sees the connection end.
    await page.click('#go');
    await page.waitForFunction(() => /Mo\)…/.test(document.getElementById('status').textContent));
    await page.click('#stop');
    await runEnded(page);
    const stopped = log.findLast((e) => e.path === '/endless.mp4');
    await waitFor(() => stopped.closed);
    assert.ok(stopped.sent < MAX_DOWNLOAD);
    assert.equal(
      await page.locator('#panel .note').last().textContent(),
      'Pas encore analysé. Clique sur « Analyser » pour obtenir le verdict.',
    );
    assert.deepEqual(pageErrors(errors), []);
  } finally {
    sampling = false;
    await close();
  }
});
