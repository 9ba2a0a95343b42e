import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { File } from 'node:buffer'; // a global only from Node 20
import { scanMeta, scanText } from '../../../page/evidence/scan.js';
import { MARKERS, EDIT_MARKERS, MOBILE_VIDEO_KEYS, AI_APPS } from '../../../page/evidence/vocabulary.js';
import { pngChunk } from '../../../page/style/icon.mjs';

const fixtures = new URL('../../fixtures/', import.meta.url);
const MiB = 1048576;

const NONE = { core: [], weak: [], composite: false, edits: [], c2pa: false, mobileVideo: false, apps: [] };

test('scanText: marker summary of a lower-cased scan text', () => {
  const SD = 'Stable Diffusion (paramètres de génération)';
  const cases = [
    ['nothing', 'jfif exif canon eos', {}],
    [
      'IPTC declaration is core',
      'digitalsourcetype/trainedalgorithmicmedia',
      { core: ['média généré par IA (norme IPTC)'] },
    ],
    [
      'composite is not the AI declaration',
      'digitalsourcetype/compositewithtrainedalgorithmicmedia',
      { composite: true },
    ],
    [
      'composite and a plain declaration',
      'compositewithtrainedalgorithmicmedia trainedalgorithmicmedia',
      { composite: true, core: ['média généré par IA (norme IPTC)'] },
    ],
    ['core in table order, labels once', 'invokeai_graph textparameters sd-metadata', { core: [SD, 'InvokeAI'] }],
    [
      'raw pattern adds its label after the markers',
      'steps: 20, sampler: euler "class_type": "ksampler"',
      { core: [SD, 'ComfyUI'] },
    ],
    ['raw pattern label not repeated', 'textparameters steps: 20, sampler: euler', { core: [SD] }],
    [
      'weak labels minus core ones',
      'textworkflow comfyui midjourney firefly openai',
      { core: ['ComfyUI'], weak: ['Midjourney', 'Adobe Firefly', 'OpenAI'] },
    ],
    ['weak label once for two spellings', 'dall-e dallâ·e', { weak: ['DALL·E'] }],
    [
      'edit marker',
      'modified with clean up',
      { edits: ["l'outil « Clean Up » d'Apple Photos (suppression d'objets par IA)"] },
    ],
    ['c2pa and mobile keys', 'c2pa.actions com.apple.quicktime.make', { c2pa: true, mobileVideo: true }],
    [
      'apps with their core flag',
      'remini picsart realesrgan',
      {
        apps: [
          { label: 'Remini', core: true },
          { label: 'Real-ESRGAN', core: true },
          { label: 'Picsart', core: false },
        ],
      },
    ],
    ['app needs a word boundary', 'premini fotorama', {}],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(scanText(text), { ...NONE, ...want }, what);
});

test('scanText finds every vocabulary entry on its own, surrounded by binary noise', () => {
  const noise = '\u00ff\u0000jfif\u0089';
  const found = (text) => scanText(noise + text + noise);
  for (const m of MARKERS) assert.ok([...found(m.text).core, ...found(m.text).weak].includes(m.label), m.text);
  for (const m of EDIT_MARKERS) assert.deepEqual(found(m.text).edits, [m.label], m.text);
  for (const k of MOBILE_VIDEO_KEYS) assert.equal(found(k).mobileVideo, true, k);
  assert.equal(found('c2pa').c2pa, true);
  for (const app of AI_APPS) {
    const name = app.label.toLowerCase();
    if (app.re.test(name))
      assert.ok(
        found(name).apps.some((a) => a.label === app.label),
        name,
      );
  }
});

const fileOf = async (path, type = '') => {
  const b = await readFile(new URL(path, fixtures));
  return new File([b], path.split('/').pop(), { type });
};

test('scanMeta on real files: marker summary, provenance format and isJpeg as expected', async () => {
  const files = {
    camera: ['Canon_40D.jpg', 'sony-cybershot.jpg'],
    png: ['itxt_xmp_trained.png', 'itxt_xmp_compressed_composite.png', 'ztxt_parameters.png', 'exif_chunk_camera.png'],
    xmp: ['xmp_dst_composite.jpg', 'com_comment_tool.jpg', 'xmp_ai_system_prompt.jpg', 'xmp_extended.jpg'],
    webp: ['lossless_exif_xmp.webp'],
    heic: ['xmp_trained.heic'],
    video: ['apple_keys.mov', 'first_box_unknown.mp4', 'xmp_uuid.mp4', 'vp9.webm'],
  };
  for (const [folder, names] of Object.entries(files)) {
    const expected = JSON.parse(await readFile(new URL(`${folder}/expected.json`, fixtures), 'utf8')).files;
    for (const name of names) {
      const want = expected[name];
      const isVideo = folder === 'video';
      const r = await scanMeta(await fileOf(`${folder}/${name}`), isVideo);
      const { core, weak, composite, edits, c2pa, mobileVideo, apps } = r;
      assert.deepEqual({ composite, core, weak, edits, apps, c2pa, mobileVideo }, want.scan, name);
      assert.equal(r.isJpeg, name.endsWith('.jpg'), name);
      if (isVideo) assert.equal(r.prov ? r.prov.format : null, want.prov ? 'mp4' : null, name);
      else assert.equal(r.prov.format, want.format, name);
    }
  }
});

test('scanMeta lower-cases the windows-1252 text: upper-case markers and accented capitals are found', async () => {
  const text = Buffer.concat([
    Buffer.from('Iptc4xmpExt:DigitalSourceType="COMPOSITEWITHTRAINEDALGORITHMICMEDIA" MIDJOURNEY ', 'latin1'),
    Buffer.from('DALL·E', 'utf8'), // C2 B7: "Â·", lower-cased "â·"
    Buffer.from(' REMINI Modified With Clean Up COM.ANDROID.VERSION', 'latin1'),
  ]);
  const r = await scanMeta(new File([text], 'x.bin'), false);
  assert.deepEqual(
    { ...r, isJpeg: undefined, prov: undefined },
    {
      ...NONE,
      composite: true,
      weak: ['Midjourney', 'DALL·E'],
      apps: [{ label: 'Remini', core: true }],
      mobileVideo: true,
      edits: ["l'outil « Clean Up » d'Apple Photos (suppression d'objets par IA)"],
      isJpeg: undefined,
      prov: undefined,
    },
  );
});

test('isJpeg follows the type or the name, whatever the bytes', async () => {
  const cases = [
    [{ name: 'a.JPEG', type: '' }, true],
    [{ name: 'a.jpg', type: '' }, true],
    [{ name: 'photo', type: 'image/jpeg' }, true],
    [{ name: 'a.png', type: 'image/png' }, false],
    [{ name: 'a.jpg.png', type: '' }, false],
  ];
  for (const [meta, want] of cases) {
    const r = await scanMeta(new File([new Uint8Array(16)], meta.name, { type: meta.type }), false);
    assert.equal(r.isJpeg, want, meta.name);
    assert.equal(r.prov.format, 'autre');
  }
});

// A file made of a head, a filler and a tail; the filler is never materialised twice.
const blobOf = (size, head, tail) => new Blob([head, new Uint8Array(size - head.length - tail.length), tail]);

test('a 12 MB file is scanned as text at both ends only', async () => {
  const size = 12 * 1000 * 1000;
  const mid = Buffer.from(' midjourney ');
  const blob = new Blob([
    Buffer.from('remini '),
    new Uint8Array(6e6 - 7),
    mid,
    new Uint8Array(size - 6e6 - mid.length - 14),
    Buffer.from(' firefly c2pa '),
  ]);
  assert.equal(blob.size, size);
  const r = await scanMeta(new File([blob], 'big.bin'), false);
  assert.deepEqual(
    r.apps.map((a) => a.label),
    ['Remini'],
  );
  assert.deepEqual(r.weak, ['Adobe Firefly'], 'the marker in the middle is not seen');
  assert.equal(r.c2pa, true);
});

test('a 60 MB image has its provenance read from its first 8 MiB; the credential check gets those bytes', async () => {
  const head = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk('tEXt', Buffer.from('early\0seen')),
    pngChunk('caBX', Buffer.from([0, 0, 0, 16, ...Buffer.from('jumb'), 0, 0, 0, 8, ...Buffer.from('jumd')])),
    pngChunk('zzzz', new Uint8Array(8 * MiB)), // pushes the next chunk past 8 MiB
    pngChunk('tEXt', Buffer.from('late\0unseen')),
  ]);
  const size = 60 * MiB;
  const calls = [];
  const credentials = {
    analyzeC2pa: (runs) => ({ present: true, runs: runs.length }),
    verifyC2pa: async (prov, fileBytes, fileSize) => {
      calls.push([fileBytes && fileBytes.length, fileSize]);
      return { status: 'unchecked' };
    },
  };
  const r = await scanMeta(
    new File([blobOf(size, head, new Uint8Array(0))], 'huge.png', { type: 'image/png' }),
    false,
    credentials,
  );
  assert.deepEqual(r.prov.texts, [{ k: 'early', v: 'seen' }]);
  assert.deepEqual(calls, [[8 * MiB, size]]);
  assert.deepEqual(r.prov.c2paCheck, { status: 'unchecked' });

  const small = await scanMeta(new File([head], 'whole.png'), false, credentials);
  assert.deepEqual(
    small.prov.texts.map((x) => x.k),
    ['early', 'late'],
    'a file under 48 MiB is read whole',
  );
  assert.deepEqual(calls[1], [head.length, head.length]);

  credentials.verifyC2pa = async () => {
    throw new Error('verification broke');
  };
  const failed = await scanMeta(new File([head], 'whole.png'), false, credentials);
  assert.equal(failed.prov.c2paCheck, undefined, 'a failing check leaves no check');
  assert.deepEqual(failed.prov.c2pa, { present: true, runs: 1 });
});

