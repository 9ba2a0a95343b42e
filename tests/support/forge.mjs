// Forgeries of real signed JPEGs, made the way a forger would: the manifest store is
// reshaped inside the bytes the hard binding excludes, and the signature's unsigned
// padding is grown or shrunk so that the store keeps its exact length (the binding then
// still matches). Each forgery is a function of the untouched file's bytes; the tests
// state what the page must conclude about it.
import { cborParse, CborTag, isDict } from '../../page/credentials/cbor.js';
import {
  Tag,
  cbor,
  box,
  superbox,
  cborBox,
  assertion,
  ascii,
  cat,
  sha256,
  signWith,
  coseToBeSigned,
} from './c2pa-build.mjs';

const u16 = (b, i) => (b[i] << 8) | b[i + 1];
const u32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;

// ---- where the store lives in a JPEG

// The file spans (offset, length) that hold the first APP11 JUMBF box, in order, and the
// joined box: continuation segments repeat the 8-byte box header, which is skipped.
export function jpegStoreSpans(jpeg) {
  const frags = [];
  let instance = null;
  for (let i = 2; i + 4 <= jpeg.length;) {
    if (jpeg[i] !== 0xff) break;
    const m = jpeg[i + 1];
    if (m === 0xda || m === 0xd9) break;
    const len = u16(jpeg, i + 2);
    const p = i + 4;
    if (m === 0xeb && jpeg[p] === 0x4a && jpeg[p + 1] === 0x50) {
      const inst = u16(jpeg, p + 2);
      instance ??= inst;
      if (inst === instance) frags.push({ seq: u32(jpeg, p + 4), at: p + 8, end: i + 2 + len });
    }
    i += 2 + len;
  }
  frags.sort((a, b) => a.seq - b.seq);
  const spans = frags.map((f, k) => (k === 0 ? [f.at, f.end - f.at] : [f.at + 8, f.end - f.at - 8]));
  const run = cat(...spans.map(([at, n]) => jpeg.subarray(at, at + n)));
  return { spans, run };
}

// The file with the store's bytes replaced by a run of the same length.
function withRun(jpeg, spans, run) {
  const total = spans.reduce((n, [, len]) => n + len, 0);
  if (run.length !== total) throw new Error(`forged store is ${run.length - total} bytes off`);
  const out = jpeg.slice();
  let from = 0;
  for (const [at, len] of spans) {
    out.set(run.subarray(from, from + len), at);
    from += len;
  }
  return out;
}

// ---- the store as an editable tree

// Boxes of a byte range: {type, body} and, for superboxes, kids and label.
function parseBoxes(bytes) {
  const out = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    const size = u32(bytes, at);
    if (size < 8 || at + size > bytes.length) break;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const body = bytes.subarray(at + 8, at + size);
    const node = { type, body };
    if (type === 'jumb') {
      node.kids = parseBoxes(body);
      const d = node.kids.find((k) => k.type === 'jumd');
      node.label = d && d.body.length > 17 ? labelOf(d.body) : '';
    }
    out.push(node);
    at += size;
  }
  return out;
}

function labelOf(jumdBody) {
  let end = 17;
  while (end < jumdBody.length && jumdBody[end] !== 0) end++;
  return String.fromCharCode(...jumdBody.subarray(17, end));
}

const serialize = (node) => (node.kids ? box(node.type, ...node.kids.map(serialize)) : box(node.type, node.body));

export const child = (node, label) => node.kids.find((k) => k.label === label);
export const children = (node, prefix) => node.kids.filter((k) => k.label?.startsWith(prefix));
const hasClaim = (m) => m.kids.some((k) => k.label?.startsWith('c2pa.claim'));

// A built superbox (bytes) as a tree node.
export const asNode = (bytes) => parseBoxes(bytes)[0];

// ---- COSE values

// A decoded CBOR value back to the builder's form (integer-looking keys as integers).
function toBuilder(v) {
  if (v instanceof CborTag) return new Tag(v.__tag, toBuilder(v.value));
  if (Array.isArray(v)) return v.map(toBuilder);
  if (isDict(v)) return new Map(Object.entries(v).map(([k, x]) => [/^-?\d+$/.test(k) ? Number(k) : k, toBuilder(x)]));
  return v;
}

// The COSE_Sign1 of a signature node: {tag, items: [protected, unprotected Map, payload, sig]}.
export function coseOf(sigNode) {
  const entry = sigNode.kids.find((k) => k.type === 'cbor');
  const v = toBuilder(cborParse(entry.body).item());
  return v instanceof Tag ? { tag: v.tag, items: v.value } : { tag: null, items: v };
}

export function setCose(sigNode, cose) {
  const value = cose.tag === null ? cose.items : new Tag(cose.tag, cose.items);
  sigNode.kids = sigNode.kids.map((k) => (k.type === 'cbor' ? { type: 'cbor', body: cbor(value) } : k));
}

// ---- a forgery

