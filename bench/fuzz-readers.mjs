// Fuzz command for the readers of untrusted bytes: mutated copies of the real test files
// (bit flips, truncations, inflated length fields, spliced repeats) and generated nested
// structures go through readProvenance, readVideoProvenance, parseTiff, xmpFacts,
// scanText and the whole metadata scan of a file (scanMeta, image and video paths); the
// pieces of signed files go through the Content Credentials readers (CBOR, JUMBF, DER,
// COSE, time-stamps) and the whole analyzeC2pa + verifyC2pa path (bench/fuzz-credentials.mjs);
// the heads of files go through the hidden-thumbnail finder (exifThumbBytes).
// Nothing may throw and each call must finish under the time bound.
//
//   node bench/fuzz-readers.mjs [--n 3000] [--seed 1] [--bound-ms 1000] [--cred-per-input 1]
//
// --cred-per-input k gives each input k pieces for the credential readers (in turn over
// them): --n 5000 --cred-per-input 20 makes 100 000 credential calls.
// Prints counts per reader and per mutation, the peak memory, and the slowest input (saved
// under build/).
import { readFile, readdir, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { readProvenance, readVideoProvenance, inflateZlib } from '../page/evidence/containers.js';
import { parseTiff } from '../page/evidence/exif.js';
import { xmpFacts } from '../page/evidence/xmp.js';
import { scanText, scanMeta } from '../page/evidence/scan.js';
import { utf8 } from '../page/evidence/bytes.js';
import { credentialSeeds, credentialTargets, loadTrustList, hostilePiece, loadBmffFile } from './fuzz-credentials.mjs';
import { exifThumbBytes } from '../page/forensics/thumbnail.js';
import { root } from '../scripts/page-assembly.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const N = arg('n', 3000);
const BOUND_MS = arg('bound-ms', 1000);
const CRED_PER_INPUT = arg('cred-per-input', 1);
let seed = arg('seed', 1) >>> 0 || 1;

// xorshift32: the same seed gives the same inputs, so a failure can be replayed.
const rand = () => {
  seed ^= seed << 13;
  seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed / 4294967296;
};
const randInt = (n) => Math.floor(rand() * n);
const pick = (list) => list[randInt(list.length)];

async function loadSeeds() {
  const seeds = [];
  const dir = join(root, 'tests', 'fixtures');
  for (const folder of await readdir(dir)) {
    for (const name of await readdir(join(dir, folder)).catch(() => [])) {
      if (/\.(md|json)$/.test(name)) continue;
      seeds.push({ name: `${folder}/${name}`, bytes: new Uint8Array(await readFile(join(dir, folder, name))) });
    }
  }
  return seeds;
}

// Offsets of the length fields of the top-level structures, so they can be inflated.
function lengthFields(b) {
  const out = [];
  const be32 = (i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  if (b[0] === 0xff && b[1] === 0xd8) {
    for (let i = 2; i + 4 < b.length && out.length < 200;) {
      if (b[i] !== 0xff || b[i + 1] === 0xda) break;
      out.push({ at: i + 2, width: 2 });
      i += 2 + ((b[i + 2] << 8) | b[i + 3]);
    }
  } else if (b[0] === 137 && b[1] === 0x50) {
    for (let i = 8; i + 12 <= b.length && out.length < 200; i += 12 + be32(i)) out.push({ at: i, width: 4 });
  } else if (b[0] === 0x52 && b[8] === 0x57) {
    for (let i = 12; i + 8 <= b.length && out.length < 200;) {
      out.push({ at: i + 4, width: 4, little: true });
      const size = (b[i + 4] | (b[i + 5] << 8) | (b[i + 6] << 16) | (b[i + 7] << 24)) >>> 0;
      i += 8 + size + (size & 1);
    }
  } else {
    for (let i = 0; i + 8 <= b.length && out.length < 200;) {
      const size = be32(i);
      out.push({ at: i, width: 4 });
      if (size < 8) break;
      i += size;
    }
  }
  return out;
}

const MUTATIONS = {
  bitflip(b) {
    const out = b.slice();
    for (let k = 1 + randInt(16); k > 0; k--) out[randInt(out.length)] ^= 1 << randInt(8);
    return out;
  },
  truncate(b) {
    return b.slice(0, randInt(b.length + 1));
  },
  inflateLength(b) {
    const fields = lengthFields(b);
    const out = b.slice();
    const f = fields.length ? pick(fields) : { at: randInt(Math.max(1, b.length - 4)), width: 4 };
    const value = pick([0, 1, 2, 7, 8, 15, 16, 0x7fffffff, 0xffffffff, 0xfffffff0, randInt(2 ** 32), b.length]);
    const dv = new DataView(out.buffer);
    if (f.at + f.width > out.length) return out;
    if (f.width === 2) dv.setUint16(f.at, value & 0xffff, !!f.little);
    else dv.setUint32(f.at, value >>> 0, !!f.little);
    return out;
  },
  hugeCount(b) {
    // A CBOR or DER header announcing far more than the bytes hold, written in place.
    const out = b.slice();
    const head = pick([
      [0x9b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff],
      [0xba, 0xff, 0xff, 0xff, 0xff],
      [0x5a, 0x7f, 0xff, 0xff, 0xff],
      [0x30, 0x84, 0x7f, 0xff, 0xff, 0xff],
      [0x9f],
    ]);
    const at = randInt(Math.max(1, out.length - head.length));
    if (at + head.length <= out.length) out.set(head, at);
    return out;
  },
  spliceRepeat(b) {
    // A slice of the file repeated many times in the middle: many segments, chunks or boxes.
    const at = randInt(b.length);
    const len = 1 + randInt(Math.min(64, b.length - at || 1));
    const piece = b.subarray(at, at + len);
    const times = 100 + randInt(5000);
    const out = new Uint8Array(b.length + piece.length * times);
    out.set(b.subarray(0, at));
    for (let t = 0; t < times; t++) out.set(piece, at + t * piece.length);
    out.set(b.subarray(at), at + piece.length * times);
    return out;
  },
};

const be32 = (n) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const ascii = (s) => Array.from(s, (c) => c.charCodeAt(0));

// Generated hostile structures that mutation alone rarely reaches.
function nested() {
  const kind = pick(['boxes', 'jumbf', 'tiff', 'xmp', 'app11', 'tinyBoxes', 'uniformHeif']);
  if (kind === 'uniformHeif') {
    // A HEIF searched as bytes, full of near-misses of what the search looks for.
    const unit = ascii(pick(['j', 'jumbjumd', 'MM', 'II*', 'Exif\0\0', '<x:xmpmeta', 'jumb']));
    const b = new Uint8Array(1048576 * (2 + randInt(33)));
    for (let i = 16; i + unit.length <= b.length; i += unit.length) b.set(unit, i);
    b.set([...be32(16), ...ascii('ftypheic'), 0, 0, 0, 0]);
    return { kind, bytes: b };
  }
  if (kind === 'boxes' || kind === 'jumbf') {
    // Each box holds the next one: written outside-in, every size counts what it holds.
    const depth = 100 + randInt(20000);
    const head = kind === 'jumbf' ? 16 : 8; // jumb header + a jumd header, or a plain header
    const b = new Uint8Array(16 + depth * head);
    b.set([...be32(16), ...ascii('ftypheic'), 0, 0, 0, 0]);
    for (let d = 0; d < depth; d++) {
      const at = 16 + d * head;
      b.set(be32((depth - d) * head), at);
      b.set(ascii(kind === 'jumbf' ? 'jumb' : pick(['moov', 'uuid', 'meta', 'trak'])), at + 4);
      if (kind === 'jumbf') b.set([...be32(8), ...ascii('jumd')], at + 8);
    }
    return { kind, bytes: b };
  }
  if (kind === 'tiff') {
    // Every directory points its Exif entry at itself or its neighbour.
    const dirs = 1 + randInt(400);
    const b = new Uint8Array(8 + dirs * 18);
    const dv = new DataView(b.buffer);
    b.set([0x49, 0x49, 42, 0]);
    dv.setUint32(4, 8, true);
    for (let d = 0; d < dirs; d++) {
      const o = 8 + d * 18;
      dv.setUint16(o, pick([1, 65535]), true);
      dv.setUint16(o + 2, 34665, true);
      dv.setUint16(o + 4, 4, true);
      dv.setUint32(o + 6, 1, true);
      dv.setUint32(o + 10, 8 + pick([d, d + 1, 0]) * 18, true);
    }
    return { kind, bytes: new Uint8Array([...ascii('Exif'), 0, 0, ...b]) };
  }
  if (kind === 'xmp') {
    const unit = pick([
      '<rdf:li>',
      '<xmp:CreatorTool ',
      '<xmp:CreatorTool>',
      ' xmp:CreatorTool="',
      '&#x',
      '<rdf:Bag><rdf:li>',
    ]);
    const text = `<x:xmpmeta>${unit.repeat(1 + randInt(30000))}</x:xmpmeta>`;
    return { kind, bytes: new TextEncoder().encode(text) };
  }
  if (kind === 'app11') {
    const segs = [];
    const count = 100 + randInt(4000);
    for (let i = 0; i < count; i++)
      segs.push(0xff, 0xeb, 0, 18, ...ascii('JP'), 0, randInt(4), ...be32(randInt(1e6)), ...be32(1), ...ascii('jumb'));
    return { kind, bytes: new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 2, ...segs, 0xff, 0xd9]) };
  }
  const boxes = [];
  for (let i = 0; i < 3000; i++) boxes.push(...be32(8), ...ascii('free'));
  return { kind, bytes: new Uint8Array([...be32(16), ...ascii('ftypisom'), 0, 0, 0, 0, ...boxes]) };
}

