// The invisible watermark as a user meets it: the page opened from disk, no
// service keys, real pictures dropped and analysed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, fixture, dropFiles, runEnded } from '../support/browser.mjs';

after(closeBrowser);

const history = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('history') || '[]'));

test('a marked SDXL picture is judged AI-made on its watermark alone, without keys; unmarked and GIF copies are not', async () => {
  const { page, close, errors } = await openPage();
  try {
    const files = [
      await fixture('watermark/sdxl_bgr-f32_1024x1024.png'),
      await fixture('watermark/none_1024x1024_q85.jpg'),
      await fixture('watermark/sdxl_bgr-f32_1024x1024.gif'),
    ];
    await dropFiles(page, files);
    await page.click('#go');
    await runEnded(page);
    const entries = Object.fromEntries((await history(page)).map((e) => [e.name, e]));
    assert.deepEqual(
      [entries['sdxl_bgr-f32_1024x1024.png'].v, entries['sdxl_bgr-f32_1024x1024.png'].gen],
      ['fake', 'Stable Diffusion XL'],
    );
    assert.equal(entries['none_1024x1024_q85.jpg'].gen, '');
    assert.equal(entries['sdxl_bgr-f32_1024x1024.gif'].gen, '');

    await page.locator('#queue .thumb-main').first().click();
    await page.locator('#panel .result').waitFor();
    const panel = await page.locator('#panel').textContent();
    assert.ok(
      panel.includes(
        'Filigrane invisible de Stable Diffusion XL (ou Stable Video Diffusion) trouvé dans les pixels : 48 bits sur 48',
      ),
    );
    for (const i of [1, 2]) {
      await page.locator('#queue .thumb-main').nth(i).click();
      await page.locator('#panel .result').waitFor();
      assert.doesNotMatch(await page.locator('#panel').textContent(), /filigrane invisible de Stable/i, files[i].name);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