// ctx handed to an edit: the whole tree, the store, its active manifest and its parts.
function context(top) {
  const store = top.find((n) => n.label === 'c2pa');
  const active = store.kids.filter((k) => k.kids && hasClaim(k)).at(-1);
  return {
    top,
    store,
    active,
    claim: children(active, 'c2pa.claim')[0],
    signature: child(active, 'c2pa.signature'),
    assertions: child(active, 'c2pa.assertions'),
  };
}

// The padding key of an unprotected header ("pad", else "pad2"), created when missing.
function padKey(unprotected) {
  if (unprotected.has('pad')) return 'pad';
  if (unprotected.has('pad2')) return 'pad2';
  unprotected.set('pad', new Uint8Array(0));
  return 'pad';
}

// Grows or shrinks the active signature's padding until the store has `length` bytes.
function fit(ctx, length) {
  const cose = coseOf(ctx.signature);
  const key = padKey(cose.items[1]);
  for (let pass = 0; pass < 4; pass++) {
    const now = cat(...ctx.top.map(serialize)).length;
    if (now === length) return;
    const pad = cose.items[1].get(key);
    const want = pad.length - (now - length);
    if (want < 0) throw new Error(`no room: ${now - length} bytes too many`);
    const next = new Uint8Array(want);
    next.set(pad.subarray(0, Math.min(want, pad.length)));
    cose.items[1].set(key, next);
    setCose(ctx.signature, cose);
  }
  throw new Error('the padding does not settle');
}

// A forged copy of a JPEG: edit(ctx) reshapes the store tree; the store keeps its length.
export async function forgeJpeg(jpeg, edit) {
  const { spans, run } = jpegStoreSpans(jpeg);
  const top = parseBoxes(run);
  const ctx = context(top);
  await edit(ctx);
  fit(context(top), run.length);
  return withRun(jpeg, spans, cat(...top.map(serialize)));
}

// The active manifest's parts of a JPEG, for taking a genuine piece into a forgery.
export function partsOf(jpeg) {
  return context(parseBoxes(jpegStoreSpans(jpeg).run));
}

// ---- pieces a forger adds

const SOURCE_TYPE = (term) => `http://cv.iptc.org/newscodes/digitalsourcetype/${term}`;

// Actions that declare an AI origin and name a generator, and an assertion of them.
export const AI_ACTIONS = {
  actions: [
    {
      action: 'c2pa.created',
      digitalSourceType: SOURCE_TYPE('trainedAlgorithmicMedia'),
      softwareAgent: { name: 'Midjourney', version: '6' },
    },
  ],
};
export const aiActions = (label = 'c2pa.actions') => assertion(label, AI_ACTIONS);

// A claim box naming a generator (as a forger's second claim would).
export const toolClaim = (label = 'c2pa.claim.v2') =>
  superbox(label, cborBox({ claim_generator: 'Midjourney/6', 'dc:title': 'faux.jpg', assertions: [] }));

// Text written into the padding, where only a reader of raw bytes would see it.
export function padText(ctx, text) {
  const cose = coseOf(ctx.signature);
  const key = padKey(cose.items[1]);
  const pad = cose.items[1].get(key).slice();
  pad.set(ascii(text).subarray(0, pad.length));
  cose.items[1].set(key, pad);
  setCose(ctx.signature, cose);
}

// A hashed reference to an assertion superbox, as claims list them.
export async function refTo(label, assertionBytes) {
  return { url: `self#jumbf=c2pa.assertions/${label}`, hash: await sha256(assertionBytes.subarray(8)) };
}

export const SOURCE_TERM = SOURCE_TYPE;

// Rewrites the active claim box: fn gets the decoded claim (a Map) and changes it.
export async function editClaim(ctx, fn) {
  const entry = ctx.claim.kids.find((k) => k.type === 'cbor');
  const claim = toBuilder(cborParse(entry.body).item());
  await fn(claim);
  ctx.claim.kids = ctx.claim.kids.map((k) => (k === entry ? { type: 'cbor', body: cbor(claim) } : k));
}

// Adds an assertion to the active store and, with `signed`, a reference to it in the claim.
export async function addAssertion(ctx, bytes, { signed = true } = {}) {
  const node = asNode(bytes);
  ctx.assertions.kids.push(node);
  if (signed) {
    const ref = await refTo(node.label, bytes);
    await editClaim(ctx, (claim) => claim.get('assertions').push(new Map(Object.entries(ref))));
  }
}

// Signs the active claim box again with a P-256 key of the forger's, under their chain
// (put in the unprotected header, as most signers do).
export async function resign(ctx, key, chain) {
  const claimBytes = ctx.claim.kids.find((k) => k.type === 'cbor').body;
  const cose = coseOf(ctx.signature);
  cose.items[0] = cbor(new Map([[1, -7]])); // ES256, the forger's key
  cose.items[3] = await signWith(key, coseToBeSigned('Signature1', cose.items[0], claimBytes));
  for (const k of ['x5chain', 33]) cose.items[1].delete(k);
  cose.items[1].set(33, chain);
  setCose(ctx.signature, cose);
}
