import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { bmffBinding, parseXpath } from '../../../page/credentials/bmff.js';
import { fileSource } from '../../../page/credentials/digest.js';
import { sha256Stream } from '../../../page/credentials/sha256.js';
import { readProvenance } from '../../../page/evidence/containers.js';
import { box, cat, be32, superbox } from '../../support/c2pa-build.mjs';

const { subtle } = globalThis.crypto;
const C2PA_UUID = Buffer.from('d8fec3d61b0e483c92975828877ec481', 'hex');
const fullbox = (type, ...payload) => box(type, [0, 0, 0, 0], ...payload);

// ftyp, the credentials' uuid box, a moov with two tracks whose stco hold chunk offsets,
// and the media data.
function sampleFile() {
  const stco = (n) => fullbox('stco', be32(2), be32(1000 + n), be32(2000 + n));
  const trak = (n) => box('trak', box('mdia', box('minf', box('stbl', stco(n)))));
  const parts = [
    box('ftyp', 'isom', be32(0), 'isom'),
    box('uuid', C2PA_UUID, [0, 0, 0, 0], 'manifest\0', new Uint8Array(8), 'credentials'),
    box('moov', trak(1), trak(2)),
    box('mdat', randomBytes(3000)),
  ];
  const file = cat(...parts);
  const at = [];
  let o = 0;
  for (const p of parts) {
    at.push([o, o + p.length]);
    o += p.length;
  }
  return { file, at };
}

// Offset of the k-th (1-based) "stco" box.
function stcoAt(file, k) {
  let from = -8;
  for (let n = 0; n < k; n++) from = Buffer.from(file).indexOf('stco', from + 8) - 4;
  return from;
}

const STANDARD = [
  { xpath: '/uuid', data: [{ offset: 8, value: new Uint8Array(C2PA_UUID) }] },
  { xpath: '/ftyp' },
  { xpath: '/mfra' },
  { xpath: '/moov/trak/mdia/minf/stbl/stco', subset: [{ offset: 16, length: 0 }] },
];

// The hash as the rule states it, written separately: every top-level box not left out
// whole gives its 8-byte offset then its bytes minus the excluded ranges.
function expectedHash(file, rootRanges, excluded) {
  const h = createHash('sha256');
  for (const [a, b] of rootRanges) {
    if (excluded.some(([x, y]) => x <= a && y >= b)) continue;
    const off = Buffer.alloc(8);
    off.writeBigUInt64BE(BigInt(a));
    h.update(off);
    for (let i = a; i < b; i++) if (!excluded.some(([x, y]) => i >= x && i < y)) h.update(Buffer.of(file[i]));
  }
  return new Uint8Array(h.digest());
}

function signedSample() {
  const s = sampleFile();
  const st1 = stcoAt(s.file, 1);
  const st2 = stcoAt(s.file, 2);
  const excluded = [s.at[0], s.at[1], [st1 + 16, st1 + 24], [st2 + 16, st2 + 24]];
  return { ...s, hash: expectedHash(s.file, s.at, excluded) };
}

const run = (file, v, carrier, inMemory = false) =>
  bmffBinding(
    subtle,
    v,
    'SHA-256',
    fileSource(file.length, async (a, l) => file.slice(a, a + l), inMemory ? file : null),
    carrier,
  );

test('BMFF hash: offsets and boxes as the rule states, streamed or in memory; a media byte changed is bad', async () => {
  const s = signedSample();
  const v = { exclusions: STANDARD, hash: s.hash, alg: 'sha256' };
  assert.deepEqual(await run(s.file, v, [s.at[1]]), ['ok', '']);
  assert.deepEqual(await run(s.file, v, [s.at[1]], true), ['ok', '']);
  // Chunk offsets are left out; the media data is not.
  const offsets = s.file.slice();
  offsets[stcoAt(offsets, 2) + 19] ^= 1;
  assert.deepEqual(await run(offsets, v, [s.at[1]]), ['ok', '']);
  const media = s.file.slice();
  media[s.at[3][0] + 100] ^= 1;
  assert.deepEqual(await run(media, v, [s.at[1]]), ['bad', '']);
  // The second track only, by index: the first track's offsets are then bound.
  const second = {
    ...v,
    exclusions: [...STANDARD.slice(0, 3), { ...STANDARD[3], xpath: '/moov/trak[2]/mdia/minf/stbl/stco' }],
  };
  assert.deepEqual(await run(s.file, second, [s.at[1]]), ['bad', '']);
});