const WIN1252 = new TextDecoder('windows-1252');
const TARGETS = {
  readProvenance: (b) => readProvenance(b, inflateZlib),
  readVideoProvenance: (b) => readVideoProvenance(async (at, len) => b.subarray(at, at + len), b.length),
  parseTiff: (b) => {
    const at = b.length > 6 && b[0] === 0x45 ? 6 : randInt(Math.max(1, b.length));
    return parseTiff(b, at);
  },
  xmpFacts: (b) => xmpFacts(utf8(b.subarray(0, 262144))),
  scanText: (b) => scanText(WIN1252.decode(b.subarray(0, 5242880)).toLowerCase()),
  scanMeta: (b) => scanMeta(new Blob([b]), false),
  scanMetaVideo: (b) => scanMeta(new Blob([b]), true),
  exifThumbBytes: (b) => exifThumbBytes(b.subarray(0, 196608)),
};

// Times one call and records what went wrong.
async function timed(name, fn, input, i, label, run) {
  const st = run.stats[name];
  st.calls++;
  const start = performance.now();
  try {
    await fn(input);
  } catch (e) {
    st.thrown++;
    run.failures.push(`${name} threw on input ${i} (${label}): ${e && e.message}`);
  }
  const ms = performance.now() - start;
  if (ms > st.maxMs) st.maxMs = ms;
  if (ms > BOUND_MS) {
    st.slow++;
    run.failures.push(`${name} took ${ms.toFixed(0)} ms on input ${i} (${label})`);
  }
  if (ms > run.slowest.ms) run.slowest = { ms, name, label, i, input };
  run.peakRss = Math.max(run.peakRss, process.memoryUsage().rss);
}

