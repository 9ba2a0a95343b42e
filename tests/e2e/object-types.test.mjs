// An object address lives in the page's own origin: opened in a new tab ("Ouvrir
// l'image dans un nouvel onglet"), one typed as SVG would run its script beside the
// user's keys and history. A dropped SVG, a "holiday.jpg" link answered as SVG and a
// credentials thumbnail that declares itself SVG: no script runs, every object
// address of the page carries a type of the page's list. Real launcher and chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, dropFiles, fixture, runEnded, errorText, publicUrl } from '../support/browser.mjs';
import { app11, superbox, embedded, assertion, cborBox, cat } from '../support/c2pa-build.mjs';

const UNSUPPORTED =
  "Ce format n'est pas pris en charge. Choisis une image (JPG, PNG, WebP) ou une vidéo (MP4, MOV, WebM).";
const NO_KIND = 'Ce lien ne mène ni à une image ni à une vidéo lisible.';
const LISTED =
  /^(image\/(jpeg|png|webp|gif|bmp|avif|heic|heif)|video\/(mp4|x-m4v|quicktime|webm|x-matroska|x-msvideo|ogg)|application\/octet-stream)$/;

// Runs in whatever document shows it: marks the window and writes to the origin's storage.
const SVG = Buffer.from(
  `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300" onload="window.__pwned=1;localStorage.setItem('pwned','1')">` +
    `<script>window.__pwned=1;localStorage.setItem('pwned','1')</script>` +
    `<rect width="400" height="300" fill="#c33"/>${' '.repeat(200)}</svg>`,
);

const env = useLauncher();
let files;

before(async () => {
  files = http.createServer((req, res) => {
    const cors = { 'access-control-allow-origin': '*' };
    if (req.url === '/holiday.jpg') return res.writeHead(200, { ...cors, 'content-type': 'image/svg+xml' }).end(SVG);
    res.writeHead(404, cors).end();
  });
  await new Promise((r) => files.listen(0, '127.0.0.1', r));
});
after(() => new Promise((r) => (files ? files.close(r) : r())));

// A JPEG whose credentials hold one manifest with a claim thumbnail declared as SVG.
async function svgThumbJpeg() {
  const photo = (await fixture('camera/sony-cybershot.jpg')).buffer;
  const store = superbox(
    'c2pa',
    superbox(
      'urn:uuid:svg-thumb',
      superbox(
        'c2pa.assertions',
        embedded('c2pa.thumbnail.claim.svg', 'image/svg+xml', new Uint8Array(SVG)),
        assertion('c2pa.actions', { actions: [{ action: 'c2pa.created' }] }),
      ),
      superbox('c2pa.claim', cborBox({ claim_generator: 'Essai/1.0', 'dc:title': 'essai.jpg', assertions: [] })),
    ),
  );
  return Buffer.from(cat([0xff, 0xd8], app11(store), new Uint8Array(photo.subarray(2))));
}

// The type of every object address shown in the page, and what running each in a new tab did.
async function openedInNewTabs(page) {
  const urls = await page.evaluate(() =>
    [...document.querySelectorAll('img, video')].map((e) => e.currentSrc || e.src).filter((u) => u.startsWith('blob:')),
  );
  const seen = [];
  for (const url of urls) {
    const type = await page.evaluate((u) => fetch(u).then((r) => r.headers.get('content-type')), url);
    const tab = await page.context().newPage();
    await tab.goto(url).catch(() => {}); // an opaque type is a download, not a document
    await tab.waitForTimeout(300);
    seen.push({ type, pwned: await tab.evaluate(() => window.__pwned ?? null).catch(() => null) });
    await tab.close();
  }
  return seen;
}

test('a dropped SVG, even named .jpg, is refused like any unsupported file', async () => {
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    const svg = { name: 'logo.svg', mimeType: 'image/svg+xml', buffer: SVG };
    for (const file of [svg, { ...svg, name: 'vacances.jpg' }, { ...svg, mimeType: '' }]) {
      await dropFiles(page, [file]);
      assert.equal(await errorText(page), UNSUPPORTED, `${file.name} ${file.mimeType}`);
    }
    assert.equal(await page.locator('#well img').count(), 0, 'nothing shown');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a "holiday.jpg" link answered as SVG and a credentials thumbnail declared SVG never run in the page origin', async () => {
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    await page.click('#modeLink');
    await page.fill('#linkInput', `${publicUrl(files)}/holiday.jpg`);
    await page.click('#linkGo');
    await runEnded(page);
    const linkWarning = await page.evaluate(() => document.querySelector('#panel .callout.warn')?.textContent ?? null);
    const fromLink = await openedInNewTabs(page);

    await page.click('#modeFile');
    await dropFiles(page, [{ name: 'credits.jpg', mimeType: 'image/jpeg', buffer: await svgThumbJpeg() }]);
    await page.click('#go');
    await runEnded(page);
    const history = page.locator('#panel details', {
      has: page.locator('summary', { hasText: 'Historique du fichier' }),
    });
    await history.locator('summary').click();
    assert.equal(await history.locator('img.step-thumb').count(), 1, 'the thumbnail is listed');
    const fromThumb = await openedInNewTabs(page);

    for (const { type, pwned } of [...fromLink, ...fromThumb]) {
      assert.equal(pwned, null, `no script ran in a new tab (${type})`);
      assert.match(type, LISTED);
    }
    assert.ok(fromThumb.length >= 2, 'the dropped photo and its step thumbnail were opened');
    assert.equal(linkWarning, NO_KIND, 'the SVG link is refused');
    assert.equal(await page.evaluate(() => window.__pwned ?? localStorage.getItem('pwned')), null);
    assert.deepEqual(
      errors.filter((e) => !/^Failed to load resource/.test(e)),
      [],
    );
  } finally {
    await close();
  }
});
