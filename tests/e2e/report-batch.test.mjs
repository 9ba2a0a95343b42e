// The ways to take results out of the page, in the real page served by the real
// launcher with the stand-in service behind its relay: the summary bar after a
// run over five files, the copied summary and report, and the printed page.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, fixture, dropFiles, screenshot, runEnded } from '../support/browser.mjs';

// Five real photos; the stand-in scores each by its name.
const FILES = [
  ['camera/Olympus_C8080WZ.jpg', 'ia-1.jpg', 0.99],
  ['camera/Canon_40D.jpg', 'vrai-1.jpg', 0.01],
  ['camera/Panasonic_DMC-FZ30.jpg', 'ia-2.jpg', 0.99],
  ['camera/fujifilm-finepix40i.jpg', 'doute.jpg', 0.85],
  ['camera/sony-cybershot.jpg', 'vrai-2.jpg', 0.01],
];
const SCORES = Object.fromEntries(FILES.map(([, name, s]) => [name, s]));

let shared;
after(() => shared?.close());

const env = useLauncher({
  user: 'user',
  secret: 'secret',
  score: (r) => SCORES[r.fields.find((f) => f.name === 'media')?.filename] ?? 0.5,
  generators: { midjourney: 0.7 },
});

const bar = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('batch');
    return b.hidden
      ? null
      : [...b.childNodes].map((n) => (n.dataset?.v ? `${n.dataset.v}:${n.textContent}` : n.textContent));
  });
const selectedName = (page) => page.locator('#queue .thumb.is-selected .thumb-main').getAttribute('title');

// What a copy put on the clipboard, pasted into a fresh text field.
async function pasted(page) {
  await page.evaluate(() => {
    document.getElementById('pasteHere')?.remove();
    const t = document.createElement('textarea');
    t.id = 'pasteHere';
    document.body.append(t);
    t.focus();
  });
  await page.keyboard.press('Control+V');
  const text = await page.locator('#pasteHere').inputValue();
  await page.evaluate(() => document.getElementById('pasteHere').remove());
  return text;
}

// One page for the whole file: five files analysed once with keys.
async function analysedPage() {
  if (shared) return shared.page;
  shared = await openPage({ url: env.app.url });
  const { page, context } = shared;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.app.url });
  await page.click('#settingsBtn');
  await page.fill('#apiUser', 'user');
  await page.fill('#apiSecret', 'secret');
  await page.click('#settingsBtn');
  const files = await Promise.all(FILES.map(([path, name]) => fixture(path, { name })));

  // One analysed item shows no bar; nor does a run in progress.
  await dropFiles(page, files.slice(0, 1));
  await page.click('#go');
  await runEnded(page);
  assert.equal(await bar(page), null, 'one analysed item');
  await dropFiles(page, files.slice(1));
  env.svc.push({ answer: true }, { answer: true, delay: 3000 });
  await page.click('#go');
  await page.waitForFunction(() => document.querySelectorAll('#queue .thumb[data-v]').length >= 2);
  assert.equal(await bar(page), null, 'hidden while the run goes on');
  await runEnded(page);
  return page;
}

test('after a run over five files the bar counts the verdicts and walks each kind', async () => {
  const page = await analysedPage();
  const kinds = await page.locator('#queue .thumb').evaluateAll((t) => t.map((x) => x.dataset.v));
  assert.deepEqual(kinds, ['fake', 'real', 'fake', 'unknown', 'real'], 'the stand-in scores give mixed verdicts');
  assert.deepEqual(await bar(page), [
    '5 analysés :',
    'fake:2 IA',
    'unknown:1 indéterminé',
    'real:2 authentiques',
    'Copier le résumé',
  ]);
  assert.equal(
    await page.locator('#batch .batch-kind').first().getAttribute('title'),
    'Afficher le fichier suivant de cette catégorie',
  );
  assert.equal(await selectedName(page), 'vrai-2.jpg', 'the last analysed file stays selected');
  const fake = page.locator('#batch .batch-kind[data-v="fake"]');
  const walk = [];
  for (let i = 0; i < 3; i++) {
    await fake.click();
    walk.push(await selectedName(page));
  }
  assert.deepEqual(walk, ['ia-1.jpg', 'ia-2.jpg', 'ia-1.jpg']);
  assert.equal(await page.locator('#panel .result-file b').textContent(), 'ia-1.jpg');
  await page.locator('#batch .batch-kind[data-v="real"]').click();
  assert.equal(await selectedName(page), 'vrai-1.jpg');
  await screenshot(page, 'batch-bar-1180');
  await page.setViewportSize({ width: 480, height: 880 });
  await screenshot(page, 'batch-bar-480');
  await page.setViewportSize({ width: 1180, height: 880 });
});

