// The page shell in the real browser, opened from disk: adding files by drop, picker
// and paste, their limits and messages, the queue and the selection, the mode switch.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openPage,
  closeBrowser,
  dropFiles,
  dropText,
  pickFiles,
  pasteFiles,
  pasteText,
  fixture,
  textFile,
  statusText,
  errorText,
} from '../support/browser.mjs';

after(closeBrowser);

const OVERFLOW = 'La liste est limitée à 40 fichiers. Analyse ceux-ci, puis vide la liste.';
const UNSUPPORTED =
  "Ce format n'est pas pris en charge. Choisis une image (JPG, PNG, WebP) ou une vidéo (MP4, MOV, WebM).";

const jpg = await fixture('camera/Olympus_C8080WZ.jpg');
const webm = await fixture('video/vp9.webm');
const photo = (name) => ({ ...jpg, name });

const thumbs = (page) => page.locator('#queue .thumb');
const shown = (page) => page.locator('#fname').textContent();

async function withPage(fn, opts) {
  const p = await openPage(opts);
  try {
    await fn(p.page, p);
    assert.deepEqual(p.errors, [], 'no page errors');
  } finally {
    await p.close();
  }
}

test('adding files: limits, skipped files and their messages', async () => {
  const cases = [
    {
      drop: Array.from({ length: 45 }, (_, i) => photo(`p${i + 1}.jpg`)),
      items: 40,
      err: OVERFLOW,
      go: 'Analyser 40 fichiers',
      first: 'p1.jpg',
    },
    { drop: [textFile('notes.txt')], items: 0, err: UNSUPPORTED },
    {
      drop: [photo('a.jpg'), textFile('x.txt'), photo('b.jpg'), textFile('y.md')],
      items: 2,
      err: '2 fichiers ignorés (format non pris en charge).',
      go: 'Analyser 2 fichiers',
      first: 'a.jpg',
    },
    {
      drop: [textFile('x.txt'), photo('a.jpg')],
      items: 1,
      err: '1 fichier ignoré (format non pris en charge).',
      go: 'Analyser le fichier',
      first: 'a.jpg',
    },
    // No MIME type: the extension decides, in any case.
    {
      drop: [
        { ...jpg, name: 'IMG_0001.HEIC', mimeType: '' },
        { ...webm, name: 'clip.mkv', mimeType: '' },
      ],
      items: 2,
      err: null,
      go: 'Analyser 2 fichiers',
      first: 'IMG_0001.HEIC',
    },
  ];
  for (const c of cases) {
    await withPage(async (page) => {
      await dropFiles(page, c.drop);
      const label = c.drop
        .map((f) => f.name)
        .slice(0, 4)
        .join(', ');
      assert.equal(await errorText(page), c.err, label);
      const count = c.items < 2 ? c.items : await thumbs(page).count();
      assert.equal(count, c.items, label);
      if (c.items === 0) {
        assert.equal(
          await page.locator('#stage').getAttribute('aria-label'),
          'Choisir des images ou des vidéos : dépose une image ou une vidéo ou clique pour choisir',
        );
        assert.ok(await page.locator('#go').isHidden());
        return;
      }
      assert.equal(await page.locator('#go').textContent(), c.go, label);
      assert.equal(await shown(page), c.first, 'the first file added is selected');
    });
  }
});

test('a list that is already full refuses the next drop and keeps its selection', async () => {
  await withPage(async (page) => {
    await dropFiles(
      page,
      Array.from({ length: 39 }, (_, i) => photo(`p${i + 1}.jpg`)),
    );
    await dropFiles(page, [photo('last.jpg'), photo('refused.jpg')]);
    assert.equal(await thumbs(page).count(), 40);
    assert.equal(await errorText(page), OVERFLOW);
    assert.equal(await shown(page), 'last.jpg');
    await dropFiles(page, [photo('more.jpg')]);
    assert.equal(await thumbs(page).count(), 40);
    assert.equal(await shown(page), 'last.jpg');
  });
});

test('HEIC named in capitals is shown as an image, MKV as a video', async () => {
  await withPage(async (page) => {
    await dropFiles(page, [
      { ...jpg, name: 'IMG_0001.HEIC', mimeType: '' },
      { ...webm, name: 'clip.mkv', mimeType: '' },
    ]);
    assert.equal(await page.locator('#well > img').getAttribute('alt'), 'Aperçu de IMG_0001.HEIC');
    await thumbs(page).nth(1).locator('.thumb-main').click();
    assert.equal(await page.locator('#well > video').count(), 1);
    assert.equal(await page.locator('#well > img').count(), 0, 'the previous picture is removed');
    // The video's thumbnail is drawn from a frame.
    await page.waitForFunction(() =>
      document.querySelectorAll('#queue .thumb')[1]?.querySelector('img')?.src.startsWith('data:image/jpeg'),
    );
  });
});