test('a video is read by ranges, never whole; an unknown first box gives no provenance but the scan runs', async () => {
  const size = 40 * MiB;
  const ftyp = Buffer.from([0, 0, 0, 16, ...Buffer.from('ftypisom'), 0, 0, 2, 0]);
  const mdat = Buffer.from([0, 0, 0, 0, ...Buffer.from('mdat')]);
  const tail = Buffer.from(' com.android.version ');
  const wrap = (blob) => {
    let largest = 0;
    const slice = (a, b) => {
      const s = blob.slice(a, b);
      largest = Math.max(largest, s.size);
      return s;
    };
    return { file: { name: 'clip.mp4', type: 'video/mp4', size: blob.size, slice }, largest: () => largest };
  };
  const v = wrap(blobOf(size, Buffer.concat([ftyp, mdat]), tail));
  const r = await scanMeta(v.file, true);
  assert.equal(r.prov.format, 'mp4');
  assert.equal(r.mobileVideo, true);
  assert.ok(v.largest() <= 5 * MiB, `largest range read: ${v.largest()}`);

  const odd = await scanMeta(
    new File([Buffer.concat([Buffer.from([0, 0, 0, 8, ...Buffer.from('abcd')]), tail])], 'x.mp4'),
    true,
  );
  assert.equal(odd.prov, null);
  assert.equal(odd.mobileVideo, true);
});

test('a file whose bytes cannot be read fails the scan', async () => {
  const unreadable = {
    name: 'gone.jpg',
    type: 'image/jpeg',
    size: 10,
    arrayBuffer: () => Promise.reject(new Error('NotReadableError')),
    slice() {
      return this;
    },
  };
  await assert.rejects(scanMeta(unreadable, false), /NotReadableError/);
});
