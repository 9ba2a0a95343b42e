// The ways a link gets in (the link form, a paste anywhere, a drop) and the ways
// it is refused, in the page opened from disk. Every request that would leave the
// computer is recorded and refused, so a refused address is seen to fetch nothing.
// Also the name-based source hints, which the pipeline now asks for every file.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openPage,
  closeBrowser,
  fixture,
  dropFiles,
  dropText,
  pasteText,
  errorText,
  runEnded,
} from '../support/browser.mjs';

after(closeBrowser);

const NOT_A_LINK = "Ce n'est pas un lien valide. Copie l'adresse complète de la vidéo (elle commence par https://).";
const TIKTOK =
  "TikTok ne laisse pas les applications récupérer ses vidéos ni leurs images. Dans TikTok, touche « Partager », puis « Enregistrer la vidéo », et dépose le fichier dans « Un fichier ». Regarde aussi si TikTok affiche l'étiquette « Généré par IA » sous la vidéo.";
const closed = (name) =>
  `${name} ne laisse pas les applications récupérer ses vidéos. Enregistre la vidéo, puis dépose le fichier dans « Un fichier ».`;
const bad = (name) =>
  `Ce lien ${name} ne mène pas à une vidéo précise. Ouvre la vidéo, puis copie l'adresse affichée (ou utilise « Partager », puis « Copier le lien »).`;
const ID = 'dQw4w9WgXcQ';

async function withPage(fn) {
  const opened = await openPage();
  const outside = [];
  await opened.context.route(
    (u) => u.protocol === 'http:' || u.protocol === 'https:',
    (route) => {
      outside.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  try {
    await fn({ ...opened, outside });
  } finally {
    await opened.close();
  }
}

const itemCount = (page) =>
  page.evaluate(() => {
    const q = document.querySelectorAll('#queue .thumb').length;
    return q || (document.getElementById('fname').textContent ? 1 : 0);
  });

async function submit(page, text) {
  await page.click('#modeLink');
  await page.fill('#linkInput', text);
  await page.click('#linkGo');
}

test('the link form refuses what it cannot analyse, each time with its reason, and fetches nothing', async () => {
  await withPage(async ({ page, outside, errors }) => {
    const cases = [
      ['https://example.org/' + 'a'.repeat(100 * 1024), NOT_A_LINK],
      ['javascript:alert(document.cookie)', NOT_A_LINK],
      ['data:video/mp4;base64,AAAAGGZ0eXBtcDQy', NOT_A_LINK],
      ['file:///C:/Users/moi/Videos/clip.mp4', NOT_A_LINK],
      ['https://moi:motdepasse@example.org/clip.mp4', NOT_A_LINK],
      [`https://www.youtube.com@evil.example/watch?v=${ID}`, NOT_A_LINK],
      ['ftp://example.org/clip.mp4', NOT_A_LINK],
      ['pas un lien', NOT_A_LINK],
      ['', NOT_A_LINK],
      ['https://vm.tiktok.com/ZMabc/', TIKTOK],
      ['https://www.instagram.com/reel/Cabc/', closed('Instagram')],
      ['https://x.com/u/status/1', closed('X (Twitter)')],
      ['https://www.youtube.com/playlist?list=PL1', bad('YouTube')],
      ['https://vimeo.com/1234', bad('Vimeo')],
    ];
    for (const [text, why] of cases) {
      await submit(page, text);
      assert.equal(await errorText(page), why, text.slice(0, 60));
      assert.equal(await itemCount(page), 0, text.slice(0, 60));
      assert.equal(await page.inputValue('#linkInput'), text, 'the field keeps the text to correct');
    }
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
  });
});

test('a link is queued, selected and analysed at once; the field empties and the error line clears', async () => {
  await withPage(async ({ page }) => {
    await submit(page, 'pas un lien');
    await submit(page, `youtu.be/${ID}`);
    assert.equal(await errorText(page), null);
    await runEnded(page);
    assert.equal(await page.inputValue('#linkInput'), '');
    assert.equal(await page.locator('#fname').textContent(), 'Vidéo YouTube');
    assert.equal(await page.locator('#fsize').textContent(), 'YouTube');
    // Offline: no title, no images, but a result with the YouTube note.
    assert.ok(await page.locator('#panel .verdict').count());
    const [entry] = JSON.parse(await page.evaluate(() => localStorage.getItem('history')));
    assert.deepEqual([entry.kind, entry.link], ['link', `https://youtu.be/${ID}`]);
  });
});

test('paste: a whole address outside a field becomes a link; in a field, without scheme or with other words it stays text', async () => {
  await withPage(async ({ page }) => {
    const prevented = (text) =>
      page.evaluate((t) => {
        const dt = new DataTransfer();
        dt.setData('text/plain', t);
        const e = new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt });
        (document.activeElement || document.body).dispatchEvent(e);
        return e.defaultPrevented;
      }, text);
    await page.click('#settingsBtn');
    await page.focus('#apiUser');
    assert.equal(await prevented(`https://youtu.be/${ID}`), false, 'in a field');
    await page.click('#settingsBtn');
    await page.evaluate(() => document.activeElement.blur());
    assert.equal(await prevented(`youtu.be/${ID}`), false, 'without scheme');
    assert.equal(await prevented(`regarde https://youtu.be/${ID}`), false, 'with other words');
    assert.equal(await itemCount(page), 0);
    assert.equal(await page.locator('#modeFile').getAttribute('aria-selected'), 'true');

    // A closed site's address is a link: taken, and refused with its reason.
    assert.equal(await prevented('https://vm.tiktok.com/ZMabc/'), true);
    assert.equal(await errorText(page), TIKTOK);
    assert.equal(await itemCount(page), 0);
    await page.click('#modeFile');
    assert.equal(await page.locator('#modeFile').getAttribute('aria-selected'), 'true');

    assert.equal(await prevented(`  https://www.youtube.com/shorts/${ID}\n`), true);
    await runEnded(page);
    assert.equal(await page.locator('#modeLink').getAttribute('aria-selected'), 'true', 'switched to link mode');
    assert.equal(await page.locator('#fname').textContent(), 'Short YouTube');
    assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'linkInput', 'the focus stays');
  });
});

