import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { parseTiff, exifFromBlock } from '../../../page/evidence/exif.js';
import { readProvenance } from '../../../page/evidence/containers.js';

const fixtures = new URL('../../fixtures/', import.meta.url);
const TAG = {
  ImageDescription: 270,
  Make: 271,
  Model: 272,
  Orientation: 274,
  Software: 305,
  ExposureTime: 33434,
  FNumber: 33437,
  ISO: 34855,
  DateTimeOriginal: 36867,
  FocalLength: 37386,
  MakerNote: 37500,
  UserComment: 37510,
};

// Builds a TIFF structure: IFD0 entries, an optional Exif sub-directory and optional raw
// directories; entries are [tag, type, count, value bytes | number (a 4-byte value)].
function tiff({ le = true, ifd0 = [], exif = null, extra = null }) {
  const dirs = [ifd0];
  if (exif) dirs.push(exif);
  if (extra) dirs.push(extra);
  const dirSize = (d) => 2 + 12 * d.length + 4;
  const offsets = [];
  let at = 8;
  for (const d of dirs) {
    offsets.push(at);
    at += dirSize(d);
  }
  const dataStart = at;
  const blobs = [];
  for (const d of dirs)
    for (const e of d)
      if (e[3] instanceof Uint8Array && e[3].length > 4) {
        blobs.push(e[3]);
        at += e[3].length;
      }
  const buf = new Uint8Array(at);
  const dv = new DataView(buf.buffer);
  buf.set(le ? [0x49, 0x49, 42, 0] : [0x4d, 0x4d, 0, 42]);
  dv.setUint32(4, 8, le);
  let data = dataStart;
  dirs.forEach((d, di) => {
    const o = offsets[di];
    dv.setUint16(o, d.length, le);
    d.forEach(([tag, type, count, value], i) => {
      const e = o + 2 + 12 * i;
      dv.setUint16(e, tag, le);
      dv.setUint16(e + 2, type, le);
      dv.setUint32(e + 4, count, le);
      if (value === 'EXIF') dv.setUint32(e + 8, offsets[1], le);
      else if (value === 'EXTRA') dv.setUint32(e + 8, offsets[dirs.length - 1], le);
      else if (typeof value === 'number') dv.setUint32(e + 8, value, le);
      else if (value.length <= 4) buf.set(value, e + 8);
      else {
        buf.set(value, data);
        dv.setUint32(e + 8, data, le);
        data += value.length;
      }
    });
  });
  return buf;
}
const ascii = (s) => new Uint8Array([...Buffer.from(s, 'latin1'), 0]);
const comment = (prefix, body) => new Uint8Array([...Buffer.from(prefix.padEnd(8, '\0'), 'latin1'), ...body]);
const utf16 = (s, le) => {
  const b = Buffer.from(s, 'utf16le');
  if (!le) b.swap16();
  return b;
};

test('EXIF facts of real files agree with the exiftool readings', async () => {
  const files = {
    camera: [
      'Canon_40D.jpg',
      'Olympus_C8080WZ.jpg',
      'Panasonic_DMC-FZ30.jpg',
      'fujifilm-finepix40i.jpg',
      'sony-cybershot.jpg',
    ],
    xmp: [
      'usercomment_unicode_le.jpg',
      'usercomment_unicode_be.jpg',
      'usercomment_ascii_jobid.jpg',
      'xmp_dst_composite.jpg',
    ],
    png: ['exif_chunk_camera.png', 'itxt_xmp_trained.png'],
    webp: ['lossless_exif_xmp.webp', 'lossy_exif_xmp.webp', 'odd_chunk_pad.webp'],
    heic: ['camera_exif.heic', 'xmp_trained.heic'],
  };
  for (const [folder, names] of Object.entries(files)) {
    const expected = JSON.parse(await readFile(new URL(`${folder}/expected.json`, fixtures), 'utf8')).files;
    for (const name of names) {
      const prov = await readProvenance(await readFile(new URL(`${folder}/${name}`, fixtures)), null);
      const want = expected[name].exif;
      if (want === null) {
        assert.equal(prov.exif, null, name);
        continue;
      }
      for (const [key, tag] of Object.entries(TAG)) {
        if (!(key in want) || want[key] === false) {
          assert.equal(prov.exif[tag], undefined, `${name} ${key}`);
          continue;
        }
        assert.equal(prov.exif[tag], typeof want[key] === 'string' ? want[key] : true, `${name} ${key}`);
      }
    }
  }
});

test('UserComment: character-code prefix rules', () => {
  const text = 'château médiéval, brume — 水彩';
  const cases = [
    ['UNICODE little-endian', comment('UNICODE', utf16(text, true)), text],
    ['UNICODE big-endian', comment('UNICODE', utf16(text, false)), text],
    ['UNICODE with zero units', comment('UNICODE', [...utf16('ab', true), 0, 0, ...utf16(' c ', true)]), 'ab c'],
    ['ASCII with trailing NULs', comment('ASCII', [...Buffer.from('  a fox --ar 3:2  '), 0, 0, 0]), 'a fox --ar 3:2'],
    ['undefined code, UTF-8, inner NUL', comment('', [...Buffer.from('caf\u00e9'), 0, ...Buffer.from('!')]), 'café!'],
    ['fewer than 9 bytes', comment('ASCII', []), true],
  ];
  for (const [what, value, want] of cases) {
    for (const type of [7, 1]) {
      const tags = parseTiff(tiff({ ifd0: [[34665, 4, 1, 'EXIF']], exif: [[37510, type, value.length, value]] }), 0);
      assert.equal(tags[37510], want, `${what} (type ${type})`);
    }
  }
});

