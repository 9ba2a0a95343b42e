// Full-page screenshots of the page as a user sees it, in the app window's size
// (1180 × 880) and a narrow 480 px window, saved under tests/screenshots/. Each view
// must fit its width: nothing may stick out sideways.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, screenshot } from '../support/browser.mjs';
import { VIEWS } from '../support/views.mjs';

after(closeBrowser);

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
