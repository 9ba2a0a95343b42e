import { test } from 'node:test';
import assert from 'node:assert/strict';
import { literalFinder, requiredStrings } from '../../../page/evidence/literals.js';
import { RAW_PATTERNS, AI_APPS } from '../../../page/evidence/vocabulary.js';

test('requiredStrings: the plain runs every match must contain, or null when it cannot tell', () => {
  const cases = [
    [/\bremini\b/, ['remini']],
    [/real-?esrgan/, ['esrgan']],
    [/let'?s ?enhance/, ['enhance']],
    [/topaz gigapixel|gigapixel ai/, ['topaz gigapixel', 'gigapixel ai']],
    [/luminar (?:neo|ai)\b|\bskylum\b/, ['luminar ', 'skylum']],
    [/"class_type"\s*:\s*"[a-z]*ksampler/, ['"class_type"']],
    [/ab(c|d)?efgh/, ['efgh']],
    [/[abc]+xyzw/, ['xyzw']],
    [/x{2,3}abcd/, ['abcd']],
    [/abc\.def/, ['abc.def']],
    [/ab\d+cd/, null], // no run of three
    [/remini/i, null], // flags change what matches
    [/abc\x41bc/, null], // escapes with a payload are not read
    [/abcd\1/, null],
    [/(?<n>abc)\k<n>xyz/, null],
    [/abc|de/, null], // one alternative too short
  ];
  for (const [re, want] of cases) assert.deepEqual(requiredStrings(re), want, re.source);
});

test('requiredStrings of the vocabulary patterns occur in texts they match', () => {
  const samples = [
    'steps: 20, sampler: euler',
    '"class_type": "ksampler"',
    'remini',
    'faceapp',
    'facetune2',
    'meitu',
    'beautyplus',
    'youcam',
    'evoto',
    'retouch4me',
    'gfpgan',
    'codeformer',
    'realesrgan',
    'real-esrgan',
    'upscayl',
    'topaz photo ai',
    'topaz gigapixel',
    'gigapixel ai',
    'topaz video ai',
    'letsenhance',
    "let's enhance",
    'vanceai',
    'vance ai',
    'photoroom',
    'luminar neo',
    'luminar ai',
    'skylum',
    'picsart',
    'fotor',
  ];
  for (const { re } of [...RAW_PATTERNS, ...AI_APPS]) {
    const strings = requiredStrings(re);
    assert.ok(strings, re.source);
    const matching = samples.filter((s) => re.test(s));
    assert.ok(matching.length, `a sample matches ${re.source}`);
    for (const s of matching)
      assert.ok(
        strings.some((r) => s.includes(r)),
        `${s} holds one of ${strings}`,
      );
  }
});

const bytes = (s) => Array.from(s, (c) => c.charCodeAt(0));
const IDENTITY = Uint8Array.from({ length: 256 }, (_, b) => b);
const ASCII_LOWER = Uint8Array.from({ length: 256 }, (_, b) => (b >= 65 && b <= 90 ? b + 32 : b));

// Reference answer: every string searched at every position.
const naive = (strings, hay) => strings.map((s) => (Buffer.from(hay).indexOf(Buffer.from(s)) >= 0 ? 1 : 0));

test('literalFinder finds each string wherever it lies: edges, overlaps, shared endings, folded case', () => {
  const strings = ['c2pa', 'midjourney', 'journey', 'remini', 'aaaa', 'dall\u00e2\u00b7e'].map(bytes);
  const find = literalFinder(strings, ASCII_LOWER);
  const cases = [
    ['c2pa', [1, 0, 0, 0, 0, 0]],
    ['xxMIDJOURNEY', [0, 1, 1, 0, 0, 0]],
    ['remin', [0, 0, 0, 0, 0, 0]],
    ['aaaaa', [0, 0, 0, 0, 1, 0]],
    ['aaa', [0, 0, 0, 0, 0, 0]],
    ['DALL\u00e2\u00b7E and reminI', [0, 0, 0, 1, 0, 1]],
    ['DALL\u00c2\u00b7E', [0, 0, 0, 0, 0, 0]], // the table folds ASCII only
    ['', [0, 0, 0, 0, 0, 0]],
  ];
  for (const [hay, want] of cases)
    assert.deepEqual([...find(Uint8Array.from(bytes(hay)), new Uint8Array(6))], want, hay);
});

test('literalFinder reports the start of every occurrence, overlapping ones too', () => {
  const find = literalFinder([bytes('aaaa'), bytes('compositewith')], ASCII_LOWER);
  const hay = Uint8Array.from(bytes('aaaaaa..CompositeWith.compositewithcompositewith'));
  const hits = [];
  find(hay, new Uint8Array(2), (k, start) => hits.push([k, start]));
  assert.deepEqual(
    hits.sort((x, y) => x[1] - y[1]),
    [
      [0, 0],
      [0, 1],
      [0, 2],
      [1, 8],
      [1, 22],
      [1, 35],
    ],
  );
});

test('literalFinder agrees with a plain search on random bytes with planted strings', () => {
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  const strings = [
    'c2pa',
    'sd-metadata',
    'stable diffusion',
    'esrgan',
    'enhance',
    'com.apple.quicktime.make',
    'txtp',
  ].map(bytes);
  const find = literalFinder(strings, IDENTITY);
  for (let round = 0; round < 300; round++) {
    const alphabet = round % 2 ? 256 : 8; // binary noise, or few letters so near-misses abound
    const hay = Array.from({ length: 200 + rand(2000) }, () => (alphabet === 8 ? 97 + rand(8) : rand(256)));
    for (let k = rand(4); k > 0; k--) {
      const s = strings[rand(strings.length)];
      const cut = rand(3) === 0 ? rand(s.length) : s.length; // sometimes only a prefix
      hay.splice(rand(hay.length + 1), 0, ...s.slice(0, cut));
    }
    const u8 = Uint8Array.from(hay);
    assert.deepEqual([...find(u8, new Uint8Array(strings.length))], naive(strings, u8), `round ${round}`);
  }
});
