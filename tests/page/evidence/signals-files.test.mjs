// Real files through the metadata scan and the signals, as the pipeline runs them: the
// signals must be those listed for each file in its folder's expected.json.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { File } from 'node:buffer';
import { deflateSync } from 'node:zlib';
import { scanMeta } from '../../../page/evidence/scan.js';
import { metaSignals, metaTools, nameSignals } from '../../../page/evidence/signals.js';
import { pngChunk } from '../../../page/style/icon.mjs';

const FIXTURES = new URL('../../fixtures/', import.meta.url);
const FOLDERS = ['png', 'xmp', 'camera', 'webp', 'heic', 'video'];
const VIDEO = /\.(mp4|mov|webm)$/i;
const TYPES = {
  jpg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  heic: 'image/heic',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  webm: 'video/webm',
};

const brief = (s) =>
  [s.key, s.w, s.strong && 'strong', s.cam && 'cam'].filter((x) => x !== false && x !== undefined).join(' ');

async function signalsOf(name, bytes) {
  const ext = name.split('.').pop().toLowerCase();
  const file = new File([bytes], name, { type: TYPES[ext] || '' });
  return metaSignals(await scanMeta(file, VIDEO.test(name)));
}

for (const folder of FOLDERS) {
  test(`signals of the ${folder} fixtures`, async () => {
    const dir = new URL(`${folder}/`, FIXTURES);
    const expected = JSON.parse(readFileSync(new URL('expected.json', dir), 'utf8')).files;
    const names = readdirSync(dir).filter((n) => expected[n]?.signals);
    assert.ok(names.length > 0);
    for (const name of names) {
      const got = await signalsOf(name, readFileSync(new URL(name, dir)));
      assert.deepEqual(got.map(brief), expected[name].signals.map(brief), `${folder}/${name}`);
    }
  });
}

test('what the user reads for a few real files', async () => {
  const read = async (path) => signalsOf(path.split('/').pop(), readFileSync(new URL(path, FIXTURES)));
  const trained = await read('xmp/xmp_dst_trained.jpg');
  assert.equal(trained[0].t, "Le fichier se déclare lui-même « généré par IA » (norme IPTC), d'après son XMP.");
  const firefly = await read('xmp/exif_software_firefly.jpg');
  assert.equal(firefly[0].t, "Outil de génération d'images indiqué dans le fichier : Adobe Firefly (EXIF).");
  assert.deepEqual(metaTools(firefly), ['Adobe Firefly']);
  const camera = await read('camera/Canon_40D.jpg');
  assert.ok(
    camera[0].t.startsWith(
      "Données d'appareil photo (Canon EOS 40D, réglages, date de prise de vue), mais sans la note technique",
    ),
    camera[0].t,
  );
});

// A PNG as Automatic1111 writes it: the settings in an uncompressed "parameters" text,
// which the raw byte scan also sees ("textparameters").
function settingsPng(keyword, text) {
  const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0]);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk('IHDR', ihdr),
    pngChunk('tEXt', Buffer.from(`${keyword}\0${text}`, 'latin1')),
    pngChunk('IDAT', deflateSync(Buffer.from([0, 0]))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

test('a PNG with generation settings gives one strong signal, whatever its name', async () => {
  const text =
    'a lighthouse at dusk\nNegative prompt: blurry\nSteps: 25, Sampler: DPM++ 2M Karras, CFG scale: 7, Seed: 1234';
  const got = await signalsOf('00012-1234567890.png', settingsPng('parameters', text));
  assert.deepEqual(got.map(brief), ['tool:Stable Diffusion (paramètres de génération) 4 strong']);
  assert.equal(
    got[0].t,
    "Réglages de génération d'images trouvés dans le fichier : Stable Diffusion (paramètres de génération).",
  );
  assert.deepEqual(nameSignals('00012-1234567890.png').map(brief), ['name:Stable Diffusion (Automatic1111) 1.2']);
  assert.deepEqual(metaTools(got), ['Stable Diffusion']);
});
