import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import {
  readProvenance,
  readVideoProvenance,
  estimateJpegQuality,
  findJumbf,
  isHeifBytes,
  looksHeif,
  inflateZlib,
  safeInflate,
} from '../../../page/evidence/containers.js';

const fixtures = new URL('../../fixtures/', import.meta.url);
const load = (path) => readFile(new URL(path, fixtures));
const expectedOf = async (folder) =>
  JSON.parse(await readFile(new URL(`${folder}/expected.json`, fixtures), 'utf8')).files;

const bytes = (...parts) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...Buffer.from(p, 'latin1')] : [...p])));
const be32 = (n) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n) => [n >>> 8, n & 255];
const le32 = (n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24];
const segment = (marker, payload) => bytes([0xff, marker], be16(payload.length + 2), payload);
const jpeg = (...segments) => bytes([0xff, 0xd8], ...segments, [0xff, 0xda, 0, 2], [0xff, 0xd9]);
const pngChunk = (type, data) => bytes(be32(data.length), type, data, [0, 0, 0, 0]);
const png = (...chunks) => bytes([137], 'PNG\r\n\x1a\n', ...chunks, pngChunk('IEND', []));
const box = (type, payload) => bytes(be32(8 + payload.length), type, payload);
const jumbfBox = (label) => box('jumb', box('jumd', bytes('c2pa', new Uint8Array(12), label, [0])));

// Texts of the expected readings are cut at 300 characters and given with their length.
function sameTexts(got, want, name) {
  assert.equal(got.length, want.length, `${name}: number of texts`);
  want.forEach((w, i) => {
    assert.equal(got[i].k, w.k, name);
    if (w.length) {
      assert.equal(got[i].v.length, w.length, `${name} ${w.k}`);
      assert.ok(got[i].v.startsWith(w.v.replace(/…$/, '')), `${name} ${w.k}`);
    } else assert.equal(got[i].v, w.v, `${name} ${w.k}`);
  });
}

test('real files: format, texts, XMP facts and quality agree with the expected readings', async () => {
  const files = {
    camera: [
      'Canon_40D.jpg',
      'Panasonic_DMC-FZ30.jpg',
      'fujifilm-finepix40i.jpg',
      'sony-cybershot.jpg',
      'orientation_landscape_1.jpg',
    ],
    png: [
      'exif_chunk_camera.png',
      'itxt_compressed_comment.png',
      'itxt_xmp_compressed_composite.png',
      'itxt_xmp_trained.png',
      'ztxt_70_chunks.png',
      'ztxt_parameters.png',
    ],
    xmp: ['xmp_extended.jpg', 'xmp_ai_system_prompt.jpg', 'xmp_dst_composite.jpg', 'com_comment_tool.jpg'],
    webp: ['lossless_exif_xmp.webp', 'lossy_exif_xmp.webp', 'odd_chunk_pad.webp'],
    heic: ['camera_exif.heic', 'xmp_trained.heic', 'no_exif.heic'],
    quality: [
      'cjpeg_custom_flat_table.jpg',
      'cjpeg_q1_16bit_tables.jpg',
      'cjpeg_q1_baseline.jpg',
      'photoshop_cs2_bluesquare.jpg',
    ],
  };
  for (const [folder, names] of Object.entries(files)) {
    const expected = await expectedOf(folder);
    for (const name of names) {
      const want = expected[name];
      const prov = await readProvenance(await load(`${folder}/${name}`), inflateZlib);
      assert.equal(prov.format, want.format, name);
      assert.equal(prov.error, undefined, name);
      sameTexts(prov.texts, want.texts, name);
      assert.deepEqual(prov.xmpFacts, want.xmp ? want.xmp.facts : [], name);
      assert.equal(prov.xmp.length, want.xmp ? want.xmp.packets_read : 0, name);
      if ('quality_estimate' in want) {
        assert.equal(prov.quality, want.quality_estimate, `${name} quality`);
        assert.deepEqual(prov.dqt, want.dqt_table0_zigzag, `${name} table`);
      }
      assert.deepEqual(prov.jumbf, [], name);
      assert.equal(prov.c2pa, null, name);
    }
  }
});