test('parseTiff: ASCII values, presence flags, both byte orders, Exif directory only', () => {
  for (const le of [true, false]) {
    const gps = [[2, 2, 4, ascii('N.B')]];
    const tags = parseTiff(
      tiff({
        le,
        ifd0: [
          [271, 2, 8, ascii(' Canon ')],
          [272, 2, 20, ascii('EOS\0junk after nul')],
          [274, 3, 1, 1],
          [34665, 4, 1, 'EXIF'],
          [34853, 4, 1, 'EXTRA'],
        ],
        exif: [
          [33434, 5, 1, new Uint8Array(8)],
          [36867, 2, 20, ascii('2008:05:30 15:56:01')],
        ],
        extra: gps,
      }),
      0,
    );
    assert.deepEqual(tags[271], 'Canon');
    assert.deepEqual(tags[272], 'EOS');
    assert.equal(tags[274], true);
    assert.equal(tags[33434], true);
    assert.equal(tags[36867], '2008:05:30 15:56:01');
    assert.equal(tags[2], undefined, 'the GPS directory is not read');
  }
});

test('parseTiff stops at a read past the end, keeps what it read, and survives loops and huge counts', () => {
  const whole = tiff({
    ifd0: [
      [271, 2, 4, ascii('Nik')],
      [34665, 4, 1, 'EXIF'],
    ],
    exif: [[305, 2, 4, ascii('GIM')]],
  });
  const cut = whole.subarray(0, 8 + 30 + 5); // cut inside the Exif directory's first entry
  assert.deepEqual(parseTiff(cut, 0), { 271: 'Nik', 34665: true });
  assert.equal(parseTiff(whole, 0)[305], 'GIM');

  const loop = tiff({
    ifd0: [
      [271, 2, 2, ascii('A')],
      [34665, 4, 1, 8],
    ],
  }); // Exif pointer back to IFD0
  assert.equal(parseTiff(loop, 0)[271], 'A');

  const hugeAscii = tiff({
    ifd0: [
      [270, 2, 0xffffffff, 100],
      [271, 2, 2, ascii('B')],
    ],
  });
  assert.deepEqual(parseTiff(hugeAscii, 0), {}, 'the walk stops at the first value past the end');

  const many = Array.from({ length: 250 }, (_, i) => [1000 + i, 3, 1, 0]);
  const tags = parseTiff(tiff({ ifd0: many }), 0);
  assert.equal(tags[1199], true);
  assert.equal(tags[1200], undefined, 'at most 200 entries per directory');
});

test('exifFromBlock: with or without the Exif prefix; null for a bad block', () => {
  const body = tiff({ ifd0: [[271, 2, 6, ascii('Apple')]] });
  const cases = [
    ['bare TIFF', body, { 271: 'Apple' }],
    ['Exif prefix', new Uint8Array([...Buffer.from('Exif\0\0'), ...body]), { 271: 'Apple' }],
    ['bad byte order mark', new Uint8Array([0x58, 0x58, ...body.subarray(2)]), null],
    ['under 8 bytes after the prefix', new Uint8Array([...Buffer.from('Exif\0\0'), 0x49, 0x49, 42, 0]), null],
    ['empty', new Uint8Array(0), null],
  ];
  for (const [what, block, want] of cases) assert.deepEqual(exifFromBlock(block), want, what);
});

test('text values share a 4 MiB budget per structure: long real values whole, hostile repeats cut', () => {
  const MIB = 1048576;
  const textAt = 8 + 2 + 12 * 200 + 4; // after a directory of 200 entries
  const ifd0 = Array.from({ length: 200 }, (_, i) => [1000 + i, 2, MIB, textAt]);
  const block = new Uint8Array([...tiff({ ifd0 }), ...Buffer.alloc(MIB, 'x')]);
  const tags = parseTiff(block, 0);
  for (const tag of [1000, 1003]) assert.equal(tags[tag].length, MIB, `${tag} read whole`);
  for (const tag of [1004, 1199]) assert.equal(tags[tag], '', `${tag} past the budget`);
});

test('exifFromBlock: a first directory outside the block gives null, not an empty map', () => {
  const body = tiff({ ifd0: [[271, 2, 6, ascii('Apple')]] });
  const outside = body.slice(0, 16);
  new DataView(outside.buffer).setUint32(4, 4096, true);
  assert.equal(exifFromBlock(outside), null);
  const empty = tiff({ ifd0: [] });
  assert.deepEqual(exifFromBlock(empty), {}, 'a readable directory without entries is still parsed');
});
