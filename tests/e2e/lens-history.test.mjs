// The credential history view in the real page: a file of four manifests dropped and
// analysed without keys shows its steps oldest first, each with its picture, the
// starting image in the file data and through the "Avant" lens; the pictures of a
// result are released when it is replaced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, dropFiles, fixture, screenshot } from '../support/browser.mjs';
import { harnessFile } from '../support/harness.mjs';
import { LENS_NOTES } from '../../page/forensics/lenses.js';

let harness;

before(async () => {
  harness = await harnessFile(`
    import { items } from './page/base/state.js';
    window.__items = items;`);
});
after(async () => {
  await closeBrowser();
  await harness?.remove();
});

const four = await fixture('c2pa/adobe-20220124-CACAICAICICA.jpg');

async function analysed(width) {
  const opened = await openPage({ url: harness.url, viewport: { width, height: 880 } });
  await dropFiles(opened.page, [four]);
  await opened.page.click('#go');
  await opened.page.waitForFunction(
    () => document.getElementById('stop').hidden && document.querySelector('#panel .verdict'),
    null,
    { timeout: 60000 },
  );
  return opened;
}

const section = (page, title) => page.locator('#panel details', { has: page.locator('summary', { hasText: title }) });

for (const width of [1180, 480]) {
  test(`the history of a four-manifest file, its starting image and the "Avant" lens (screenshots at ${width} px)`, async () => {
    const { page, errors, close } = await analysed(width);
    try {
      const history = section(page, 'Historique du fichier (identifiants de contenu)');
      await history.locator('summary').click();
      const steps = await history.locator('.step').evaluateAll((els) =>
        els.map((el) => ({
          head: el.querySelector('.step-head')?.textContent,
          lines: [...el.querySelectorAll('.step-sub')].map((s) => s.textContent),
          picture: el.querySelector('.step-thumb')?.naturalWidth > 0,
          alt: el.querySelector('.step-thumb')?.alt,
        })),
      );
      // Only the active manifest's signature is checked: the earlier steps are declared.
      const declared = "Étape déclarée, non vérifiée : aucune signature contrôlée ne couvre ce qu'elle dit.";
      assert.deepEqual(
        steps.map((s) => [s.head, s.lines, s.picture, s.alt]),
        [
          [
            'Étape 1',
            [declared, 'À partir de : A.jpg', 'Actions : ouverture, réglage des couleurs'],
            true,
            "Image à l'étape 1",
          ],
          [
            'Étape 2',
            [
              declared,
              'À partir de : A.jpg, CA.jpg',
              "Actions : ouverture, réglage des couleurs, ajout d'un élément, redimensionnement",
            ],
            true,
            "Image à l'étape 2",
          ],
          [
            'Étape 3',
            [declared, 'À partir de : CA.jpg', "Actions : création, dessin, ajout d'un élément, redimensionnement"],
            true,
            "Image à l'étape 3",
          ],
          [
            'Dernière étape',
            [
              'À partir de : CAICA.jpg, CICA.jpg',
              "Actions : ouverture, réglage des couleurs, ajout d'un élément, redimensionnement",
            ],
            true,
            "Image à l'étape 4",
          ],
        ],
      );
      await screenshot(page, `lens-${width}-history`);

      const data = section(page, 'Données lues dans le fichier');
      await data.locator('summary').click();
      const row = await data
        .locator('dt', { hasText: 'Image de départ (C2PA)' })
        .evaluate((dt) => dt.nextElementSibling.textContent);
      // CICA.jpg was placed onto CAICA.jpg in the last step: one zone differs.
      assert.equal(row, '« CAICA.jpg », une zone a changé depuis');
      const figure = await data
        .locator('img[alt="Image de départ (identifiants de contenu)"]')
        .evaluate((img) => [img.naturalWidth > 0, img.parentElement.textContent]);
      assert.deepEqual(figure, [
        true,
        'Image de départ enregistrée dans les identifiants de contenu (C2PA) : « CAICA.jpg ».',
      ]);
      await screenshot(page, `lens-${width}-history-data`);

      assert.equal(await page.locator('#lensBefore').isVisible(), true);
      await page.click('#lensBefore');
      await page.waitForFunction((n) => document.getElementById('lensNote').textContent === n, LENS_NOTES.before);
      const size = await page.evaluate(() => {
        const r = window.__items[0].result.c2paBefore.canvas;
        const v = document.getElementById('lensView');
        return [
          [v.width, v.height],
          [r.width, r.height],
        ];
      });
      assert.deepEqual(size[0], size[1]);
      await screenshot(page, `lens-${width}-before`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
}

test('every picture of a result (steps, starting image) is released when the item is analysed again or removed', async () => {
  const { page, close } = await analysed(1180);
  const urls = () =>
    page.evaluate(() => {
      const r = window.__items[0].result;
      return [r.c2paBefore.url, ...r.c2paSteps.map((s) => s.thumbUrl)];
    });
  const alive = (list) =>
    page.evaluate(
      (l) =>
        Promise.all(
          l.map((u) =>
            fetch(u).then(
              (r) => r.ok,
              () => false,
            ),
          ),
        ),
      list,
    );
  try {
    const first = await urls();
    assert.equal(first.length, 5);
    assert.deepEqual(await alive(first), [true, true, true, true, true]);
    await page.click('#go'); // "Analyser à nouveau"
    await page.waitForFunction(
      () => document.getElementById('stop').hidden && document.querySelector('#panel .verdict'),
      null,
      {
        timeout: 60000,
      },
    );
    const second = await urls();
    assert.deepEqual(await alive(first), [false, false, false, false, false]);
    assert.deepEqual(await alive(second), [true, true, true, true, true]);
    assert.equal(await page.evaluate(() => window.__items[0].result.c2paBefore.canvas.width > 0), true);
    await page.click('#clear');
    assert.deepEqual(await alive(second), [false, false, false, false, false]);
  } finally {
    await close();
  }
});
