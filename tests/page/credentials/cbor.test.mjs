import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cborParse, cborBstr, walkValue, isTag } from '../../../page/credentials/cbor.js';
import { cbor, Tag, cat } from '../../support/c2pa-build.mjs';

const decode = (bytes) => cborParse(Uint8Array.from(bytes)).item();
const fails = (bytes) => assert.throws(() => decode(bytes), { message: 'cbor' });

test('maps are keyed by the text form of their keys, without inherited members; a repeated key overwrites', () => {
  const m = decode(
    cbor(
      new Map([
        [33, 'chain'],
        ['x5chain', 'texte'],
        [1, -7],
        [1, -35],
      ]),
    ),
  );
  assert.equal(m['33'], 'chain');
  assert.equal(m.x5chain, 'texte');
  assert.equal(m['1'], -35);
  assert.equal(Object.getPrototypeOf(m), null);
  assert.equal(m.toString, undefined);
  // A map or list used as a key (found by the fuzz in a mutated claim) is a key like any other.
  const odd = decode([0xa2, 0xa0, 0x01, 0x81, 0xa0, 0x02]);
  assert.deepEqual(Object.values(odd), [1, 2]);
  // A text key "__tag" does not make a map a tag record.
  assert.equal(isTag(decode(cbor({ __tag: 18, value: 1 }))), false);
});

test('scalars: integers up to 8-byte arguments, negatives, texts, simple values and the three float sizes', () => {
  const cases = [
    [[0x17], 23],
    [[0x18, 0xff], 255],
    [[0x19, 1, 0], 256],
    [[0x1a, 0, 1, 0, 0], 65536],
    [[0x1b, 0, 0, 0, 1, 0, 0, 0, 0], 4294967296],
    [[0x20], -1],
    [[0x38, 0xff], -256],
    [[0x63, 0x61, 0xc3, 0xa9], 'aé'],
    [[0xf4], false],
    [[0xf5], true],
    [[0xf6], null],
    [[0xf7], null],
    [[0xf0], null],
    [[0xf8, 0x20], null],
    [[0xf9, 0x3c, 0x00], 1],
    [[0xf9, 0xc0, 0x00], -2],
    [[0xf9, 0x00, 0x01], 2 ** -24],
    [[0xf9, 0x7c, 0x00], Infinity],
    [[0xf9, 0xfc, 0x00], -Infinity],
    [[0xfa, 0x3f, 0xc0, 0, 0], 1.5],
    [[0xfb, 0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18], 3.141592653589793],
  ];
  for (const [bytes, want] of cases) assert.equal(decode(bytes), want, JSON.stringify(bytes));
  assert.ok(Number.isNaN(decode([0xf9, 0x7e, 0x00])));
});

test('a byte string is a view into the source, not a copy', () => {
  const src = cbor(Uint8Array.of(1, 2, 3));
  const v = cborParse(src).item();
  assert.equal(v.buffer, src.buffer);
  assert.deepEqual([...v], [1, 2, 3]);
});

test('indefinite arrays and maps end at the break byte; indefinite strings and stray breaks fail', () => {
  assert.deepEqual(decode([0x9f, 0x01, 0x02, 0xff]), [1, 2]);
  assert.deepEqual({ ...decode([0xbf, 0x61, 0x61, 0x01, 0xff]) }, { a: 1 });
  fails([0x5f, 0x41, 0x00, 0xff]); // chunked byte string
  fails([0x7f, 0x61, 0x61, 0xff]); // chunked text
  fails([0xff]);
  fails([0x9f, 0x01]); // never closed
  fails([0x1c]); // additional information 28
});

test('a container that announces more elements than bytes remain fails before reading any', () => {
  fails([0x9a, 0x7f, 0xff, 0xff, 0xff, 0x01]);
  fails([0xba, 0x7f, 0xff, 0xff, 0xff, 0x01, 0x01]);
  fails([0x5a, 0x00, 0x01, 0x00, 0x00, 0x01]); // a byte string longer than the rest
});

test('nesting: depth 30 reads, depth 31 fails', () => {
  const nest = (n) => [...new Array(n).fill(0x81), 0x01];
  let v = decode(nest(30));
  for (let i = 0; i < 30; i++) v = v[0];
  assert.equal(v, 1);
  fails(nest(31));
});

test('the item budget of 50000 per reader is shared by all its item() calls', () => {
  const list = (n) => cat([0x99, n >> 8, n & 255], new Uint8Array(n));
  assert.equal(decode(list(49999)).length, 49999);
  fails(list(50000)); // the array itself is one more item
  const reader = cborParse(cat(list(40000), list(10000)));
  reader.item();
  assert.throws(() => reader.item(), { message: 'cbor' });
});

test('tags become tag records; the reader tells where it stopped', () => {
  const r = cborParse(cat(cbor(new Tag(18, [1])), [0x05]));
  const t = r.item();
  assert.equal(t.__tag, 18);
  assert.deepEqual(t.value, [1]);
  assert.equal(r.pos, 3);
  assert.equal(r.item(), 5);
});

test('every proper prefix of a real encoding fails cleanly with "cbor"', () => {
  const full = cbor({ a: [1, 'deux', Uint8Array.of(3, 4), new Tag(1, 2.5)], b: new Map([[33, [Uint8Array.of(9)]]]) });
  decode(full);
  for (let n = 0; n < full.length; n++) fails(full.subarray(0, n));
});

test('byte-string headers take their shortest definite form', () => {
  const cases = [
    [0, [64]],
    [23, [87]],
    [24, [88, 24]],
    [255, [88, 255]],
    [256, [89, 1, 0]],
    [65535, [89, 255, 255]],
    [65536, [90, 0, 1, 0, 0]],
  ];
  for (const [n, headBytes] of cases) {
    const out = cborBstr(new Uint8Array(n).fill(7));
    assert.deepEqual([...out.subarray(0, headBytes.length)], headBytes, `length ${n}`);
    assert.equal(out.length, headBytes.length + n);
    assert.equal(decode(out).length, n);
  }
});

test('walkValue visits dictionary entries depth first, through lists and tags, down to depth 24', () => {
  const seen = [];
  walkValue(decode(cbor([{ a: new Tag(0, { b: 1 }) }, { c: [{ d: 2 }] }])), (k, v) => seen.push([k, typeof v]), 0);
  assert.deepEqual(
    seen.map(([k]) => k),
    ['a', 'b', 'c', 'd'],
  );
  let deep = { end: true };
  for (let i = 0; i < 30; i++) deep = { x: deep };
  const keys = [];
  walkValue(deep, (k) => keys.push(k), 0);
  assert.ok(keys.length === 25 && !keys.includes('end'), `visited ${keys.length}`);
  walkValue(Uint8Array.of(1), () => assert.fail('byte strings are leaves'), 0);
});
