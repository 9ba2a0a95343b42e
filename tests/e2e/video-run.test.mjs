// Videos in a real run: the real launcher, chromium and the stand-in service.
// What the user sees: the frames note, the thumbnail and preview on the first
// usable frame, each bad input ending with its own sentence while the run goes
// on, and a fatal service error after enough scored frames ending the run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { standin } from '../support/standin.mjs';
import { openPage, fixture, dropFiles, errorText, screenshot, runEnded, spreadOf } from '../support/browser.mjs';
import { useLauncher } from '../support/e2e.mjs';
import { axeViolations } from '../support/a11y.mjs';
import { root } from '../../scripts/page-assembly.mjs';

const env = useLauncher({ user: 'user', secret: 'secret' });

const VIDEO_ERR =
  "Ce navigateur ne peut pas lire cette vidéo (format ou codec non pris en charge, souvent le HEVC/H.265 des iPhone). Convertis-la en MP4 H.264 pour l'analyser.";
const UNREAD = "Les images de la vidéo n'ont pas pu être lues : ";

// Selects the i-th item of the queue and reads what its panel says.
async function panelOf(page, i) {
  await page.locator('#queue .thumb-main').nth(i).click();
  return page.evaluate(() => ({
    title: document.querySelector('#panel .verdict, #panel .panel-title')?.textContent ?? null,
    notes: [...document.querySelectorAll('#panel .panel-note')].map((p) => p.textContent),
    bars: document.querySelectorAll('#panel .frames .frame-bar').length,
    callout: document.querySelector('#panel .callout')?.textContent ?? null,
  }));
}

test('a video with a black opening: frames from its scenes, thumbnail and preview on its first usable frame', async () => {
  // 4 frames per video, chosen in the settings (the run reads them once).
  const files = [await fixture('video/black_start_end_10s.mp4'), await fixture('video/vp9.webm')];
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    await page.click('#settingsBtn');
    await page.selectOption('#frames', '4');
    await page.click('#settingsBtn');
    await dropFiles(page, files);
    const thumb = '#queue .thumb:first-child img';
    await page.waitForSelector(thumb);
    assert.ok((await spreadOf(page, thumb)) < 5, 'the thumbnail made on adding shows the black opening');

    await page.click('#go');
    await runEnded(page);
    const first = await panelOf(page, 0);
    assert.deepEqual(first.notes, ['2 images extraites (320×240), choisies dans 3 scènes différentes de la vidéo.']);
    await page.waitForFunction(() => !document.querySelector('#queue .thumb:first-child img')?.src.startsWith('blob:'));
    assert.ok((await spreadOf(page, thumb)) > 5, 'the thumbnail now shows the first usable frame');
    // Without frame scores the preview opens on that frame (2.1042 s: the scene
    // planned at 0.9375 s is black, its second nudge lands after the opening).
    await page.waitForFunction(() => {
      const v = document.querySelector('#well > video');
      return v && v.readyState >= 2 && !v.seeking && Math.abs(v.currentTime - 2.1042) < 0.001;
    });
    assert.ok((await spreadOf(page, '#well > video')) > 5);
    assert.deepEqual((await panelOf(page, 1)).notes, ['4 images extraites (320×240).']);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('bad inputs: each ends with its own sentence, never a hang, and the run goes on', async () => {
  const cut = await readFile(join(root, 'tests', 'fixtures', 'video', 'two_scenes_20s.mp4'));
  const files = [
    { name: 'film.mp4', mimeType: 'video/mp4', buffer: Buffer.from('Ceci est un texte, pas une vidéo.\n') },
    { name: 'coupee.mp4', mimeType: 'video/mp4', buffer: cut.subarray(0, Math.floor(cut.length * 0.4)) },
    await fixture('video/live_unknown_duration.webm'),
    await fixture('video/audio_only.webm'),
    await fixture('video/short_6s.mp4'),
    await fixture('video/vp9.webm'),
  ];
  const { page, close } = await openPage({ url: env.app.url });
  try {
    // The decoder never answers a seek in the 6 s video (the sampler's element is
    // not in the document; the preview's is): its frames wait for the time-out.
    await page.evaluate(() => {
      const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
      Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
        configurable: true,
        get() {
          return time.get.call(this);
        },
        set(v) {
          if (this.isConnected || Math.round(this.duration) !== 6) time.set.call(this, v);
        },
      });
    });
    await dropFiles(page, files);
    const started = Date.now();
    await page.click('#go');
    await runEnded(page, 120000);
    const took = Date.now() - started;

    const panels = [];
    for (let i = 0; i < files.length; i++) panels.push(await panelOf(page, i));
    assert.ok(
      panels.every((p) => p.title?.length > 0 && p.title !== 'Analyse impossible'),
      JSON.stringify(panels),
    );
    const notes = panels.map((p) => p.notes);
    assert.deepEqual(notes[0], [UNREAD + VIDEO_ERR]);
    assert.match(notes[1][0], /^[123] images extraites \(320×240\)\.$/);
    assert.equal(
      notes[1][1],
      "La vidéo n'a pas pu être lue jusqu'au bout (fichier coupé ou abîmé) : seules les images lues avant ont été analysées.",
    );
    assert.deepEqual(notes[2], ['4 images extraites (1280×720).']);
    assert.deepEqual(notes[3], [UNREAD + "Cette vidéo ne contient pas d'image exploitable."]);
    assert.deepEqual(notes[4], [UNREAD + 'La lecture de la vidéo a pris trop de temps.']);
    assert.deepEqual(notes[5], ['8 images extraites (320×240).']);
    assert.ok(took >= 15000, `the stalled seek waited for its time-out (${took} ms)`);
  } finally {
    await close();
  }
});

test('a fatal service error after half the frames were scored keeps the verdict and ends the run', async () => {
  const files = [await fixture('video/vp9.webm'), await fixture('camera/Canon_40D.jpg')];
  const { page, close } = await openPage({ url: env.app.url });
  try {
    await page.click('#settingsBtn');
    await page.fill('#apiUser', 'user');
    await page.fill('#apiSecret', 'secret');
    await page.click('#settingsBtn');
    await dropFiles(page, files);
    env.svc.push(standin.ok(0.9), standin.ok(0.85), standin.ok(0.8), standin.ok(0.2), standin.fail('usage_limit'));
    const sent = env.svc.received.length;
    await page.click('#go');
    await runEnded(page);
    assert.equal(env.svc.received.length, sent + 5, 'the photo was not sent');
    assert.equal(
      await errorText(page),
      "Quota Sightengine atteint. L'offre gratuite autorise 500 opérations par jour et 2 000 par mois (d'après leur site). Réessaie demain ou change d'offre.",
    );
    const badges = await page.locator('#queue .thumb-badge').allTextContents();
    assert.match(badges[0], /^\d+%$/);
    assert.equal(badges[1], '', 'the photo is still waiting');
    const video = await panelOf(page, 0);
    assert.equal(video.bars, 4);
    assert.equal(video.callout, null, 'the verdict did use the online analysis');
    assert.ok(video.notes.includes('4 images sur 8 ont pu être analysées en ligne.'), JSON.stringify(video.notes));
    // The frame chart passes the accessibility check at both window widths.
    await page.locator('#queue .thumb-main').nth(0).click();
    await screenshot(page, 'video-result-1180');
    assert.deepEqual(await axeViolations(page), []);
    await page.setViewportSize({ width: 480, height: 880 });
    await screenshot(page, 'video-result-480');
    assert.deepEqual(await axeViolations(page), []);
  } finally {
    await close();
  }
});
