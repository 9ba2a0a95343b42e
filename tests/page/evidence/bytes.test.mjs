import { test } from 'node:test';
import assert from 'node:assert/strict';
import { latin1, utf8, concatBytes, hexOf, bytesAt } from '../../../page/evidence/bytes.js';
import { fmtSize } from '../../../page/base/format.js';

test('fmtSize: mebibytes with a decimal comma from 1 MiB, else whole kibibytes, at least 1', () => {
  const cases = [
    [0, '1 Ko'],
    [1, '1 Ko'],
    [511, '1 Ko'],
    [348160, '340 Ko'],
    [1048575, '1024 Ko'],
    [1048576, '1,0 Mo'],
    [13107200, '12,5 Mo'],
    [1073741824, '1024,0 Mo'],
  ];
  for (const [n, want] of cases) assert.equal(fmtSize(n), want, `fmtSize(${n})`);
});

test('latin1 maps every byte to one code point, across its 8192-byte slices and with a clipped end', () => {
  const bytes = new Uint8Array(20000).map((_, i) => i & 0xff);
  const s = latin1(bytes, 100, 1e9);
  assert.equal(s.length, 19900);
  for (const i of [0, 8091, 8092, 16383, 19899]) assert.equal(s.charCodeAt(i), (i + 100) & 0xff);
  assert.equal(latin1(Uint8Array.of(0xe9, 0x80, 0xff)), '\u00e9\u0080\u00ff');
  assert.equal(latin1(bytes, 5, 5), '');
});

test('latin1 of texts: ASCII runs, UTF-8 and windows-1252 bytes each give one code point per byte', () => {
  const enc = (s) => new TextEncoder().encode(s);
  const ascii = enc('Steps: 30, Sampler: Euler a, CFG scale: 7 '.repeat(400)); // longer than one slice
  const cases = [
    ['ASCII over several slices', ascii],
    ['valid UTF-8 reads as its bytes', enc('château — 水彩 '.repeat(50))],
    ['0x80-0x9F stay C1 code points', Uint8Array.from({ length: 300 }, (_, i) => 0x80 + (i % 32))],
    [
      'one high byte after a long ASCII run',
      Uint8Array.from([...ascii.subarray(0, 8191), 0xe9, ...ascii.subarray(0, 100)]),
    ],
    ['NUL and controls', Uint8Array.from({ length: 64 }, (_, i) => i)],
  ];
  for (const [what, bytes] of cases) assert.equal(latin1(bytes), String.fromCharCode(...bytes), what);
});

test('utf8 decodes UTF-8 and replaces invalid sequences', () => {
  assert.equal(utf8(new TextEncoder().encode('château — 水彩')), 'château — 水彩');
  assert.equal(utf8(Uint8Array.of(0x61, 0xff, 0x62)), 'a\ufffdb');
});

test('bytesAt finds a pattern only when it lies entirely before the limit', () => {
  const b = new TextEncoder().encode('xxjumbxxjumd');
  const cases = [
    [0, 12, 'jumb', 2],
    [3, 12, 'jumb', -1],
    [0, 12, 'jumd', 8],
    [0, 11, 'jumd', -1], // would end past the limit
    [0, 99, [0x6a, 0x75, 0x6d, 0x64], 8],
    [0, 12, 'nope', -1],
  ];
  for (const [from, to, pat, want] of cases)
    assert.equal(bytesAt(b, from, to, pat), want, `${pat} from ${from} to ${to}`);

  // Far after the start, and among many false starts.
  const enc = (s) => new TextEncoder().encode(s);
  const far = [
    [enc('x'.repeat(40) + 'jumb'), 'jumb', 40],
    [enc('j'.repeat(40) + 'jumb'), 'jumb', 40],
    [enc('jumjumjujumd' + 'y'.repeat(100) + 'jumb'), 'jumb', 112],
    [enc('x'.repeat(40) + 'jum'), 'jumb', -1],
  ];
  for (const [bytes, pat, want] of far) assert.equal(bytesAt(bytes, 0, bytes.length, pat), want);
});

test('hexOf and concatBytes', () => {
  assert.equal(hexOf(Uint8Array.of(0x00, 0x0f, 0xab, 0xff), 1, 2), '0fab');
  assert.equal(hexOf(Uint8Array.of(1, 2), 1, 10), '02');
  assert.deepEqual(concatBytes([Uint8Array.of(1), new Uint8Array(0), Uint8Array.of(2, 3)]), Uint8Array.of(1, 2, 3));
});
