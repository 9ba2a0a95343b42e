// The lenses over the preview in the real page (markup, style sheet and modules as
// shipped): real photos dropped and analysed without keys, the bar used with the
// mouse and the keyboard, the maps drawn, the clipboard copy, and the pictures of a
// result released when it is replaced. The only addition is a test entry that
// exposes the list and the lens module.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, getBrowser, dropFiles, fixture, screenshot } from '../support/browser.mjs';
import { harnessFile } from '../support/harness.mjs';
import { LENS_NOTES } from '../../page/forensics/lenses.js';

let harness;
let pageUrl;

before(async () => {
  harness = await harnessFile(`
    import { items, setSel } from './page/base/state.js';
    import { renderAll } from './page/app/render.js';
    import * as lenses from './page/forensics/lenses.js';
    window.__lens = { items, setSel, renderAll, lenses };`);
  pageUrl = harness.url;
});
after(async () => {
  await closeBrowser();
  await harness?.remove();
});

const paste = await fixture('edits/local_paste_dscn0027.jpg'); // 640 × 480, a pasted object
const wide = await fixture('edits/crop_16x9_dscn0038.jpg'); // 640 × 360
const webm = await fixture('video/vp9.webm');

async function open(width = 1180, extra = {}) {
  return openPage({ url: pageUrl, viewport: { width, height: 880 }, ...extra });
}

async function analyse(page) {
  await page.click('#go');
  await page.waitForFunction(
    () => document.getElementById('stop').hidden && document.querySelector('#panel .verdict'),
    null,
    {
      timeout: 60000,
    },
  );
}

// What the bar and the view show now.
const bar = (page) =>
  page.evaluate(() => {
    const lenses = [...document.querySelectorAll('#lenses .lens')];
    const view = document.getElementById('lensView');
    const note = document.getElementById('lensNote');
    return {
      hidden: document.getElementById('lenses').hidden,
      shown: lenses.filter((b) => !b.hidden).map((b) => b.textContent),
      on: lenses.filter((b) => b.classList.contains('is-on')).map((b) => b.dataset.lens),
      pressed: lenses.filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.dataset.lens),
      view: view.hidden ? null : [view.width, view.height],
      note: note.hidden ? null : note.textContent,
      pick: !document.getElementById('diffPick').hidden,
    };
  });

// Waits until the lens has drawn (its note replaces "Calcul de la carte…").
async function drawn(page, name) {
  await page.waitForFunction(
    (note) => document.getElementById('lensNote').textContent.startsWith(note),
    LENS_NOTES[name],
    { timeout: 20000 },
  );
  return bar(page);
}

