// The forged bindings of tests/page/credentials/binding-forgeries.mjs dropped on the built
// page (the one past 48 MiB picked from the disk), verified in chromium with the built-in
// trust list: the credentials row says what went wrong, and nothing in the panel calls
// them verified or the file unchanged.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, closeBrowser, dropFiles, pickFiles } from '../support/browser.mjs';
import { FORGERIES } from '../page/credentials/binding-forgeries.mjs';
import { makeChain, signedJpeg } from '../support/c2pa-build.mjs';
import { serveDecoder } from '../support/heif-decoder.mjs';

after(closeBrowser);

const folder = new URL('../fixtures/c2pa/', import.meta.url);
const ALTERED = 'fichier modifié après la signature (les identifiants ne correspondent plus au contenu)';
const WIDE =
  'signature valide, mais elle ne couvre pas tout le fichier (des octets hors des identifiants sont exclus) : contenu non garanti';

const panelLines = (page) =>
  page.locator('#panel').evaluate((el) => {
    for (const d of el.querySelectorAll('details')) d.open = true;
    return el.innerText.split('\n').map((l) => l.trim());
  });

test('forged bindings in the real page: altered or not covered, never verified nor unchanged', async () => {
  const own = await makeChain();
  const ctx = {
    real: async (name) => new Uint8Array(await readFile(new URL(name, folder))),
    selfMade: async (opts) => ({
      bytes: await signedJpeg({ signer: { key: own.leafKey, chain: own.chain }, ...opts }),
    }),
  };
  const made = [];
  for (const f of FORGERIES) made.push({ f, ...(await f.make(ctx)) });
  const dir = await mkdtemp(join(tmpdir(), 'quorvane-forged-'));
  const { page, close, errors } = await openPage();
  try {
    await serveDecoder(page); // the HEIC among them is decoded as online
    const small = made.filter((m) => !m.f.big);
    await dropFiles(
      page,
      small.map((m, i) => ({ name: m.name ?? `faux-${i}.jpg`, mimeType: m.video ? 'video/mp4' : '', buffer: m.bytes })),
    );
    // The big one is picked from the disk, as a user would.
    const big = made.find((m) => m.f.big);
    const bigPath = join(dir, 'grand.jpg');
    await writeFile(bigPath, Buffer.concat(big.parts));
    await pickFiles(page, [bigPath], null);
    const all = [...small, big];
    await page.click('#go');
    await page.waitForFunction(
      () => document.getElementById('stop').hidden && !document.getElementById('go').hidden,
      null,
      { timeout: 240000 },
    );
    for (let i = 0; i < all.length; i++) {
      await page.locator('#queue .thumb-main').nth(i).click();
      await page.locator('#panel .result').waitFor();
      const lines = await panelLines(page);
      const at = lines.indexOf('Identifiants de contenu (C2PA)');
      const row = at >= 0 ? lines[at + 1] : '';
      const name = all[i].f.name;
      assert.ok(row.endsWith(all[i].f.want.bindWhy === 'exclusions' ? WIDE : ALTERED), `${name}: ${row}`);
      const text = lines.join('\n');
      assert.doesNotMatch(text, /non modifié depuis la signature|signature vérifiée|C2PA\) vérifiés/, name);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await rm(dir, { recursive: true, force: true });
  }
});