// One mutated (or, one time in ten, generated) piece for a credential target.
function credentialInput(name, target, pieces, i) {
  if (i % 10 === 9 && (name === 'cbor' || name === 'der')) {
    return { label: `nested ${name}`, input: hostilePiece(name, randInt) };
  }
  const s = pick(pieces[target.seeds]);
  const m = pick(Object.keys(MUTATIONS));
  return { label: `${m} of ${s.name}`, input: MUTATIONS[m](s.bytes) };
}

async function main() {
  const seeds = await loadSeeds();
  const pieces = await credentialSeeds(root);
  const creds = credentialTargets(await loadTrustList(root));
  await loadBmffFile(root);
  const credNames = Object.keys(creds);
  const stats = Object.fromEntries(
    [...Object.keys(TARGETS), ...credNames].map((k) => [k, { calls: 0, thrown: 0, slow: 0, maxMs: 0 }]),
  );
  const byMutation = {};
  const failures = [];
  const run = { stats, failures, slowest: { ms: -1 }, peakRss: 0 };
  const t0 = performance.now();
  for (let i = 0; i < N; i++) {
    let label;
    let input;
    if (i % 10 === 9) {
      const n = nested();
      label = `nested ${n.kind}`;
      input = n.bytes;
    } else {
      const s = pick(seeds);
      const m = pick(Object.keys(MUTATIONS));
      label = `${m} of ${s.name}`;
      input = MUTATIONS[m](s.bytes);
    }
    const kind = label.split(' ')[0];
    byMutation[kind] = (byMutation[kind] || 0) + 1;
    for (const [name, fn] of Object.entries(TARGETS)) await timed(name, fn, input, i, label, run);
    // Each input of the file readers is matched by pieces for the credential readers, in turn.
    for (let k = 0; k < CRED_PER_INPUT; k++) {
      const j = i * CRED_PER_INPUT + k;
      const credName = credNames[j % credNames.length];
      const piece = credentialInput(credName, creds[credName], pieces, j);
      byMutation[piece.label.split(' ')[0]] = (byMutation[piece.label.split(' ')[0]] || 0) + 1;
      await timed(credName, creds[credName].run, piece.input, i, piece.label, run);
    }
  }
  const { slowest } = run;
  const total = (performance.now() - t0) / 1000;
  console.log(
    `fuzz-readers: ${N} inputs from ${seeds.length} real files, seed ${arg('seed', 1)}, bound ${BOUND_MS} ms, ${total.toFixed(1)} s, peak RSS ${(run.peakRss / 1048576).toFixed(0)} MiB`,
  );
  console.log('inputs by mutation:', JSON.stringify(byMutation));
  for (const [name, st] of Object.entries(stats)) {
    console.log(
      `  ${name.padEnd(20)} calls ${st.calls}  thrown ${st.thrown}  over bound ${st.slow}  slowest ${st.maxMs.toFixed(1)} ms`,
    );
  }
  await mkdir(join(root, 'build'), { recursive: true });
  const saved = join('build', 'fuzz-slowest.bin');
  await writeFile(join(root, saved), slowest.input);
  console.log(
    `slowest call: ${slowest.name} ${slowest.ms.toFixed(1)} ms on input ${slowest.i} (${slowest.label}, ${slowest.input.length} bytes), saved as ${saved}`,
  );
  for (const f of failures.slice(0, 20)) console.log('FAIL', f);
  if (failures.length) process.exitCode = 1;
}

await main();