test('the bar follows the selection: three lenses for a picture, the thumbnail after the analysis, comparison with a second picture', async () => {
  const { page, errors, close } = await open();
  try {
    assert.equal((await bar(page)).hidden, true, 'nothing selected');
    await dropFiles(page, [paste]);
    assert.deepEqual((await bar(page)).shown, ['Image', 'Compression', 'Bruit']);
    await analyse(page);
    const after = await bar(page);
    assert.deepEqual(after.shown, ['Image', 'Compression', 'Bruit', 'Vignette']);
    assert.deepEqual(
      [after.on, after.pressed, after.view, after.note, after.pick],
      [['image'], ['image'], null, null, false],
    );

    await dropFiles(page, [wide]); // selected now, the analysed photo can be compared
    assert.deepEqual((await bar(page)).shown, ['Image', 'Compression', 'Bruit', 'Comparer']);
    assert.deepEqual(await page.locator('#diffWith option').allTextContents(), [paste.name]);
    await page.locator('#queue .thumb-main').first().click();
    assert.deepEqual((await bar(page)).shown, ['Image', 'Compression', 'Bruit', 'Vignette', 'Comparer']);
    assert.deepEqual(await page.locator('#diffWith option').allTextContents(), [wide.name]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

for (const width of [1180, 480]) {
  test(`each lens draws its map 1:1 with its note (screenshots at ${width} px)`, async () => {
    const { page, errors, close } = await open(width);
    try {
      await dropFiles(page, [paste]);
      await analyse(page);
      await dropFiles(page, [wide]);
      await page.locator('#queue .thumb-main').first().click();
      const expect = {
        ela: [640, 480],
        noise: [80, 60], // blocks of max(8, round(640 / 160)) pixels
        thumb: [160, 120],
        diff: [640, 480],
      };
      for (const [name, size] of Object.entries(expect)) {
        await page.click(`#lenses .lens[data-lens="${name}"]`);
        const b = await drawn(page, name);
        assert.deepEqual(b.view, size, name);
        assert.deepEqual([b.on, b.pressed, b.pick], [[name], [name], name === 'diff'], name);
        const note =
          name === 'diff'
            ? `${LENS_NOTES.diff} Attention : les deux images n'ont pas les mêmes proportions (recadrage ?) : la comparaison est approximative.`
            : LENS_NOTES[name];
        assert.equal(b.note, note);
        // The view covers the preview.
        const [stage, view] = await Promise.all(['#stage', '#lensView'].map((s) => page.locator(s).boundingBox()));
        assert.deepEqual(view, stage, name);
        await screenshot(page, `lens-${width}-${name}`);
      }
      // The maps are pictures of something: neither blank nor saturated.
      const spread = await page.evaluate(() => {
        const v = document.getElementById('lensView');
        const px = v.getContext('2d').getImageData(0, 0, v.width, v.height).data;
        let lo = 0;
        let hi = 0;
        for (let i = 0; i < px.length; i += 4) px[i] < 64 ? lo++ : px[i] > 192 ? hi++ : 0;
        return [lo, hi].map((n) => n / (px.length / 4));
      });
      assert.ok(spread[0] > 0.05 && spread[1] > 0.001, `difference map greys ${spread}`);
      await page.click('#lenses .lens[data-lens="image"]');
      assert.deepEqual(await bar(page), { ...(await bar(page)), on: ['image'], view: null, note: null, pick: false });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
}

test('keyboard: arrows open the next or previous lens, Home and End the ends, Escape goes back to the picture', async () => {
  const { page, close } = await open();
  try {
    await dropFiles(page, [paste]);
    await analyse(page);
    await page.focus('#lenses .lens[data-lens="image"]');
    const focused = () => page.evaluate(() => document.activeElement.dataset.lens);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual([await focused(), (await drawn(page, 'ela')).on], ['ela', ['ela']]);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual([await focused(), (await drawn(page, 'noise')).on], ['noise', ['noise']]);
    await page.keyboard.press('End');
    assert.deepEqual([await focused(), (await drawn(page, 'thumb')).on], ['thumb', ['thumb']]);
    await page.keyboard.press('ArrowRight'); // wraps round to the picture
    assert.deepEqual([await focused(), (await bar(page)).view], ['image', null]);
    await page.keyboard.press('ArrowLeft');
    await drawn(page, 'thumb');
    await page.keyboard.press('Escape');
    const b = await bar(page);
    assert.deepEqual([await focused(), b.on, b.view, b.note], ['image', ['image'], null, null]);
    // Tab still walks the buttons one by one.
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'ela');
  } finally {
    await close();
  }
});

test('only the latest lens draws: Compression then Bruit at once shows the noise map', async () => {
  const { page, close } = await open();
  try {
    await dropFiles(page, [paste]);
    await page.evaluate(() => {
      window.__notes = [];
      new MutationObserver(() => window.__notes.push(document.getElementById('lensNote').textContent)).observe(
        document.getElementById('lensNote'),
        { childList: true, characterData: true, subtree: true },
      );
    });
    await page.evaluate(() => {
      document.querySelector('#lenses .lens[data-lens="ela"]').click();
      document.querySelector('#lenses .lens[data-lens="noise"]').click();
    });
    const b = await drawn(page, 'noise');
    await page.waitForTimeout(500); // time for the compression map to finish, had it gone on
    assert.deepEqual((await bar(page)).view, [80, 60]);
    assert.deepEqual(b.on, ['noise']);
    assert.ok(!(await page.evaluate(() => window.__notes)).includes(LENS_NOTES.ela));

    // While the next map is computed and painted, the previous one is not shown under its button.
    const hiddenAtOnce = await page.evaluate(() => {
      document.querySelector('#lenses .lens[data-lens="ela"]').click();
      return document.getElementById('lensView').hidden;
    });
    assert.equal(hiddenAtOnce, true);
    assert.ok((await drawn(page, 'ela')).view[0] > 0);
  } finally {
    await close();
  }
});

test('another selection, a video played, or a picture from another site end the lens view', async () => {
  const { page, errors, close } = await open();
  try {
    await dropFiles(page, [paste, webm]);
    await page.click('#lenses .lens[data-lens="noise"]');
    await drawn(page, 'noise');
    await page.locator('#queue .thumb-main').nth(1).click();
    assert.deepEqual((await bar(page)).view, null, 'another item selected');

    await page.waitForFunction(() => document.querySelector('#well > video')?.readyState >= 2);
    await page.click('#lenses .lens[data-lens="ela"]');
    const b = await drawn(page, 'ela');
    assert.ok(b.view[0] > 0);
    assert.equal(await page.evaluate(() => document.querySelector('#well > video').paused), true);
    await page.evaluate(() => document.querySelector('#well > video').play());
    await page.waitForFunction(() => document.getElementById('lensView').hidden);
    assert.deepEqual((await bar(page)).on, ['image']);

    // A picture of another site, shown without its permission to be read.
    await page.route('https://images.example.test/**', (route) =>
      route.fulfill({ status: 200, contentType: 'image/jpeg', body: paste.buffer }),
    );
    await page.evaluate(() => {
      const { items, setSel, renderAll } = window.__lens;
      items.push({
        id: 99,
        kind: 'link',
        view: 'image',
        url: 'https://images.example.test/a.jpg',
        name: 'a.jpg',
        size: 0,
        status: 'pending',
        result: null,
        error: null,
        thumb: null,
      });
      setSel(items.length - 1);
      renderAll();
    });
    await page.waitForFunction(() => document.querySelector('#well > img')?.complete);
    await page.click('#lenses .lens[data-lens="ela"]');
    await page.waitForFunction(() => document.getElementById('lensNote').textContent.startsWith('Impossible'));
    const c = await bar(page);
    assert.deepEqual(
      [c.on, c.view, c.note],
      [['image'], null, "Impossible d'examiner cette image ici : elle vient d'un autre site, qui ne l'autorise pas."],
    );
    // The failed lens leaves one warning naming it, nothing else.
    assert.deepEqual(
      errors.map((e) => e.split(' ').slice(0, 2).join(' ')),
      ['lens ela'],
    );
  } finally {
    await close();
  }
});

// A plain picture of any size, drawn on demand: an SVG image has no pixels until drawn.
const svgItem = (w, h) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="#8ab"/><circle cx="${w / 2}" cy="${h / 2}" r="${h / 3}" fill="#fff"/></svg>`)}`;

test('"Copier l\'image" puts the shown picture on the clipboard as PNG, at most 16 megapixels; lenses work on at most 12', async () => {
  const context = await (await getBrowser()).newContext({ viewport: { width: 1180, height: 880 }, locale: 'fr-FR' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const { page, close } = await openPage({ url: pageUrl, context });
  const clipboardSize = () =>
    page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      const blob = await item.getType('image/png');
      const b = await createImageBitmap(blob);
      return [item.types, b.width, b.height];
    });
  try {
    await dropFiles(page, [paste]);
    await analyse(page);
    await page.locator('#panel summary', { hasText: 'Comment vérifier toi-même' }).click();
    const button = page.locator('#panel .copy-row button');
    await button.click();
    await page.waitForFunction(
      () => document.querySelector('#panel .copy-row button').textContent !== "Copier l'image",
    );
    assert.equal(await button.textContent(), 'Image copiée');
    assert.deepEqual(await clipboardSize(), [['image/png'], 640, 480]);

    // 6000 × 4000 = 24 MP: copied at 4899 × 3266 (16 MP), examined at 4243 × 2828 (12 MP).
    await page.evaluate(
      (url) => {
        const { items, setSel, renderAll } = window.__lens;
        items.push({
          id: 98,
          kind: 'image',
          url,
          name: 'grande.svg',
          size: 0,
          status: 'pending',
          result: null,
          error: null,
          thumb: null,
        });
        setSel(items.length - 1);
        renderAll();
      },
      svgItem(6000, 4000),
    );
    await page.waitForFunction(() => document.querySelector('#well > img')?.complete);
    assert.equal(await page.evaluate(() => window.__lens.lenses.copyShownImage()), true);
    assert.deepEqual(await clipboardSize(), [['image/png'], 4899, 3266]);
    await page.click('#lenses .lens[data-lens="ela"]');
    assert.deepEqual((await drawn(page, 'ela')).view, [4243, 2828]);

    // Without a shown picture: false, never a throw.
    await page.evaluate(() => {
      window.__lens.setSel(-1);
      window.__lens.renderAll();
    });
    assert.equal(await page.evaluate(() => window.__lens.lenses.copyShownImage()), false);
  } finally {
    await close();
    await context.close();
  }
});

test("a result's pictures are released when its item is analysed again or removed", async () => {
  const { page, close } = await open();
  const alive = (url) =>
    page.evaluate(
      (u) =>
        fetch(u).then(
          (r) => r.ok,
          () => false,
        ),
      url,
    );
  try {
    await dropFiles(page, [paste]);
    await analyse(page);
    const first = await page.evaluate(() => window.__lens.items[0].result.exifThumb.url);
    assert.equal(await alive(first), true);
    await analyse(page); // "Analyser à nouveau"
    const second = await page.evaluate(() => window.__lens.items[0].result.exifThumb.url);
    assert.notEqual(second, first);
    assert.deepEqual([await alive(first), await alive(second)], [false, true]);
    await page.click('#clear');
    assert.equal(await alive(second), false);
  } finally {
    await close();
  }
});
