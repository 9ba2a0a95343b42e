// What the result panel puts in plain sight, as a user reads it: the strongest
// evidence under the verdict, where the picture comes from, an online answer that
// says nothing, the frames of a video with their times, and a small picture shown
// at its true scale. Real launcher, real chromium, the stand-in service, real files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, fixture, dropFiles, runEnded, screenshot } from '../support/browser.mjs';
import { axeViolations } from '../support/a11y.mjs';
import { readFile } from 'node:fs/promises';
import { newKey, makeCert, EKU, assertion } from '../support/c2pa-build.mjs';
import { forgeJpeg, addAssertion, resign } from '../support/forge.mjs';

const env = useLauncher({ user: 'user', secret: 'secret' });
const KEYS = { user: 'user', secret: 'secret' };
const TAGS = ['Plutôt IA', 'Plutôt authentique', 'À savoir'];

async function analysed(files, { keys, width = 1180 } = {}) {
  const opened = await openPage({ url: env.app.url, viewport: { width, height: 880 } });
  const { page } = opened;
  if (keys) {
    await page.click('#settingsBtn');
    await page.fill('#apiUser', keys.user);
    await page.fill('#apiSecret', keys.secret);
    await page.click('#settingsBtn');
  }
  await dropFiles(page, files);
  await page.click('#go');
  await runEnded(page);
  await page.locator('#panel .verdict').waitFor();
  return opened;
}

const lastEntry = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('history') || '[]')[0]);
const texts = (loc) => loc.evaluateAll((els) => els.map((e) => e.textContent.trim()));