test('a video whose frame cannot be read keeps the text fallback; removed items free their files', async () => {
  await withPage(async (page, p) => {
    await dropFiles(page, [
      photo('a.jpg'),
      { name: 'abîmée.mp4', mimeType: 'video/mp4', buffer: Buffer.from('pas une vidéo') },
      webm,
    ]);
    await page.waitForFunction(() =>
      document.querySelectorAll('#queue .thumb')[2]?.querySelector('img')?.src.startsWith('data:image/jpeg'),
    );
    assert.equal(await thumbs(page).nth(1).locator('.thumb-fallback').textContent(), 'Vidéo');
    const urls = await page
      .locator('#queue .thumb img')
      .evaluateAll((els) => els.map((e) => e.src).filter((u) => u.startsWith('blob:')));
    assert.equal(urls.length, 1);
    const readable = (u) =>
      page.evaluate(
        (x) =>
          fetch(x).then(
            () => true,
            () => false,
          ),
        u,
      );
    assert.ok(await readable(urls[0]));
    await page.click('#clear');
    assert.equal(await readable(urls[0]), false, 'object URL revoked');
    p.errors.length = 0; // the refused fetch above logs its own error
  });
});

test('a pasted image without a name is "Fichier collé"; pasted text adds nothing', async () => {
  await withPage(async (page) => {
    await pasteText(page, 'bonjour');
    assert.equal(await page.locator('#stage').getAttribute('class'), 'stage is-empty');
    await pasteFiles(page, [{ ...jpg, name: '' }]);
    assert.equal(await shown(page), 'Fichier collé');
    assert.equal(await page.locator('#fsize').textContent(), '3 Ko');
    assert.equal(await errorText(page), null);
  });
});

test('picker: the empty stage and "Ajouter des fichiers" open it; the same file can be chosen twice', async () => {
  await withPage(async (page) => {
    await pickFiles(page, [photo('a.jpg')]);
    assert.ok(await page.locator('#queue').isHidden(), 'no strip for one item');
    // With a selection the stage is a preview, no longer a button.
    assert.equal(await page.locator('#stage').getAttribute('role'), null);
    await pickFiles(page, [photo('a.jpg')], '#add');
    assert.equal(await thumbs(page).count(), 2, 'the strip shows from the second item');
    assert.equal(await page.locator('#go').textContent(), 'Analyser 2 fichiers');

    await page.click('#clear');
    assert.ok(await page.locator('#queue').isHidden());
    assert.ok(await page.locator('#go').isHidden());
    assert.equal(await page.locator('#well > img').count(), 0);
    // Keyboard: Enter on the empty stage opens the picker too.
    await page.focus('#stage');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Enter')]);
    await chooser.setFiles([webm]);
    assert.equal(await shown(page), 'vp9.webm');
  });
});

test('removing an item keeps the right selection', async () => {
  const cases = [
    // [item to select, item to remove, name selected after]
    ['d.jpg', 'd.jpg', 'c.jpg'], // the selected last item: the new last one
    ['c.jpg', 'a.jpg', 'c.jpg'], // an item before the selection: the same item
    ['b.jpg', 'b.jpg', 'c.jpg'], // the selected middle item: the one that took its place
    ['b.jpg', 'd.jpg', 'b.jpg'], // an item after the selection: unchanged
  ];
  for (const [pick, remove, want] of cases) {
    await withPage(async (page) => {
      await dropFiles(page, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg'].map(photo));
      await page.click(`#queue .thumb-main[aria-label="${pick}"]`);
      await page.click(`#queue .thumb-x[aria-label="Retirer ${remove}"]`);
      assert.equal(await shown(page), want, `select ${pick}, remove ${remove}`);
      assert.equal(await page.locator('#queue .thumb.is-selected .thumb-main').getAttribute('aria-label'), want);
      assert.equal(await page.locator('#queue .thumb-main[aria-pressed="true"]').count(), 1);
    });
  }
  await withPage(async (page) => {
    await dropFiles(page, [photo('a.jpg'), photo('b.jpg')]);
    await page.click('#queue .thumb-x[aria-label="Retirer a.jpg"]');
    assert.ok(await page.locator('#queue').isHidden());
    assert.equal(await shown(page), 'b.jpg');
  });
});

test('mode switch: link mode shows the link form and its help; dropped plain text adds nothing', async () => {
  await withPage(async (page) => {
    await page.click('#modeLink');
    const state = () =>
      page.evaluate(() => ({
        link: !document.getElementById('linkbox').hidden,
        stage: !document.getElementById('stage').hidden,
        sites: !document.getElementById('linkSites').hidden,
        howLink: !document.getElementById('howLink').hidden,
        howFile: !document.getElementById('howFile').hidden,
        fileOn: document.getElementById('modeFile').getAttribute('aria-selected'),
        linkOn: document.getElementById('modeLink').getAttribute('aria-selected'),
        focus: document.activeElement?.id,
      }));
    assert.deepEqual(await state(), {
      link: true,
      stage: false,
      sites: true,
      howLink: true,
      howFile: false,
      fileOn: 'false',
      linkOn: 'true',
      focus: 'linkInput',
    });
    await page.click('#modeFile');
    const back = await state();
    assert.deepEqual(
      { ...back, focus: undefined },
      {
        link: false,
        stage: true,
        sites: false,
        howLink: false,
        howFile: true,
        fileOn: 'true',
        linkOn: 'false',
        focus: undefined,
      },
    );

    await dropText(page, { 'text/plain': 'bonjour, pas un lien' });
    assert.equal(await page.locator('#stage').getAttribute('class'), 'stage is-empty', 'no "over" left behind');
    assert.equal(await errorText(page), null);
    assert.equal(await statusText(page), '');
  });
});