test('"Copier le résumé" and "Copier le rapport" put the texts on the clipboard', async () => {
  const page = await analysedPage();
  await page.locator('#batch .batch-copy').click();
  await page.waitForFunction(() => document.querySelector('#batch .batch-copy').textContent === 'Résumé copié');
  const summary = (await pasted(page)).split('\n');
  assert.match(
    summary[0],
    /^Résumé Quorvane du \d\d\/\d\d\/\d{4} \d\d:\d\d \(estimation automatique, pas une preuve\) :$/,
  );
  const titles = await page
    .locator('#queue .thumb-main')
    .evaluateAll((b) => b.map((x) => x.getAttribute('aria-label')));
  const badges = await page.locator('#queue .thumb-badge').allTextContents();
  assert.deepEqual(
    summary.slice(1),
    titles.map((t, i) => `- ${t} (${badges[i].replace('%', ' %')})`),
  );

  await page.locator('#queue .thumb-main[title="ia-2.jpg"]').click();
  const copy = page.locator('#panel .report-row button', { hasText: 'Copier le rapport' });
  assert.equal(await copy.isVisible(), true);
  await copy.click();
  await page.waitForFunction(() => document.querySelector('#panel .report-row button').textContent === 'Rapport copié');
  const report = await pasted(page);
  const title = await page.locator('#panel .verdict').textContent();
  const score = await page.locator('#panel .score').textContent();
  assert.ok(
    report.startsWith(`Quorvane : rapport d'analyse\n\nFichier : ia-2.jpg (11 Ko)\nVerdict : ${title}\n`),
    report,
  );
  assert.match(
    report,
    new RegExp(`\nScore IA estimé : ${score} %\nFiabilité : \\S+ \\(analyse en ligne utilisée\\)\n`),
  );
  assert.match(report, /\nGénérateur le plus probable : Midjourney \(70 %\)\n/);
  assert.match(report, /\n\nIndices relevés :\n- Plutôt IA : /);
  assert.match(report, /\n\nDonnées lues dans le fichier :\n- Format : JPEG · /);
  assert.match(report, /\n\nAnalysé le \d\d\/\d\d\/\d{4} \d\d:\d\d\.\nEstimation automatique, pas une preuve\.$/);
});

test('the printed page: sections unfolded for the print and folded again, no controls, A4', async () => {
  const page = await analysedPage();
  await page.locator('#queue .thumb-main[title="ia-1.jpg"]').click();
  // The user had unfolded the evidence; the other sections are folded.
  await page.locator('#panel details.more > summary').first().click();
  const openState = () => page.locator('#panel details.more').evaluateAll((d) => d.map((x) => x.open));
  const before = await openState();
  assert.deepEqual(before.slice(0, 2), [true, false]);

  // Printing to PDF runs the page's own print preparation and clean-up.
  const pdf = await page.pdf({ format: 'A4', printBackground: true });
  assert.deepEqual(await openState(), before, 'folded again after printing');
  assert.match(
    await page.locator('#printHead').textContent(),
    /^Rapport Quorvane du \d\d\/\d\d\/\d{4} \d\d:\d\d\. Estimation automatique, pas une preuve\.$/,
  );
  const pages = (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) ?? []).length;
  assert.ok(pages >= 1 && pages <= 3, `${pages} A4 pages for one result`);

  // The print view as the printer gets it: every section open, no control shown.
  await page.evaluate(() => dispatchEvent(new Event('beforeprint')));
  await page.emulateMedia({ media: 'print' });
  await page.setViewportSize({ width: 794, height: 1123 }); // A4 at 96 dpi
  const shown = await page.evaluate(() =>
    [
      '.top-actions',
      '.modes',
      '#queue',
      '#batch',
      '.actions',
      '.report-row',
      '.lenses',
      '#status',
      '.filename',
      '.copy-row button',
    ].filter((s) => [...document.querySelectorAll(s)].some((el) => el.getClientRects().length > 0)),
  );
  assert.deepEqual(shown, [], 'no control on paper');
  assert.deepEqual(
    await openState(),
    before.map(() => true),
  );
  assert.equal(await page.locator('#printHead').isVisible(), true);
  await screenshot(page, 'print-a4');
  await page.evaluate(() => dispatchEvent(new Event('afterprint')));
  assert.deepEqual(await openState(), before);
  await page.emulateMedia({ media: 'screen' });
  await page.setViewportSize({ width: 1180, height: 880 });

  // "Enregistrer en PDF" opens the browser's print dialog: its preparation runs.
  await page.evaluate(() => {
    document.getElementById('printHead').textContent = '';
  });
  await page.locator('#panel .report-row button', { hasText: 'Enregistrer en PDF' }).click({ noWaitAfter: true });
  await page.waitForFunction(() => document.getElementById('printHead').textContent.startsWith('Rapport Quorvane'));
});