test('an online score between 40 and 60 %: no firmer verdict, no reason line, a chip that says "sans avis"', async () => {
  const photo = await fixture('camera/Olympus_C8080WZ.jpg');
  const local = await analysed([photo]);
  const alone = await lastEntry(local.page);
  await local.close();

  for (const score of [0.5, 0.41, 0.59]) {
    env.svc.set({ score });
    const { page, close, errors } = await analysed([photo], { keys: KEYS });
    try {
      const entry = await lastEntry(page);
      assert.equal(entry.api, true, `${score}: the service was asked`);
      assert.equal(entry.conf, 'faible', `${score}: the confidence stays that of an estimate`);
      // Its small pull stays inside the rough estimate's bounds (27 to 59 %).
      if (score === 0.5) assert.equal(entry.p, alone.p);
      assert.ok(entry.p >= 27 && entry.p <= 59, `${score}: ${entry.p} %`);
      assert.doesNotMatch(entry.title, /^Très probablement/);
      assert.equal(await page.locator('#panel .chip').nth(1).textContent(), 'Analyse en ligne : sans avis');
      assert.equal(
        await page.locator('#panel .score-label').textContent(),
        "estimation très approximative : l'analyse en ligne n'a pas tranché",
      );
      const why = page.locator('#panel .why');
      if (await why.count()) assert.doesNotMatch(await why.textContent(), /Service d'analyse en ligne/);
      const line = page.locator('#panel .rows .evidence li', { hasText: "Service d'analyse en ligne" });
      assert.match(await line.textContent(), /Sans avis : entre 40 et 60 %, le service ne tranche pas\./);
      assert.equal(await line.locator('.evidence-tag').textContent(), 'À savoir');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }

  // Just outside the band the answer counts again.
  env.svc.set({ score: 0.6 });
  const { page, close } = await analysed([photo], { keys: KEYS });
  try {
    assert.equal(await page.locator('#panel .chip').nth(1).textContent(), 'Analyse en ligne utilisée');
    assert.equal(
      await page.locator('#panel .score-label').textContent(),
      'de probabilité que ce fichier soit généré ou modifié par IA',
    );
  } finally {
    await close();
  }
});

test('without keys: the strongest evidence and "D\'où vient cette image ?" are on screen, folds closed', async () => {
  for (const width of [1180, 480]) {
    const { page, close, errors } = await analysed([await fixture('camera/Canon_40D.jpg')], { width });
    try {
      assert.equal(await page.locator('#panel details.more[open]').count(), 0);
      const top = page.locator('#panel .result > .evidence-top li');
      const n = await top.count();
      assert.ok(n >= 1 && n <= 3, `${n} lines`);
      for (let i = 0; i < n; i++) {
        assert.ok(await top.nth(i).isVisible());
        assert.ok(TAGS.includes(await top.nth(i).locator('.evidence-tag').textContent()));
      }
      // The first visible line is the heaviest after the reason; the fold keeps them all.
      const why =
        (await page
          .locator('#panel .why')
          .textContent()
          .catch(() => '')) ?? '';
      const all = (await texts(page.locator('#panel .rows .evidence .evidence-text'))).filter((t) => t !== why.trim());
      assert.deepEqual(await texts(top.locator('.evidence-text')), all.slice(0, n));

      const origin = page.locator('#panel .origin');
      assert.equal(await origin.locator('h3').textContent(), "D'où vient cette image ?");
      assert.ok(await origin.locator('button', { hasText: "Copier l'image" }).isVisible());
      assert.deepEqual(await texts(origin.locator('a')), ['Google Images', 'TinEye', 'Bing']);
      assert.equal(await page.locator('#panel .rows .copy-row').count(), 0, 'not a second time in a fold');
      await screenshot(page, `panel-reading-${width}-evidence`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

test('a video without keys: its extracted frames as a strip, with times and scene changes, each one a click from the preview', async () => {
  const { page, close, errors } = await analysed([await fixture('video/two_scenes_20s.mp4')]);
  try {
    const shots = page.locator('#panel .frame-strip .frame-shot');
    const n = await shots.count();
    assert.ok(n >= 4, `${n} frames`);
    const times = await texts(shots.locator('.frame-time'));
    assert.ok(
      times.every((t) => /^0:\d\d$/.test(t)),
      times.join(' '),
    );
    assert.deepEqual([...times].sort(), times, 'in the order of the video');
    assert.equal(await page.locator('#panel .frame-strip .scene-start').count(), 1, 'one change between two shots');
    await shots.nth(n - 1).click();
    await page.waitForFunction(() => document.querySelector('#well video')?.currentTime > 10);
    assert.ok(await shots.nth(n - 1).evaluate((b) => b.classList.contains('is-on')));
    assert.ok(await page.locator('#panel .origin button', { hasText: "Copier l'image" }).isVisible());
    await screenshot(page, 'panel-reading-1180-strip');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a video with keys: each bar has its time under it, the 50 % line, the scene change, and the chart fills its width', async () => {
  const frameNo = (r) => Number(/(\d+)/.exec(r.fields.find((f) => f.name === 'media')?.filename ?? '')?.[1] ?? 0);
  env.svc.set({ score: (r) => (frameNo(r) % 2 ? 0.85 : 0.25) });
  for (const width of [1180, 480]) {
    const { page, close, errors } = await analysed([await fixture('video/two_scenes_20s.mp4')], { keys: KEYS, width });
    try {
      const bars = page.locator('#panel .frames .frame-bar');
      const n = await bars.count();
      assert.ok(n >= 4);
      const times = await texts(page.locator('#panel .frame-times .frame-time'));
      assert.equal(times.length, n);
      assert.ok(
        times.every((t) => /^0:\d\d$/.test(t)),
        times.join(' '),
      );
      assert.match(await bars.first().getAttribute('title'), /^Image 1 : \d+ % IA \(à 0:\d\d\)$/);
      assert.equal(await page.locator('#panel .frames .frames-mid').textContent(), '50 %');
      assert.equal(await page.locator('#panel .frames .frame-col.scene-start').count(), 1);
      assert.match(
        await page.locator('#panel .frames-caption').textContent(),
        /Un trait pointillé marque un changement de scène\./,
      );
      // Each time sits under its own bar; the last bar ends near the chart's right edge.
      const geo = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const row = box(document.querySelector('#panel .frames'));
        const bars = [...document.querySelectorAll('#panel .frame-bar')].map(box);
        const labels = [...document.querySelectorAll('#panel .frame-times .frame-time')].map(box);
        return {
          row: [row.left, row.right],
          bars: bars.map((b) => (b.left + b.right) / 2),
          labels: labels.map((b) => (b.left + b.right) / 2),
          last: bars.at(-1).right,
        };
      });
      geo.bars.forEach((c, i) => assert.ok(Math.abs(c - geo.labels[i]) < 2, `time ${i} under its bar`));
      const width_ = geo.row[1] - geo.row[0];
      assert.ok(geo.row[1] - geo.last < 0.1 * width_, `${geo.row[1] - geo.last} px left empty of ${width_}`);
      await screenshot(page, `panel-reading-${width}-chart`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

test('a tiny picture is shown at most at twice its size, and says so; the file name sits under the picture', async () => {
  const { page: maker, close: closeMaker } = await openPage({ url: env.app.url });
  const png = await maker.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 100;
    c.height = 66;
    const g = c.getContext('2d');
    g.fillStyle = '#3a6';
    g.fillRect(0, 0, 100, 66);
    g.fillStyle = '#fff';
    g.fillRect(10, 10, 30, 20);
    return c.toDataURL('image/png').split(',')[1];
  });
  await closeMaker();
  const { page, close, errors } = await analysed([
    { name: 'petite.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') },
  ]);
  try {
    const img = page.locator('#well > img');
    const size = await img.evaluate((i) => [i.getBoundingClientRect().width, i.getBoundingClientRect().height]);
    const shown = await img.evaluate((i) => {
      const r = i.getBoundingClientRect();
      const s = Math.min(r.width / i.naturalWidth, r.height / i.naturalHeight);
      return s;
    });
    assert.ok(shown <= 2.01, `shown at ${shown}× (${size})`);
    assert.equal(
      await page.locator('#well .size-note').textContent(),
      'Petite image : 100 × 66 pixels, affichée au double de sa taille',
    );
    // The name is no longer over the picture.
    const [stage, name] = await Promise.all([
      page.locator('#stage').boundingBox(),
      page.locator('.filename').boundingBox(),
    ]);
    assert.ok(name.y >= stage.y + stage.height - 1, 'the name line starts below the picture');
    assert.equal(await page.locator('#fname').textContent(), 'petite.png');
    await screenshot(page, 'panel-reading-1180-tiny');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('credentials that are not plainly valid: a call-out under the verdict, and a history lead that no longer says "signed"', async () => {
  const cases = [
    ['firefly-1.jpg', null, null],
    ['C.jpg', 'untrusted', /n'importe qui peut créer ce genre de signature/],
    ['adobe-20220124-XCA.jpg', 'altered', /modifié après la signature/],
    ['adobe-20220124-E-sig-CA.jpg', 'invalid', /invalide : ils ont été falsifiés ou abîmés/],
  ];
  const files = await Promise.all(cases.map(([n]) => fixture(`c2pa/${n}`)));
  const { page, close, errors } = await analysed(files);
  try {
    for (let i = 0; i < cases.length; i++) {
      const [name, state, text] = cases[i];
      await page.locator('#queue .thumb-main').nth(i).click();
      await page.locator('#panel .result').waitFor();
      const call = page.locator('#panel .result > .callout.cred');
      if (!state) {
        assert.equal(await call.count(), 0, name);
        continue;
      }
      assert.equal(await call.getAttribute('data-state'), state, name);
      assert.match(await call.textContent(), /^Identifiants de contenu : /);
      assert.match(await call.textContent(), text, name);
      // Right under the verdict and its reason, before the evidence lines and chips.
      const order = await page.evaluate(() =>
        [...document.querySelector('#panel .result').children].map((el) => el.className.split(' ')[0]),
      );
      assert.ok(order.indexOf('callout') < order.indexOf('chips'), name);
      assert.ok(order.indexOf('verdict') < order.indexOf('callout'), name);
      const lead = page.locator('#panel .more-lead');
      if (await lead.count()) {
        assert.doesNotMatch(await lead.textContent(), /et signée|et signé/, name);
        assert.match(await lead.textContent(), /Attention : /, name);
      }
      assert.deepEqual(await axeViolations(page), [], name);
      if (state === 'altered') {
        await page.locator('#panel summary', { hasText: 'Historique du fichier' }).click();
        await screenshot(page, 'panel-reading-1180-altered');
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('declarations no checked signature covers carry the "mention non signée" label; a found prompt is in sight', async () => {
  const UNSIGNED = "mention non signée : n'importe qui peut l'ajouter ou l'enlever";
  const cases = [
    // [file, an evidence text that must carry the label, or that must not]
    ['xmp/xmp_dst_trained.jpg', /se déclare|généré/, true],
    ['xmp/exif_software_firefly.jpg', /Outil de génération d'images indiqué dans le fichier : .*\(EXIF\)/, true],
    ['png/ztxt_parameters.png', /Réglages de génération d'images trouvés dans le fichier/, true],
    ['c2pa/firefly-1.jpg', /\(C2PA\)/, false],
  ];
  const files = await Promise.all(cases.map(([p]) => fixture(p)));
  const { page, close, errors } = await analysed(files);
  try {
    for (let i = 0; i < cases.length; i++) {
      const [name, line, unsigned] = cases[i];
      await page.locator('#queue .thumb-main').nth(i).click();
      await page.locator('#panel .result').waitFor();
      const items = await page.locator('#panel .rows .evidence li').evaluateAll((els) =>
        els.map((li) => ({
          text: li.querySelector('.evidence-text').firstChild?.textContent ?? '',
          label: li.querySelector('.evidence-unsigned')?.textContent ?? null,
        })),
      );
      const hit = items.find((it) => line.test(it.text));
      assert.ok(hit, `${name}: ${items.map((it) => it.text).join(' | ')}`);
      assert.equal(hit.label, unsigned ? UNSIGNED : null, name);
      if (name.endsWith('parameters.png')) {
        const prompt = page.locator('#panel .result > .prompt');
        assert.ok(await prompt.isVisible());
        assert.match(await prompt.textContent(), /^Prompt trouvé dans le fichier : .+/);
        assert.match(await prompt.textContent(), /mention non signée/);
        assert.deepEqual(await axeViolations(page), [], name);
        assert.equal(await page.locator('#panel .why .evidence-unsigned').textContent(), UNSIGNED, 'the reason too');
        await screenshot(page, 'panel-reading-1180-unsigned');
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a photo with generated parts placed into it reads as edited with AI, not generated (gen-fill-like file)', async () => {
  const AI = 'http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia';
  const photo = new Uint8Array(
    await readFile(new URL('../fixtures/c2pa/truepic-20230212-camera.jpg', import.meta.url)),
  );
  const key = await newKey('P256');
  const cert = await makeCert({ subject: { CN: 'Retouche' }, key, ekus: [EKU.c2paClaimSigning] });
  const fill = { action: 'c2pa.placed', digitalSourceType: AI, softwareAgent: { name: 'Photo Editor', version: '1' } };
  const genFill = await forgeJpeg(photo, async (ctx) => {
    await addAssertion(ctx, assertion('c2pa.actions.v2', { actions: [fill, fill, fill] }));
    await resign(ctx, key, [cert]);
  });
  const { page, close, errors } = await analysed([
    { name: 'gen-fill.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(genFill) },
  ]);
  try {
    const text = await page.locator('#panel').evaluate((el) => {
      for (const d of el.querySelectorAll('details')) d.open = true;
      return el.innerText;
    });
    assert.match(text, /modifiée avec l'IA \(3 éléments générés ajoutés\)/);
    assert.doesNotMatch(text, /se déclare « généré par IA »|se disent « généré par IA »/);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