test('BMFF exclusions: only the credentials box, the always-excluded boxes and file offsets may be left out', async () => {
  const s = signedSample();
  const carrier = [s.at[1]];
  const cases = {
    'the media data': [...STANDARD, { xpath: '/mdat' }],
    'the whole movie header': [...STANDARD, { xpath: '/moov' }],
    'any uuid box': [{ xpath: '/uuid' }, ...STANDARD.slice(1)],
    'chunk-offset box header': [
      ...STANDARD.slice(0, 3),
      { xpath: '/moov/trak/mdia/minf/stbl/stco', subset: [{ offset: 0, length: 0 }] },
    ],
    'not the credentials box': STANDARD.slice(1),
    'a relative path': [...STANDARD, { xpath: 'moov' }],
    'a descendant path': [...STANDARD, { xpath: '/moov//stco' }],
    'a three-letter node': [...STANDARD, { xpath: '/moo' }],
    'subsets out of order': [
      ...STANDARD.slice(0, 3),
      {
        xpath: '/moov/trak/mdia/minf/stbl/stco',
        subset: [
          { offset: 20, length: 4 },
          { offset: 16, length: 2 },
        ],
      },
    ],
    'a NaN length': [...STANDARD, { xpath: '/free', length: NaN }],
    'no list': 'aucune',
  };
  for (const [name, exclusions] of Object.entries(cases)) {
    assert.deepEqual(await run(s.file, { exclusions, hash: s.hash }, carrier), ['bad', 'exclusions'], name);
  }
  // An exclusion that matches nothing changes nothing.
  const idle = [
    ...STANDARD,
    { xpath: '/meta/iloc' },
    { xpath: '/moof/traf/tfhd', subset: [{ offset: 16, length: 8 }] },
  ];
  assert.deepEqual(await run(s.file, { exclusions: idle, hash: s.hash }, carrier), ['ok', '']);
  // Boxes that do not fill the file: bytes outside any box cannot be accounted for.
  const trailing = cat(s.file, [0, 0, 0]);
  assert.deepEqual(await run(trailing, { exclusions: STANDARD, hash: s.hash }, carrier), ['bad', '']);
});

test('BMFF Merkle lists are not re-computed: "not checked", never "ok"; an empty list is malformed', async () => {
  const s = signedSample();
  const merkle = [{ uniqueId: 1, localId: 0, count: 1, hashes: [new Uint8Array(32)] }];
  const mdatSubset = { xpath: '/mdat', subset: [{ offset: 16, length: 0 }] };
  const excl = [...STANDARD, mdatSubset];
  const st1 = stcoAt(s.file, 1);
  const st2 = stcoAt(s.file, 2);
  const hash = expectedHash(s.file, s.at, [
    s.at[0],
    s.at[1],
    [st1 + 16, st1 + 24],
    [st2 + 16, st2 + 24],
    [s.at[3][0] + 16, s.at[3][1]],
  ]);
  assert.deepEqual(await run(s.file, { exclusions: excl, hash, merkle }, [s.at[1]]), ['unchecked', 'merkle']);
  assert.deepEqual(await run(s.file, { exclusions: STANDARD, hash: s.hash, merkle: [] }, [s.at[1]]), ['bad', '']);
  // Without a Merkle list, leaving the media data out is not allowed.
  assert.deepEqual(await run(s.file, { exclusions: excl, hash }, [s.at[1]]), ['bad', 'exclusions']);
});