test('drop: the first address of a dropped list is taken, else of the plain text; plain words are not', async () => {
  await withPage(async ({ page }) => {
    await dropText(page, { 'text/plain': 'bonjour' });
    assert.equal(await itemCount(page), 0);
    await dropText(page, {
      'text/uri-list': `# from the address bar\r\n\r\n https://vimeo.com/123456789 \r\nhttps://x.com/`,
    });
    await runEnded(page);
    assert.equal(await page.locator('#modeLink').getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('#fname').textContent(), 'Vidéo Vimeo');

    // An address list of comments only: the plain text is read instead.
    await dropText(page, { 'text/uri-list': '# nothing here', 'text/plain': `https://youtu.be/${ID}` });
    await runEnded(page);
    assert.equal(await itemCount(page), 2);
  });
});

test('a 41st item is refused even for a valid link; nothing is added while an analysis runs', async () => {
  await withPage(async ({ page, outside }) => {
    const photo = await fixture('camera/Olympus_C8080WZ.jpg');
    await dropFiles(
      page,
      Array.from({ length: 40 }, (_, i) => ({ ...photo, name: `p${i}.jpg` })),
    );
    assert.equal(await itemCount(page), 40);
    await submit(page, `https://youtu.be/${ID}`);
    assert.equal(await errorText(page), "La liste est limitée à 40 éléments. Vide-la avant d'ajouter un lien.");
    assert.equal(await itemCount(page), 40);
    assert.deepEqual(outside, []);

    await page.click('#clear');
    // A download that never answers keeps the run busy.
    await page.context().route('https://slow.example/**', () => {});
    await submit(page, 'https://slow.example/clip.mp4');
    await page.waitForFunction(() => !document.getElementById('stop').hidden);
    await pasteText(page, `https://youtu.be/${ID}`);
    assert.equal(await itemCount(page), 1);
    assert.equal(await errorText(page), null);
    assert.ok(await page.locator('#linkGo').isDisabled());
    await page.click('#stop');
    await runEnded(page);
  });
});

test('the pipeline reads where a file came from in its name and size, for every file', async () => {
  await withPage(async ({ page }) => {
    const shown = async () => {
      await page.click('#go');
      await runEnded(page);
      return page.evaluate(() => {
        const dts = [...document.querySelectorAll('#panel .kv dt')].map((e) => e.textContent);
        const dds = [...document.querySelectorAll('#panel .kv dd')].map((e) => e.textContent);
        const rows = Object.fromEntries(dts.map((k, i) => [k, dds[i]]));
        const limits = [...document.querySelectorAll('#panel .limits li')].map((e) => e.textContent);
        return { origin: rows['Provenance probable'] ?? null, limits };
      });
    };
    await dropFiles(page, [await fixture('png/ztxt_70_chunks.png', { name: 'Screenshot 2024-05-01.png' })]);
    let got = await shown();
    assert.equal(got.origin, "capture d'écran");
    assert.ok(
      got.limits.includes(
        "D'après son nom, ce fichier est une capture d'écran : les données et la signature d'origine sont perdues, et l'écran ajoute ses propres défauts. Le résultat est moins fiable : si possible, analyse le fichier d'origine.",
      ),
      JSON.stringify(got.limits),
    );
    await page.click('#clear');
    await dropFiles(page, [await fixture('png/screen_1170x2532_plain.png', { name: 'dessin.png' })]);
    got = await shown();
    assert.equal(got.origin, "peut-être une capture d'écran");
    assert.ok(
      got.limits.includes(
        "Image PNG aux dimensions d'un écran courant (1170×2532), sans données d'appareil photo : c'est peut-être une capture d'écran, qui efface les traces d'origine.",
      ),
      JSON.stringify(got.limits),
    );
  });
});
