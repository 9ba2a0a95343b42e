// The analysis run as a user drives it: real launcher, real chromium, the
// stand-in detection service behind the launcher's relay, real photo files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { standin } from '../support/standin.mjs';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, fixture, dropFiles, statusText, errorText, runEnded } from '../support/browser.mjs';

const PHOTOS = ['camera/Olympus_C8080WZ.jpg', 'camera/Canon_40D.jpg', 'camera/sony-cybershot.jpg'];
const BAD_KEYS = "Clés Sightengine incorrectes. Vérifie l'identifiant et le secret dans Réglages.";

const env = useLauncher({ user: 'user', secret: 'secret' });

// A fresh browser profile on the launcher's page, with the given files dropped.
async function pageWith(paths, keys) {
  const opened = await openPage({ url: env.app.url });
  const { page } = opened;
  if (keys) {
    await page.click('#settingsBtn');
    await page.fill('#apiUser', keys.user);
    await page.fill('#apiSecret', keys.secret);
  }
  await dropFiles(page, await Promise.all(paths.map((p) => fixture(p))));
  return opened;
}

async function analyse(page) {
  await page.click('#go');
  await runEnded(page);
}

const history = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('history') || '[]'));
const badges = (page) => page.locator('#queue .thumb-badge').allTextContents();
// All of the panel's text, folded sections included.
const panelText = (page) => page.locator('#panel').textContent();

// Waits out the counting animation of a fresh result.
const shownScore = (page, p) =>
  page.waitForFunction((want) => document.querySelector('#panel .score')?.textContent === String(want), p);

