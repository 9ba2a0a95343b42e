// The Content Credentials half of the readers' fuzz (bench/fuzz-readers.mjs runs it):
// the pieces of the real signed files (JUMBF runs, CBOR boxes, COSE signatures,
// certificates, time-stamp tokens) and the files themselves, mutated, go through the
// CBOR, JUMBF, DER, COSE and time-stamp readers and the whole analyzeC2pa + verifyC2pa
// path (the binding re-computed from the file through a range reader); the BMFF files and
// their hash assertions, mutated, go through the BMFF hash; the forged variants of the
// binding tests (tests/page/credentials/binding-forgeries.mjs) and of the credential
// tests (tests/support/forgeries.mjs), mutated, through the whole path again. Each target says which exceptions are its contract (cborParse's
// "cbor"); any other exception counts as thrown.
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { readProvenance, readVideoProvenance, inflateZlib } from '../page/evidence/containers.js';
import { cborParse } from '../page/credentials/cbor.js';
import { boxList, jumbNode, decodeBox } from '../page/credentials/jumbf.js';
import { derItem, derName, certNames } from '../page/credentials/der.js';
import { coseParts, coseSigner } from '../page/credentials/cose.js';
import { findStore, analyzeC2pa } from '../page/credentials/manifest.js';
import { parseCert, spkiInfo } from '../page/credentials/x509.js';
import { readTst, tstSigned } from '../page/credentials/timestamp.js';
import { verifyC2pa } from '../page/credentials/verify.js';
import { bmffBinding } from '../page/credentials/bmff.js';
import { fileSource } from '../page/credentials/digest.js';
import { trustList, trustDir } from '../scripts/trust-pack.mjs';
import { FORGERIES } from '../tests/page/credentials/binding-forgeries.mjs';
import { FORGERIES as CLAIM_FORGERIES, loadOriginals } from '../tests/support/forgeries.mjs';
import { makeChain, signedJpeg } from '../tests/support/c2pa-build.mjs';

const { subtle } = globalThis.crypto;

function* nodes(node) {
  yield node;
  for (const c of node.children) yield* nodes(c);
}

const isVideoBytes = (b) => b.length > 12 && b[4] === 0x66 && b[5] === 0x74 && b[8] === 0x69; // ftyp isom/iso*

async function provOf(name, bytes) {
  if (/\.mp4$/i.test(name) || (!name && isVideoBytes(bytes))) {
    return readVideoProvenance(async (at, len) => bytes.subarray(at, at + len), bytes.length, { analyzeC2pa });
  }
  return readProvenance(bytes, inflateZlib, { analyzeC2pa });
}

// Seeds of each piece, cut out of the signed files of tests/fixtures/c2pa.
export async function credentialSeeds(root) {
  const dir = join(root, 'tests', 'fixtures', 'c2pa');
  const seeds = {
    files: [],
    runs: [],
    cbor: [],
    cose: [],
    certs: [],
    tokens: [],
    bmff: [],
    bmffHashes: [],
    forged: [],
  };
  for (const name of await readdir(dir)) {
    if (/\.(md|json)$/.test(name)) continue;
    const bytes = new Uint8Array(await readFile(join(dir, name)));
    seeds.files.push({ name: `c2pa/${name}`, bytes });
    if (/\.(mp4|heic)$/i.test(name)) seeds.bmff.push({ name: `c2pa/${name}`, bytes });
    const prov = await provOf(name, bytes);
    for (const run of prov.jumbf) {
      seeds.runs.push({ name: `run of ${name}`, bytes: run });
      const store = findStore(run);
      if (!store) continue;
      for (const node of nodes(store)) {
        for (const d of node.data) {
          const piece = { name: `${node.label} of ${name}`, bytes: d.bytes };
          (node.label === 'c2pa.signature' ? seeds.cose : seeds.cbor).push(piece);
          if (/^c2pa\.hash\.bmff\.v[23]/.test(node.label)) seeds.bmffHashes.push(piece);
        }
        if (node.label !== 'c2pa.signature') continue;
        const cose = coseParts(node);
        for (const cert of cose?.chain ?? []) seeds.certs.push({ name: `certificate of ${name}`, bytes: cert });
        if (cose?.tst) seeds.tokens.push({ name: `time-stamp of ${name}`, bytes: cose.tst });
      }
    }
  }
  seeds.forged = await forgedSeeds(dir);
  return seeds;
}

