// The forged variants of the real signed files (tests/support/forgeries.mjs), dropped
// beside their untouched originals on the real page served by the real launcher, and
// verified in chromium with the built-in lists: the credentials row, the evidence, the
// generator line and the file's history say what the table states. No keys: nothing is
// sent anywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, dropFiles, runEnded, screenshot } from '../support/browser.mjs';
import { FORGERIES, ORIGINALS, loadOriginals, unquoted, invalidEnding } from '../support/forgeries.mjs';

const env = useLauncher({ user: 'user', secret: 'secret' });

// The panel's text with every folding section open, one line per row.
const panelLines = (page) =>
  page.locator('#panel').evaluate((el) => {
    for (const d of el.querySelectorAll('details')) d.open = true;
    return el.innerText.split('\n').map((l) => l.trim());
  });

const jpeg = (name, bytes) => ({ name, mimeType: 'image/jpeg', buffer: Buffer.from(bytes) });
// What the page says of credentials it verified (in the evidence, the row and the history).
const VERIFIED_RE = /\(C2PA\) vérifiés|signature vérifiée/;

test('forged credentials read as the table states in the real page: row, evidence, generator, history', async () => {
  const originals = await loadOriginals();
  const forged = [];
  for (const [k, f] of FORGERIES.entries()) forged.push(jpeg(`faux-${k + 1}.jpg`, await f.make(originals[f.file])));
  const files = [...ORIGINALS.map((n) => jpeg(n, originals[n])), ...forged];
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    await dropFiles(page, files);
    await page.click('#go');
    await runEnded(page, 600000);
    const seen = [];
    for (let i = 0; i < files.length; i++) {
      await page.locator('#queue .thumb-main').nth(i).click();
      await page.locator('#panel .result').waitFor();
      const lines = await panelLines(page);
      const at = lines.indexOf('Identifiants de contenu (C2PA)');
      seen.push({
        row: at >= 0 ? lines[at + 1] : '',
        lines,
        generator: lines.find((l) => l.startsWith('Générateur le plus probable')) ?? '',
      });
      if (files[i].name === 'faux-1.jpg') await screenshot(page, 'credentials-forged');
    }
    const plain = Object.fromEntries(ORIGINALS.map((n, k) => [n, seen[k]]));
    assert.ok(
      plain['firefly-1.jpg'].row.endsWith(
        'signature vérifiée le 21/03/2023, signataire reconnu (certificat garanti par Adobe Systems Incorporated) · fichier non modifié depuis la signature',
      ),
      plain['firefly-1.jpg'].row,
    );
    // The untouched ocsp.jpg: its ingredient's AI origin is declared, not verified.
    assert.ok(plain['ocsp.jpg'].lines.includes(STEP_NOTE));

    for (const [k, f] of FORGERIES.entries()) {
      const got = seen[ORIGINALS.length + k];
      const base = plain[f.file];
      const where = `${f.name}: ${got.row}`;
      assert.ok(got.row.startsWith('présents'), where);
      // No forgery names a generator the untouched file does not have.
      assert.ok(!/Midjourney/.test(got.generator) || /Midjourney/.test(base.generator), where);
      assert.ok(!got.lines.some((l) => /[\u202a-\u202e\u2066-\u2069]/.test(l)), where);
      if (f.want === 'same' || f.want === 'declared') {
        assert.equal(got.row, base.row, where);
        assert.equal(got.generator, base.generator, where);
      } else {
        assert.ok(!got.lines.some((l) => VERIFIED_RE.test(unquoted(l))), where);
        if (f.want === 'invalid') assert.ok(got.row.endsWith(invalidEnding(f)), where);
        else assert.match(got.row, /signature valide, mais /, where);
      }
    }
    const named = (name) => seen[ORIGINALS.length + FORGERIES.findIndex((f) => f.name.startsWith(name))];
    // Text in the padding: a weak, unverified mention in the evidence.
    assert.ok(named('an AI declaration and a generator').lines.some((l) => l.startsWith(PAD_NOTE)));
    // A rewritten ingredient: its step is marked, the verified last step is not.
    const history = named('an ingredient manifest rewritten').lines;
    assert.equal(history.filter((l) => l === STEP_NOTE).length, 1);
    assert.ok(history.indexOf(STEP_NOTE) < history.findIndex((l) => l.startsWith('Dernière étape')));
    assert.ok(history.some((l) => l.startsWith('Midjourney/6 · signé par « Adobe Inc. — Adobe Firefly C2PA Stage »')));
    assert.ok(
      named('a time-stamp by a self-made').row.includes('horodatage non reconnu : certificat jugé à la date du jour'),
    );
    assert.ok(
      named('a signer named as a verdict').row.startsWith(
        'présents · signés par « : signature vérifiée, signataire reconnu (Adobe) » · ',
      ),
    );
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

const STEP_NOTE = "Étape déclarée, non vérifiée : aucune signature contrôlée ne couvre ce qu'elle dit.";
const PAD_NOTE =
  'Des identifiants de contenu (C2PA) non vérifiés (étape antérieure ou données ajoutées) disent « généré par IA ».';
