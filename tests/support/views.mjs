// The page's main views as a user reaches them, each a function that brings a freshly
// opened page (from disk, no keys) into that view. Shared by the screenshots and the
// accessibility check.
import { dropFiles, fixture } from './browser.mjs';

const jpg = await fixture('camera/Olympus_C8080WZ.jpg');
const webm = await fixture('video/vp9.webm');
const edited = await fixture('edits/local_paste_dscn0027.jpg'); // its hidden thumbnail: a lens more
const history = await fixture('c2pa/adobe-20220124-CACAICAICICA.jpg'); // four manifests

export const VIEWS = {
  empty: async () => {},
  items: async (page) => {
    await dropFiles(page, [jpg, { ...jpg, name: 'une photo au nom vraiment très long pour voir.jpg' }, webm]);
    await page.waitForFunction(() => document.querySelectorAll('#queue img[src^="data:"]').length === 1);
  },
  settings: async (page) => {
    await page.click('#settingsBtn');
    await page.fill('#apiUser', 'moi');
  },
  link: async (page) => {
    await page.click('#modeLink');
  },
  over: async (page) => {
    await page.evaluate(() =>
      document.getElementById('stage').dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true })),
    );
  },
  result: async (page) => {
    await dropFiles(page, [jpg, webm]);
    await page.click('#go');
    await page.waitForFunction(
      () => document.getElementById('stop').hidden && document.querySelector('#panel > *'),
      null,
      { timeout: 60000 },
    );
    await page.waitForTimeout(1200); // let the meter settle
  },
  batch: async (page) => {
    await dropFiles(page, [jpg, { ...jpg, name: 'deuxième.jpg' }]);
    await page.click('#go');
    await page.waitForFunction(() => !document.getElementById('batch').hidden, null, { timeout: 60000 });
  },
  // The history dialog with a few entries, its clearing question open.
  history: async (page) => {
    const entry = (name, v, p, gen) => ({
      t: Date.UTC(2025, 11, 14, 17, 36),
      name,
      size: 245760,
      kind: 'image',
      v,
      title: v === 'fake' ? 'Très probablement généré ou modifié par IA' : 'Très probablement authentique',
      p,
      conf: 'élevée',
      api: true,
      gen,
    });
    await page.evaluate(
      (list) => localStorage.setItem('history', JSON.stringify(list)),
      [entry('portrait.png', 'fake', 96, 'Midjourney'), entry('IMG_2041.JPG', 'real', 3, '')],
    );
    await page.reload();
    await page.click('#historyBtn');
    await page.click('#histClear');
  },
  lens: async (page) => {
    await dropFiles(page, [edited, jpg]);
    await page.click('#go');
    await page.waitForFunction(
      () => document.getElementById('stop').hidden && document.querySelector('#panel > *'),
      null,
      {
        timeout: 60000,
      },
    );
    await page.locator('#queue .thumb-main').first().click();
    await page.click('#lenses .lens[data-lens="ela"]');
    await page.waitForFunction(() => !document.getElementById('lensView').hidden);
  },
  // The credential history of a file of four manifests and its file data, open.
  credentials: async (page) => {
    await dropFiles(page, [history]);
    await page.click('#go');
    await page.waitForFunction(
      () => document.getElementById('stop').hidden && document.querySelector('#panel .verdict'),
      null,
      {
        timeout: 60000,
      },
    );
    for (const title of ['Historique du fichier (identifiants de contenu)', 'Données lues dans le fichier']) {
      await page.locator('#panel summary', { hasText: title }).click();
    }
    await page.waitForFunction(() => [...document.querySelectorAll('#panel img')].every((i) => i.complete));
  },
};
