import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boxList, jumbNode, decodeBox } from '../../../page/credentials/jumbf.js';
import { box, superbox, jumd, cborBox, embedded, cat, be32, utf8Bytes } from '../../support/c2pa-build.mjs';

const types = (list) => list.map((b) => b.type);

test('boxList: offsets of each box, a zero length runs to the end, a box past the end stops the listing', () => {
  const b = cat(box('free', [1, 2]), box('skip'), be32(0), 'last', [9, 9, 9]);
  const list = boxList(b, 0, b.length);
  assert.deepEqual(list, [
    { type: 'free', o: 0, s: 8, e: 10 },
    { type: 'skip', o: 10, s: 18, e: 18 },
    { type: 'last', o: 18, s: 26, e: 29 },
  ]);
  const cut = cat(box('free', [1]), be32(100), 'long', [0]);
  assert.deepEqual(types(boxList(cut, 0, cut.length)), ['free']);
  assert.deepEqual(boxList(cut, 0, 7), []);
  // A length smaller than the header ends the listing too.
  assert.deepEqual(types(boxList(cat(box('free'), be32(4), 'tiny'), 0, 16)), ['free']);
});

test('boxList: a 64-bit length is honoured, and one that runs past the end stops the listing', () => {
  const big = cat(be32(1), 'wide', be32(0), be32(20), [1, 2, 3, 4], box('next'));
  assert.deepEqual(boxList(big, 0, big.length), [
    { type: 'wide', o: 0, s: 16, e: 20 },
    { type: 'next', o: 20, s: 28, e: 28 },
  ]);
  const past = cat(box('free'), be32(1), 'wide', be32(1), be32(0), [0]);
  assert.deepEqual(types(boxList(past, 0, past.length)), ['free']);
  const short = cat(box('free'), be32(1), 'wide', [0, 0]);
  assert.deepEqual(types(boxList(short, 0, short.length)), ['free']);
});

test('boxList: at most 5000 boxes per level', () => {
  const many = cat(...new Array(6000).fill(null).map(() => box('free')));
  assert.equal(boxList(many, 0, many.length).length, 5000);
});

test('jumbNode: label, children, data views, embedded file and its media type', () => {
  const thumb = new Uint8Array(150).fill(1);
  const run = superbox(
    'c2pa',
    superbox('urn:m1', cborBox({ a: 1 }), box('json', utf8Bytes('{"b":2}')), box('free', [0])),
    embedded('c2pa.thumbnail.claim.jpeg', 'image/jpeg', thumb),
  );
  const top = jumbNode(run, boxList(run, 0, run.length)[0], 0);
  assert.equal(top.label, 'c2pa');
  assert.deepEqual(
    top.children.map((c) => c.label),
    ['urn:m1', 'c2pa.thumbnail.claim.jpeg'],
  );
  const m = top.children[0];
  assert.deepEqual(types(m.data), ['cbor', 'json']);
  assert.equal(m.data[0].bytes.buffer, run.buffer);
  assert.deepEqual({ ...decodeBox(m.data[0]) }, { a: 1 });
  assert.deepEqual(decodeBox(m.data[1]), { b: 2 });
  const t = top.children[1];
  assert.equal(t.mime, 'image/jpeg');
  assert.deepEqual([...t.file], [...thumb]);
  assert.deepEqual([top.o, top.s, top.e], [0, 8, run.length]);
});

test('jumbNode: a description box without the label toggle leaves the label empty', () => {
  const run = box('jumb', jumd('c2pa', 0x01), cborBox(1));
  assert.equal(jumbNode(run, boxList(run, 0, run.length)[0], 0).label, '');
});

test('jumbNode: superboxes are followed down to depth 6 below the top node', () => {
  let run = superbox('d8');
  for (let d = 7; d >= 0; d--) run = superbox(`d${d}`, run);
  let node = jumbNode(run, boxList(run, 0, run.length)[0], 0);
  const labels = [];
  while (node) {
    labels.push(node.label);
    node = node.children[0];
  }
  assert.deepEqual(labels, ['d0', 'd1', 'd2', 'd3', 'd4', 'd5', 'd6']);
});

test('decodeBox gives null for content that does not decode', () => {
  assert.equal(decodeBox({ type: 'json', bytes: utf8Bytes('{oops') }), null);
  assert.equal(decodeBox({ type: 'cbor', bytes: Uint8Array.of(0x82, 0x01) }), null);
  assert.equal(decodeBox({ type: 'cbor', bytes: new Uint8Array(0) }), null);
});
