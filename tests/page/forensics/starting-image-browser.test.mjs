// The starting image of the Content Credentials and the zone crop, in chromium: the
// ingredient thumbnails of real multi-manifest files decoded by the browser and
// compared with the files' own pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { closeBrowser } from '../../support/browser.mjs';
import { modulePage } from '../../support/harness.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');
let page;

before(async () => {
  page = await modulePage(`
    import { c2paBefore } from './page/forensics/starting-image.js';
    import { zoneBlob } from './page/forensics/zone.js';
    import { readProvenance, inflateZlib } from './page/evidence/containers.js';
    import { analyzeC2pa } from './page/credentials/manifest.js';
    window.h = { c2paBefore, zoneBlob, readProvenance, inflateZlib, analyzeC2pa };`);
});
after(async () => {
  await page?.close();
  await closeBrowser();
});

// c2paBefore as the pipeline calls it: the file's provenance record and its decoded
// picture; edit(summary) may change the summary first (a function's source text), and
// size replaces the picture by a blank one of that size.
async function before_(name, { edit = null, size = null } = {}) {
  await page.setInputFiles('#f', join(fixtures, 'c2pa', name));
  return page.evaluate(
    async ({ edit, size }) => {
      const file = document.getElementById('f').files[0];
      const prov = await window.h.readProvenance(new Uint8Array(await file.arrayBuffer()), window.h.inflateZlib, {
        analyzeC2pa: window.h.analyzeC2pa,
      });
      if (edit) new Function('s', edit)(prov.c2pa);
      const image = size ? new OffscreenCanvas(...size) : await createImageBitmap(file);
      const r = await window.h.c2paBefore(prov, image);
      if (!r) return null;
      const png = await (await fetch(r.thumb.url)).blob();
      return {
        title: r.title,
        changed: r.changed,
        zone: r.zone,
        label: r.label,
        signal: r.signal,
        canvas: [r.thumb.canvas.width, r.thumb.canvas.height],
        png: png.type,
      };
    },
    { edit, size },
  );
}

test("the starting image of the last manifest, its parent ingredient's title, compared with the picture", async () => {
  const caca = await before_('CACA.jpg');
  assert.equal(caca.title, 'CA.jpg');
  assert.equal(caca.png, 'image/png');
  assert.ok(['same', 'edited', 'other'].includes(caca.changed), caca.changed);
  const remark = {
    same: " : rien de visible n'a changé depuis",
    edited: ' : une zone a changé depuis',
    other: " : elle est très différente de l'image actuelle",
  }[caca.changed];
  assert.equal(caca.label, `« CA.jpg »${remark.replace(' : ', ', ')}`);
  assert.deepEqual(caca.signal, {
    key: 'c2pa-before',
    g: 'note',
    w: 0,
    t: `Les identifiants de contenu (C2PA) contiennent l'image de départ (« CA.jpg »)${remark}. Regarde-la avec la loupe « Avant ».`,
  });
  assert.equal(caca.zone === null, caca.changed !== 'edited');

  // Four manifests: the last one's first ingredient thumbnail (of CAICA.jpg, its parent).
  const four = await before_('adobe-20220124-CACAICAICICA.jpg');
  assert.equal(four.title, 'CAICA.jpg');
  // Without a parent, the first ingredient of that manifest names it.
  const noParent = await before_('adobe-20220124-CACAICAICICA.jpg', {
    edit: 's.ingredients.forEach((g) => { g.rel = "componentOf"; });',
  });
  assert.equal(noParent.title, 'CAICA.jpg');
  const second = await before_('adobe-20220124-CACAICAICICA.jpg', {
    edit: 's.ingredients = s.ingredients.filter((g) => g.man !== 4 || g.title === "CICA.jpg");',
  });
  assert.equal(second.title, 'CICA.jpg');
});

test("an earlier manifest's ingredient thumbnail when the last has none; none at all gives nothing", async () => {
  const earlier = await before_('adobe-20220124-CACAICAICICA.jpg', {
    edit: 's.thumbs = s.thumbs.filter((t) => !(t.kind === "ingredient" && t.man === 4)); s.ingredients = s.ingredients.filter((g) => g.man !== 4);',
  });
  assert.equal(earlier.title, 'A.jpg', 'manifest 1: its parent A.jpg');
  assert.equal(await before_('C.jpg'), null, 'a claim thumbnail only');
  assert.equal(await before_('ocsp.jpg'), null);
  assert.equal(await before_('no_manifest.jpg'), null);
});

test('proportions more than 6 % away: shown, not compared; untitled reads "présente"', async () => {
  const wide = await before_('CACA.jpg', { size: [1600, 900], edit: 's.ingredients = [];' });
  assert.deepEqual(
    { title: wide.title, changed: wide.changed, zone: wide.zone, label: wide.label, t: wide.signal.t },
    {
      title: '',
      changed: null,
      zone: null,
      label: 'présente',
      t: "Les identifiants de contenu (C2PA) contiennent l'image de départ. Regarde-la avec la loupe « Avant ».",
    },
  );
});

test('bad input: a thumbnail of another format or corrupt, a zero-size picture: no throw, nothing', async () => {
  const corrupt = 'for (const t of s.thumbs) { t.bytes = t.bytes.slice(0, 300); t.bytes.fill(7, 20); }';
  assert.equal(await before_('CACA.jpg', { edit: corrupt }), null);
  const heif =
    'for (const t of s.thumbs) { t.mime = "image/heic"; t.bytes = new Uint8Array([0,0,0,24,102,116,121,112,104,101,105,99,0,0,0,0,109,105,102,49,104,101,105,99]); }';
  assert.equal(await before_('CACA.jpg', { edit: heif }), null);
  assert.equal(await before_('CACA.jpg', { edit: 'for (const t of s.thumbs) t.bytes = new Uint8Array(0);' }), null);
  assert.equal(await before_('CACA.jpg', { size: [0, 10] }), null);
  // A thumbnail without a media type is read as JPEG.
  assert.ok(await before_('CACA.jpg', { edit: 'for (const t of s.thumbs) t.mime = "";' }));
});

test('zoneBlob: the square around the zone as JPEG, never enlarged, at most 1536 pixels wide', async () => {
  const sizes = await page.evaluate(async () => {
    const img = new OffscreenCanvas(4000, 3000);
    img.getContext('2d').fillRect(0, 0, 10, 10);
    const out = [];
    for (const [w, h] of [
      [10, 10],
      [800, 600],
    ]) {
      const blob = await window.h.zoneBlob(img, { x: 1600 / 4000, y: 1200 / 3000, w: w / 4000, h: h / 3000 });
      const b = await createImageBitmap(blob);
      out.push([blob.type, b.width, b.height]);
    }
    return out;
  });
  assert.deepEqual(sizes, [
    ['image/jpeg', 1050, 1050],
    ['image/jpeg', 1536, 1536],
  ]);
});
