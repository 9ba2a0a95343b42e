// Full-page screenshots of the page as a user sees it, in the app window's size
// (1180 × 880) and a narrow 480 px window, saved under tests/screenshots/. Each view
// must fit its width: nothing may stick out sideways.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, dropFiles, fixture, screenshot } from '../support/browser.mjs';

after(closeBrowser);

const jpg = await fixture('camera/Olympus_C8080WZ.jpg');
const webm = await fixture('video/vp9.webm');

const VIEWS = {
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
};

for (const [width, height] of [
  [1180, 880],
  [480, 880],
]) {
  test(`screenshots at ${width} px: empty, with items, settings open, link mode, a drag over, a result`, async () => {
    for (const [name, prepare] of Object.entries(VIEWS)) {
      const { page, errors, close } = await openPage({ viewport: { width, height } });
      try {
        await prepare(page);
        await screenshot(page, `shell-${width}-${name}`);
        const overflow = await page.evaluate(
          () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
        );
        assert.equal(overflow, 0, `${name} at ${width} px sticks out by ${overflow} px`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    }
  });
}