test('JPEG qualities 10 to 100 written by ImageMagick are found exactly', async (t) => {
  const dir = await mkdtemp(join(tmpdir(), 'quorvane-q-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const src = fileURLToPath(new URL('camera/Olympus_C8080WZ.jpg', fixtures));
  // One convert call writes all 91 files: -quality is read at each -write.
  const args = [src, '-strip'];
  for (let q = 10; q <= 100; q++) args.push('-quality', String(q), '-write', join(dir, `q${q}.jpg`));
  const r = spawnSync('convert', [...args, 'null:']);
  assert.equal(r.status, 0, `convert failed: ${r.stderr}`);
  const wrong = [];
  for (let q = 10; q <= 100; q++) {
    const prov = await readProvenance(await readFile(join(dir, `q${q}.jpg`)), null);
    if (prov.quality !== q) wrong.push(`${q} -> ${prov.quality}`);
  }
  assert.deepEqual(wrong, []);
});

test('estimateJpegQuality: a table off the scaled standard ones by more than 64 gives null', () => {
  assert.equal(estimateJpegQuality(new Array(64).fill(12)), null);
  assert.equal(estimateJpegQuality(new Array(63).fill(1)), null);
  assert.equal(estimateJpegQuality(new Array(64).fill(1)), 100);
  assert.equal(estimateJpegQuality(new Array(64).fill(255)), 1);
});

test('JPEG: extended XMP segments are ignored, only the main packet is read', async () => {
  const prov = await readProvenance(await load('xmp/xmp_extended.jpg'), null);
  assert.equal(prov.xmp.length, 1);
  const made = await readProvenance(
    jpeg(
      segment(
        0xe1,
        bytes(
          'http://ns.adobe.com/xmp/extension/\0',
          '0123456789abcdef0123456789ABCDEF',
          [0, 0, 0, 9, 0, 0, 0, 0],
          '<x:xmpmeta xmp:CreatorTool="ext"/>',
        ),
      ),
      segment(0xe1, bytes('http://ns.adobe.com/xap/1.0/\0', '<x:xmpmeta xmp:CreatorTool="main"/>')),
    ),
    null,
  );
  assert.deepEqual(
    made.xmpFacts.map((f) => f.tools),
    [['main']],
  );
});

test('JPEG APP11: one box per instance, fragments joined in sequence order without repeated headers', async () => {
  const store = jumbfBox('c2pa'); // 8-byte header box
  const big = bytes([0, 0, 0, 1], 'jumb', [0, 0, 0, 0, 0, 0, 0, 40], new Uint8Array(24).fill(7)); // extended length
  const frag = (instance, seq, data) => segment(0xeb, bytes('JP', be16(instance), be32(seq), data));
  const cut = 20;
  const prov = await readProvenance(
    jpeg(
      frag(1, 2, bytes(store.subarray(0, 8), store.subarray(cut))), // continuation arrives first
      frag(2, 1, big.subarray(0, 30)),
      segment(0xe1, bytes('Other\0')),
      frag(1, 1, store.subarray(0, cut)),
      frag(2, 2, bytes(big.subarray(0, 16), big.subarray(30))),
    ),
    null,
  );
  assert.deepEqual(prov.jumbf, [store, big]);
});

test('JPEG walk: comments, fill bytes, re-synchronisation, 16-bit tables skipped, end at the scan', async () => {
  const table = (pq, id, v) => bytes([(pq << 4) | id], new Uint8Array(pq ? 128 : 64).fill(v));
  const prov = await readProvenance(
    bytes(
      [0xff, 0xd8],
      segment(0xfe, Buffer.from('Généré', 'utf8')),
      [0x00, 0x13, 0xff, 0xff],
      [0xff, 0xd0],
      segment(0xfe, bytes('2')),
      segment(0xdb, bytes(table(1, 0, 1), table(0, 1, 2), table(0, 0, 255))),
      segment(0xdb, table(0, 0, 1)),
      [0xff, 0xda, 0, 2],
      segment(0xfe, bytes('after the scan')),
    ),
    null,
  );
  assert.deepEqual(prov.texts, [
    { k: 'Commentaire JPEG', v: 'Généré' },
    { k: 'Commentaire JPEG', v: '2' },
  ]);
  assert.deepEqual(prov.dqt, new Array(64).fill(255));
  assert.equal(prov.quality, 1);
});

test('PNG: at most 64 compressed texts are inflated; iTXt XMP is XMP, not a text entry', async () => {
  let calls = 0;
  const counting = (b) => {
    calls++;
    return inflateZlib(b);
  };
  const seventy = await readProvenance(await load('png/ztxt_70_chunks.png'), counting);
  assert.equal(calls, 64);
  assert.equal(seventy.texts.length, 64);
  assert.equal(seventy.texts[63].k, 'note64');

  const withoutInflater = await readProvenance(await load('png/ztxt_70_chunks.png'), null);
  assert.equal(withoutInflater.texts.length, 0);

  const xmp = await readProvenance(await load('png/itxt_xmp_trained.png'), null);
  assert.deepEqual([xmp.texts.length, xmp.xmp.length], [0, 1]);
});

test('PNG chunk rules: keyword NUL, compression method, iTXt fields, eXIf, caBX, end of walk', async () => {
  const z = (s) => deflateSync(Buffer.from(s, 'utf8'));
  const store = jumbfBox('c2pa');
  const prov = await readProvenance(
    png(
      pngChunk('tEXt', bytes('Title\0caf', [0xe9])),
      pngChunk('tEXt', bytes('\0no keyword')),
      pngChunk('zTXt', bytes('parameters\0', [0], z('Steps: 20, Sampler: Euler'))),
      pngChunk('zTXt', bytes('bad method\0', [1], z('x'))),
      pngChunk('iTXt', bytes('Comment\0', [0, 0], 'fr\0Commentaire\0', Buffer.from('été', 'utf8'))),
      pngChunk('iTXt', bytes('Packed\0', [1, 0], '\0\0', z('水彩'))),
      pngChunk('iTXt', bytes('NoTranslated\0', [0, 0], 'fr')),
      pngChunk('caBX', store),
      pngChunk('eXIf', bytes('MM', [0, 42, 0, 0, 0, 8, 0, 0])),
    ),
    inflateZlib,
  );
  assert.deepEqual(prov.texts, [
    { k: 'Title', v: 'café' },
    { k: 'parameters', v: 'Steps: 20, Sampler: Euler' },
    { k: 'Comment', v: 'été' },
    { k: 'Packed', v: '水彩' },
  ]);
  assert.deepEqual(prov.jumbf, [store]);
  assert.equal(prov.exifBlocks.length, 1);

  const afterEnd = await readProvenance(bytes(png(), pngChunk('tEXt', bytes('late\0x'))), null);
  assert.deepEqual(afterEnd.texts, []);
  const pastEnd = await readProvenance(png(pngChunk('tEXt', bytes('a\0bcdefghijk'))).subarray(0, 8 + 8 + 6), null);
  assert.deepEqual(pastEnd.texts, []);
});

test('WebP: an odd-sized chunk is followed by a pad byte and the next chunk is still found', async () => {
  const expected = await expectedOf('webp');
  const prov = await readProvenance(await load('webp/odd_chunk_pad.webp'), null);
  assert.equal(prov.exif[271], expected['odd_chunk_pad.webp'].exif.Make);
  const chunk = (type, data) => bytes(type, le32(data.length), data, data.length & 1 ? [0] : []);
  const body = bytes(
    chunk('VP8X', bytes('odd')),
    chunk('XMP ', bytes('<x:xmpmeta xmp:CreatorTool="Firefly"/>')),
    chunk('C2PA', jumbfBox('c2pa')),
  );
  const made = await readProvenance(bytes('RIFF', le32(body.length + 4), 'WEBP', body), null);
  assert.deepEqual(made.xmpFacts[0].tools, ['Firefly']);
  assert.equal(made.jumbf.length, 1);
});

test('HEIF: brand decides, EXIF found by prefix or bare TIFF header, XMP and JUMBF by search', async () => {
  const ftyp = (brand) => box('ftyp', bytes(brand, [0, 0, 0, 0], 'mif1'));
  const cases = [
    [ftyp('heic'), true],
    [ftyp('mif1'), true],
    [ftyp('avif'), false],
    [box('free', bytes('heic1234')), false],
    [bytes('\0\0\0'), false],
  ];
  for (const [b, want] of cases) assert.equal(isHeifBytes(b), want);

  const tiffLe = bytes([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0], [1, 0], [0x0f, 0x01, 2, 0], le32(4), 'Nik\0', [0, 0, 0, 0]);
  const made = await readProvenance(
    bytes(
      ftyp('heic'),
      box('mdat', bytes(tiffLe, 'pad <x:xmpmeta xmp:CreatorTool="Veo"></x:xmpmeta>', jumbfBox('c2pa'))),
    ),
    null,
  );
  assert.equal(made.format, 'heif');
  assert.equal(made.exif[271], 'Nik');
  assert.deepEqual(made.xmpFacts[0].tools, ['Veo']);
  assert.equal(made.jumbf.length, 1);

  const files = [
    [{ type: 'image/heic' }, true],
    [{ type: 'image/heif-sequence' }, true],
    [{ name: 'IMG_1.HEIC' }, true],
    [{ name: 'a.heif', type: '' }, true],
    [{ name: 'a.heic.jpg', type: 'image/jpeg' }, false],
    [{ name: 'a.avif' }, false],
  ];
  for (const [file, want] of files) assert.equal(looksHeif(file), want, JSON.stringify(file));
});

test('findJumbf: first superbox with a description box within the span', () => {
  const store = jumbfBox('c2pa');
  const noDesc = box('jumb', box('json', bytes('{}')));
  const cases = [
    ['found after other bytes', bytes('xxxx', store, 'tail'), 0, 100, store],
    ['a "jumb" without "jumd" first is skipped', bytes(noDesc, store), 0, 100, store],
    ['begins past the span', bytes('xxxx', store), 0, 4, null],
    [
      'declared size past the end: runs to the end',
      bytes(be32(999), store.subarray(4)),
      0,
      100,
      bytes(be32(999), store.subarray(4)),
    ],
    [
      'declared size under 16: runs to the end',
      bytes(be32(3), store.subarray(4), 'zz'),
      0,
      10,
      bytes(be32(3), store.subarray(4), 'zz'),
    ],
    ['too short', store.subarray(0, 15), 0, 100, null],
  ];
  for (const [what, b, start, span, want] of cases) assert.deepEqual(findJumbf(b, start, span), want, what);
});

// A large file described by a few byte runs; everything else reads as zeros. Records
// the largest range asked for, to show that big boxes are never loaded.
function virtualFile(size, runs) {
  const reads = [];
  const read = async (at, len) => {
    const n = Math.max(0, Math.min(len, size - at));
    reads.push(n);
    const out = new Uint8Array(n);
    for (const [off, b] of runs) {
      const from = Math.max(off, at);
      const to = Math.min(off + b.length, at + n);
      if (from < to) out.set(b.subarray(from - off, to - off), from - at);
    }
    return out;
  };
  return { read, size, reads };
}
const XMP_ID = Buffer.from('be7acfcb97a942e89c71999491e3afac', 'hex');
const C2PA_ID = Buffer.from('d8fec3d61b0e483c92975828877ec481', 'hex');
const xmpUuid = (tool) => box('uuid', bytes(XMP_ID, `<x:xmpmeta xmp:CreatorTool="${tool}"/>`.padEnd(40)));

test('video: real files, unknown first box, large uuid skipped, 64-bit and to-the-end sizes', async () => {
  const expected = await expectedOf('video');
  for (const name of ['xmp_uuid.mp4', 'apple_keys.mov', 'first_box_unknown.mp4', 'vp9.webm']) {
    const b = new Uint8Array(await load(`video/${name}`));
    const prov = await readVideoProvenance(async (at, len) => b.subarray(at, at + len), b.length);
    const want = expected[name].prov;
    if (!want) {
      assert.equal(prov, null, name);
      continue;
    }
    assert.equal(prov.format, 'mp4');
    assert.deepEqual(prov.xmpFacts, want.xmp_facts, name);
  }

  const ftyp = box('ftyp', bytes('isom', [0, 0, 2, 0]));
  const bigUuid = 8388608 + 8;
  const c2pa = box('uuid', bytes(C2PA_ID, [0, 0, 0, 0], 'manifest\0', new Uint8Array(8), jumbfBox('c2pa')));
  const layouts = [
    [
      'uuid over 8 MiB skipped',
      [
        [0, ftyp],
        [16, bytes(be32(bigUuid), 'uuid', XMP_ID, '<x:xmpmeta xmp:CreatorTool="hidden"/>')],
        [16 + bigUuid, xmpUuid('seen')],
      ],
      ['seen'],
      0,
    ],
    [
      '64-bit mdat',
      [
        [0, ftyp],
        [16, bytes([0, 0, 0, 1], 'mdat', [0, 0, 0, 1, 0, 0, 0, 0])],
        [16 + 2 ** 32, xmpUuid('after 4 GiB')],
      ],
      ['after 4 GiB'],
      0,
    ],
    [
      'size 0 runs to the end',
      [
        [0, ftyp],
        [16, bytes(be32(0), 'mdat')],
        [100, xmpUuid('unseen')],
      ],
      [],
      0,
    ],
    [
      'size under the header ends the walk',
      [
        [0, ftyp],
        [16, bytes(be32(4), 'free')],
        [20, xmpUuid('unseen')],
      ],
      [],
      0,
    ],
    [
      'C2PA uuid gives its JUMBF',
      [
        [0, ftyp],
        [16, c2pa],
      ],
      [],
      1,
    ],
  ];
  for (const [what, runs, tools, jumbf] of layouts) {
    const last = runs.at(-1);
    const f = virtualFile(last[0] + last[1].length + 64, runs);
    const prov = await readVideoProvenance(f.read, f.size);
    assert.deepEqual(
      prov.xmpFacts.flatMap((x) => x.tools),
      tools,
      what,
    );
    assert.equal(prov.jumbf.length, jumbf, what);
    assert.ok(Math.max(...f.reads) <= 8388608, `${what}: no range over 8 MiB`);
  }

  const many = virtualFile(2100 * 8 + 100, [
    [0, ftyp],
    ...Array.from({ length: 2100 }, (_, i) => [16 + 8 * i, box('free', [])]),
    [16 + 8 * 2100, xmpUuid('late')],
  ]);
  const prov = await readVideoProvenance(many.read, many.size);
  assert.deepEqual(prov.xmpFacts, [], 'at most 2000 boxes');
  assert.equal(await readVideoProvenance(async () => bytes('ftyp'), 7), null, 'under 8 bytes');
  const failing = await readVideoProvenance(async (at) => {
    if (at) throw new Error('read failed');
    return ftyp;
  }, 1000);
  assert.equal(failing.error, 'read failed');
});

test('inflateZlib stops after about 4 MiB; safeInflate gives null on failure, absence or nothing', async () => {
  const bomb = deflateSync(Buffer.alloc(50 * 1048576));
  const out = await inflateZlib(bomb);
  assert.ok(out.length > 4194304 && out.length < 4194304 + 1048576, `inflated ${out.length}`);
  assert.equal(await safeInflate(inflateZlib, bytes('not zlib at all')), null);
  assert.equal(await safeInflate(inflateZlib, deflateSync(Buffer.alloc(0))), null);
  assert.equal(await safeInflate(null, deflateSync(Buffer.from('x'))), null);
  assert.deepEqual(await safeInflate(inflateZlib, deflateSync(Buffer.from('abc'))), bytes('abc'));
});

test('every prefix of real files reads without an exception reaching the caller', async () => {
  for (const path of [
    'camera/Canon_40D.jpg',
    'webp/odd_chunk_pad.webp',
    'png/ztxt_70_chunks.png',
    'heic/no_exif.heic',
  ]) {
    const b = new Uint8Array(await load(path));
    for (let n = 0; n <= b.length; n += Math.ceil(b.length / 50)) {
      const prov = await readProvenance(b.subarray(0, n), inflateZlib);
      assert.equal(typeof prov.format, 'string');
      assert.equal(prov.error, undefined, `${path} cut at ${n}: ${prov.error}`);
    }
  }
});
