// Content Credentials as the user meets them: real signed files dropped on the built
// page, verified in chromium with the built-in trust list, read in the evidence and the
// file data. Nothing is sent anywhere (no keys).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, fixture, dropFiles, screenshot } from '../support/browser.mjs';
import { axeViolations } from '../support/a11y.mjs';
import { serveDecoder } from '../support/heif-decoder.mjs';

after(closeBrowser);

const FILES = [
  'firefly-1.jpg',
  'amazon-titan-g1.png',
  'C.jpg',
  'adobe-20220124-XCA.jpg',
  'adobe-20220124-E-sig-CA.jpg',
  'trustnxt-icon-signed-v2-bmff-2.heic',
];

// The panel's text with every folding section open, one line per row.
const panelLines = (page) =>
  page.locator('#panel').evaluate((el) => {
    for (const d of el.querySelectorAll('details')) d.open = true;
    return el.innerText.split('\n').map((l) => l.trim());
  });

test('signed files: trusted, untrusted, altered and forged credentials read differently', async () => {
  const { page, close, errors } = await openPage();
  try {
    await serveDecoder(page); // the HEIC among them is decoded as online
    await dropFiles(page, await Promise.all(FILES.map((n) => fixture(`c2pa/${n}`))));
    await page.click('#go');
    await page.waitForFunction(
      () => document.getElementById('stop').hidden && !document.getElementById('go').hidden,
      null,
      { timeout: 120000 },
    );
    const rows = {};
    for (let i = 0; i < FILES.length; i++) {
      await page.locator('#queue .thumb-main').nth(i).click();
      await page.locator('#panel .result').waitFor();
      const lines = await panelLines(page);
      const at = lines.indexOf('Identifiants de contenu (C2PA)');
      rows[FILES[i]] = { row: at >= 0 ? lines[at + 1] : '', text: lines.join('\n') };
      if (i === 0) await screenshot(page, 'credentials-trusted');
      // Every credential outcome, and a HEIC whose list entry shows its kind, stay accessible.
      assert.deepEqual(await axeViolations(page), [], FILES[i]);
    }
    const ending = (name) => rows[name].row.split(' · ').slice(-2).join(' · ');
    assert.equal(
      ending('firefly-1.jpg'),
      'signature vérifiée le 21/03/2023, signataire reconnu (certificat garanti par Adobe Systems Incorporated) · fichier non modifié depuis la signature',
    );
    assert.equal(
      ending('C.jpg'),
      'signature valide, mais signataire absent des listes de confiance · fichier non modifié depuis la signature',
    );
    assert.match(
      rows['adobe-20220124-XCA.jpg'].row,
      / · fichier modifié après la signature \(les identifiants ne correspondent plus au contenu\)$/,
    );
    assert.match(rows['adobe-20220124-E-sig-CA.jpg'].row, / · signature invalide : identifiants falsifiés ou abîmés$/);
    // Its BMFF hash is re-computed and does not match, as the official SDK also finds.
    assert.match(
      rows['trustnxt-icon-signed-v2-bmff-2.heic'].row,
      / · fichier modifié après la signature \(les identifiants ne correspondent plus au contenu\)$/,
    );
    // A verified AI declaration is strong evidence in the file's own words.
    assert.match(
      rows['amazon-titan-g1.png'].text,
      /Identifiants de contenu \(C2PA\) vérifiés, signés par « Amazon Web Services, Inc\. » : le fichier se déclare « généré par IA »\./,
    );
    for (const { text } of Object.values(rows)) assert.doesNotMatch(text, /signature non vérifiée/);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('narrow window: the credential row wraps inside the panel', async () => {
  const { page, close } = await openPage({ viewport: { width: 480, height: 880 } });
  try {
    await dropFiles(page, [await fixture('c2pa/truepic-20230212-camera.jpg')]);
    await page.click('#go');
    await page.locator('#panel .result').waitFor({ timeout: 60000 });
    await page.waitForFunction(() => !document.getElementById('go').hidden, null, { timeout: 60000 });
    const lines = await panelLines(page);
    // Its signer left the EXIF block out of the hash: the longest credential sentence.
    assert.ok(lines.some((l) => /signature valide, mais elle ne couvre pas tout le fichier/.test(l)));
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the window`);
    await screenshot(page, 'credentials-narrow');
  } finally {
    await close();
  }
});