test('xpath grammar: full paths of four-character codes with positive indexes', () => {
  assert.deepEqual(parseXpath('/moov[1]/trak[12]/xml '), [
    { type: 'moov', index: 1 },
    { type: 'trak', index: 12 },
    { type: 'xml ' },
  ]);
  for (const bad of ['', '/', 'moov', '/moov/', '/moov[0]', '/moov[01]', '/moov[-1]', '/mo', '/moov//trak', 7, null])
    assert.equal(parseXpath(bad), null, String(bad));
});

test('streamed SHA-256 equals the one-shot digest, whatever the pieces, in WebAssembly and in JavaScript', async () => {
  const big = randomBytes(4194304 + 4096 + 7); // more than one load of the module's memory
  for (const useWasm of [true, false]) {
    for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 4097, 100003, big.length]) {
      const bytes = n === big.length ? big : randomBytes(n);
      const hash = sha256Stream({ useWasm });
      for (let at = 0; at < n;) {
        const k = Math.min(n - at, n > 200000 ? 5000000 : 1 + ((at * 7919) % 211));
        hash.update(bytes.subarray(at, at + k));
        at += k;
      }
      const want = createHash('sha256').update(bytes).digest('hex');
      assert.equal(Buffer.from(hash.digest()).toString('hex'), want, `${n} ${useWasm}`);
    }
  }
  // Two streams at once keep their own state.
  const [x, y] = [sha256Stream(), sha256Stream()];
  x.update(big.subarray(0, 1000));
  y.update(big.subarray(0, 3000));
  x.update(big.subarray(1000, 3000));
  assert.deepEqual([...x.digest()], [...y.digest()]);
});

test('the bytes that carry a store: APP11 segments, the caBX chunk, the C2PA uuid box, and nothing else', async () => {
  const store = superbox('c2pa', superbox('urn:uuid:x'));
  // A JPEG whose store spans two APP11 segments after an APP0.
  const seg = (seq, data) => {
    const payload = cat('JP', [0, 1], be32(seq), data);
    return cat([0xff, 0xeb], [(payload.length + 2) >> 8, (payload.length + 2) & 255], payload);
  };
  const half = Math.floor(store.length / 2);
  const app0 = cat([0xff, 0xe0, 0, 4, 0, 0]);
  const s1 = seg(1, store.subarray(0, half));
  const s2 = seg(2, cat(store.subarray(0, 8), store.subarray(half)));
  const jpeg = cat([0xff, 0xd8], app0, s1, s2, [0xff, 0xd9]);
  const j = await readProvenance(jpeg, null);
  assert.deepEqual(j.jumbfAt, [
    [
      [8, 8 + s1.length],
      [8 + s1.length, 8 + s1.length + s2.length],
    ],
  ]);
  assert.deepEqual([...j.jumbf[0]], [...store]);
  // A PNG: the whole chunk, length to CRC.
  const chunk = (type, data) => cat(be32(data.length), type, data, [0, 0, 0, 0]);
  const png = cat(
    [137, 80, 78, 71, 13, 10, 26, 10],
    chunk('IHDR', new Uint8Array(13)),
    chunk('caBX', store),
    chunk('IEND', []),
  );
  assert.deepEqual((await readProvenance(png, null)).jumbfAt, [[[33, 33 + 12 + store.length]]]);
  // A HEIF: the C2PA uuid box; a store inside the media data has no carrier at all.
  const ftyp = box('ftyp', 'heic', be32(0), 'mif1heic');
  const uuid = box('uuid', C2PA_UUID, [0, 0, 0, 0], 'manifest\0', new Uint8Array(8), store);
  assert.deepEqual((await readProvenance(cat(ftyp, uuid, box('mdat', new Uint8Array(9))), null)).jumbfAt, [
    [[ftyp.length, ftyp.length + uuid.length]],
  ]);
  assert.deepEqual((await readProvenance(cat(ftyp, box('mdat', new Uint8Array(9), store)), null)).jumbfAt, [[]]);
});