// The forged variants of the binding tests, small ones only (the fuzz mutates copies).
async function forgedSeeds(dir) {
  const own = await makeChain();
  const ctx = {
    real: async (name) => new Uint8Array(await readFile(join(dir, name))),
    selfMade: async (opts) => ({
      bytes: await signedJpeg({ signer: { key: own.leafKey, chain: own.chain }, ...opts }),
    }),
  };
  const out = [];
  for (const f of FORGERIES.filter((x) => !x.big)) {
    const made = await f.make(ctx);
    out.push({ name: `forged: ${f.name}`, bytes: made.bytes });
  }
  // The forged claims, stores, chains, names and time-stamps of the credential tests.
  const originals = await loadOriginals();
  for (const f of CLAIM_FORGERIES) {
    out.push({ name: `forged: ${f.name}`, bytes: await f.make(originals[f.file]) });
  }
  return out;
}

// Verification as the page runs it: the binding read from the file in pieces.
async function verifyFile(b, trust) {
  const prov = await provOf('', b);
  const read = async (at, len) => b.subarray(at, at + len);
  if (prov?.c2pa?.present) await verifyC2pa(prov, isVideoBytes(b) ? null : b, b.length, { trust, read });
}

// Runs a reader that must not throw; cborParse may throw its own "cbor" error only.
function drainCbor(b) {
  const r = cborParse(b);
  try {
    for (let k = 0; k < 64 && r.pos < b.length; k++) r.item();
  } catch (e) {
    if (e?.message !== 'cbor') throw e;
  }
}

function walkJumbf(b) {
  for (const box of boxList(b, 0, b.length)) {
    if (box.type !== 'jumb') continue;
    for (const node of nodes(jumbNode(b, box, 0))) for (const d of node.data) decodeBox(d);
  }
}

function readDer(b) {
  certNames(b);
  const cert = parseCert(b);
  if (cert) spkiInfo(cert.spki);
  const top = derItem(b, 0);
  if (top) derName(b, top);
}

// Target name → {seeds (key of credentialSeeds), run(bytes)}.
export function credentialTargets(trust) {
  const entry = (bytes) => ({ type: 'cbor', bytes });
  return {
    cbor: { seeds: 'cbor', run: drainCbor },
    jumbf: { seeds: 'runs', run: walkJumbf },
    der: { seeds: 'certs', run: readDer },
    cose: {
      seeds: 'cose',
      run: (b) => {
        coseParts({ data: [entry(b)] });
        coseSigner(entry(b));
      },
    },
    timestamp: {
      seeds: 'tokens',
      run: async (b) => {
        readTst(b);
        await tstSigned(subtle, b);
      },
    },
    c2paVerify: { seeds: 'files', run: (b) => verifyFile(b, trust) },
    bmffFile: { seeds: 'bmff', run: (b) => verifyFile(b, trust) },
    forged: { seeds: 'forged', run: (b) => verifyFile(b, trust) },
    bmffHash: {
      seeds: 'bmffHashes',
      run: async (b) => {
        // A mutated assertion over the untouched video it came from.
        const v = decodeBox(entry(b));
        if (v && typeof v === 'object')
          await bmffBinding(
            subtle,
            v,
            'SHA-256',
            fileSource(VIDEO.length, (at, len) => VIDEO.subarray(at, at + len)),
            VIDEO_CARRIER,
          );
      },
    },
  };
}

export const loadTrustList = (root) => trustList(trustDir(root));

// The BMFF file the mutated hash assertions are checked against, and its credentials' box.
let VIDEO = new Uint8Array(0);
let VIDEO_CARRIER = [];
export async function loadBmffFile(root) {
  VIDEO = new Uint8Array(await readFile(join(root, 'tests', 'fixtures', 'c2pa', 'video1.mp4')));
  const prov = await provOf('video1.mp4', VIDEO);
  VIDEO_CARRIER = prov.jumbfAt[0] ?? [];
}

// Generated hostile pieces: deep nesting and huge declared counts.
export function hostilePiece(kind, randInt) {
  const depth = 100 + randInt(20000);
  if (kind === 'cbor') {
    const forms = [
      () => new Uint8Array(depth).fill(0x81), // arrays of one, nested
      () => new Uint8Array(depth).fill(0x9f), // indefinite arrays, never closed
      () => Uint8Array.of(0x9b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01), // 2^63 elements
      () => Uint8Array.of(0xbb, 0, 0, 0, 1, 0, 0, 0, 0, 0x01), // 2^32 pairs
      () => new Uint8Array(depth * 2).map((_, i) => (i % 2 ? 0x01 : 0xd8)), // tags on tags
      () => new Uint8Array(60000).fill(0x80).map((v, i) => (i === 0 ? 0x99 : v)), // 65535 empty arrays announced
    ];
    return forms[randInt(forms.length)]();
  }
  // DER: constructed items nested to the depth, each with a 4-byte length.
  const b = new Uint8Array(depth * 6);
  for (let d = 0; d < depth; d++) {
    const len = (depth - d - 1) * 6;
    b.set([0x30, 0x84, len >>> 24, (len >>> 16) & 255, (len >>> 8) & 255, len & 255], d * 6);
  }
  return b;
}