test('a still image without keys: judged locally, nothing sent, announced, kept in the history', async () => {
  const sent = env.svc.received.length;
  const { page, close, errors } = await pageWith([PHOTOS[0]]);
  try {
    await analyse(page);
    const [entry, ...rest] = await history(page);
    assert.equal(rest.length, 0);
    assert.equal(env.svc.received.length, sent, 'no file left the computer');
    assert.deepEqual(
      { name: entry.name, size: entry.size, kind: entry.kind, api: entry.api, conf: entry.conf, gen: entry.gen },
      { name: 'Olympus_C8080WZ.jpg', size: 3224, kind: 'image', api: false, conf: 'faible', gen: '' },
    );
    assert.match(
      entry.title,
      / \(faible fiabilité\)$|^Indéterminé$/,
      'an estimate without the service is marked as such',
    );
    await shownScore(page, entry.p);
    assert.equal(
      await page.locator('#announce').textContent(),
      `Olympus_C8080WZ.jpg : ${entry.title}, ${entry.p} % de probabilité IA.`,
    );
    assert.equal(
      await page
        .locator('#panel .verdict')
        .innerText()
        .then((t) => t.trim()),
      entry.title,
    );
    assert.equal(await page.locator('#panel .chip').nth(1).textContent(), 'Sans analyse en ligne');
    const text = await panelText(page);
    assert.doesNotMatch(text, /opération|Service d'analyse en ligne/);
    assert.match(await page.locator('#ops').textContent(), /aujourd'hui avec cette appli : 0 /);
    assert.equal(await page.locator('#panel .callout button', { hasText: 'Ajouter mes clés' }).count(), 1);
    assert.equal(await statusText(page), '');
    assert.ok(await page.locator('#progress').isHidden());

    // With keys entered, the next drawing of that result no longer asks for them.
    await page.click('#settingsBtn');
    await page.fill('#apiUser', 'user');
    await page.fill('#apiSecret', 'secret');
    await dropFiles(page, [await fixture(PHOTOS[1])]);
    await page.locator('#queue .thumb-main').first().click();
    await page.locator('#panel .result').waitFor();
    assert.equal(await page.locator('#panel .callout', { hasText: 'Ajouter mes clés' }).count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('with keys: the service score joins the evidence, operations are counted, the generator comes from the service', async () => {
  env.svc.set({ score: 0.93, generators: { midjourney: 0.8 } });
  const sent = env.svc.received.length;
  const { page, close, errors } = await pageWith([PHOTOS[0]], { user: 'user', secret: 'secret' });
  try {
    await analyse(page);
    assert.equal(env.svc.received.length, sent + 1);
    const upload = env.svc.received.at(-1).fields;
    assert.deepEqual(
      upload.map((f) => f.name),
      ['models', 'api_user', 'api_secret', 'media'],
    );
    assert.equal(upload[3].filename, 'Olympus_C8080WZ.jpg', 'a small JPEG goes as it is');
    assert.equal(upload[3].size, 3224);

    const [entry] = await history(page);
    assert.equal(entry.api, true);
    await shownScore(page, entry.p);
    assert.equal(entry.v, 'fake');
    const api = page.locator('#panel .evidence li', {
      hasText: "Service d'analyse en ligne : 93 % de probabilité IA.",
    });
    assert.equal(await api.locator('.evidence-tag').textContent(), 'Plutôt IA');
    assert.match(await panelText(page), /Cette analyse a consommé 1 opération sur ton quota\./);
    assert.equal(
      await page.locator('#panel .generator').textContent(),
      'Générateur le plus probable : Midjourney (80 %)',
    );
    assert.match(await page.locator('#ops').textContent(), /aujourd'hui avec cette appli : 1 /);
    assert.equal(await page.locator('#panel .callout', { hasText: 'Ajouter mes clés' }).count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
    env.svc.set({ score: 0.5, generators: { midjourney: 0.6, dalle: 0.1 } });
  }
});

test('bad keys on the first of three: it is kept with the error, the run ends, the others wait', async () => {
  const sent = env.svc.received.length;
  const { page, close } = await pageWith(PHOTOS, { user: 'user', secret: 'wrong' });
  try {
    await analyse(page);
    assert.equal(env.svc.received.length, sent + 1, 'nothing more is sent after a fatal answer');
    assert.equal(await errorText(page), BAD_KEYS);
    const b = await badges(page);
    assert.match(b[0], /^\d+%$/, 'the first item is done');
    assert.deepEqual(b.slice(1), ['', ''], 'the two others are still pending');
    assert.equal((await history(page)).length, 1);
    await page.locator('#queue .thumb-main').first().click();
    assert.match(await panelText(page), /Clés Sightengine incorrectes/);
    assert.equal(await page.locator('#go').textContent(), 'Analyser 2 fichiers');
  } finally {
    await close();
  }
});

test('stop during the upload of the second of three: first done, the rest pending, bar and status cleared', async () => {
  env.svc.push(standin.ok(0.9), { hang: true });
  const sent = env.svc.received.length;
  const { page, close } = await pageWith(PHOTOS, { user: 'user', secret: 'secret' });
  try {
    await page.click('#go');
    await page.waitForFunction(() =>
      /^Fichier 2 sur 3 : Analyse par le service en ligne…$/.test(document.getElementById('status').textContent),
    );
    await env.svc.waitFor(sent + 2);
    await page.click('#stop');
    await runEnded(page);
    assert.equal(env.svc.received.length, sent + 2);
    const b = await badges(page);
    assert.match(b[0], /^\d+%$/);
    assert.deepEqual(b.slice(1), ['', '']);
    assert.equal(await statusText(page), '');
    assert.ok(await page.locator('#progress').isHidden());
    assert.equal(await errorText(page), null);
    assert.equal((await history(page)).length, 1);
    assert.equal(await page.locator('#go').textContent(), 'Analyser 2 fichiers');
  } finally {
    await close();
  }
});

test('a done, selected item with nothing pending is analysed again and gains a second history entry', async () => {
  const { page, close } = await pageWith([PHOTOS[1]]);
  try {
    await analyse(page);
    assert.equal(await page.locator('#go').textContent(), 'Analyser à nouveau');
    await analyse(page);
    const entries = await history(page);
    assert.equal(entries.length, 2);
    assert.ok(entries[0].t >= entries[1].t, 'newest first');
    assert.deepEqual(
      entries.map((e) => e.name),
      ['Canon_40D.jpg', 'Canon_40D.jpg'],
    );
  } finally {
    await close();
  }
});

test('a video is judged on its metadata when its frames cannot be read', async () => {
  // HEVC: this chromium cannot decode it.
  const { page, close } = await pageWith(['video/hevc.mp4']);
  try {
    await analyse(page);
    const [entry] = await history(page);
    assert.equal(entry.kind, 'video');
    assert.match(await panelText(page), /Les images de la vidéo n'ont pas pu être lues : /);
  } finally {
    await close();
  }
});
