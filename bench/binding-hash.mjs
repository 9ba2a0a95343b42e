// Benchmark of the hard binding on big files, in chromium, on files picked as a user
// picks them (a File backed by the disk): the BMFF hash of a ~300 MB MP4 and the streamed
// data hash of a ~300 MB JPEG signed by a test key (verifyC2pa from the 8 MiB head, the
// rest read in pieces), each beside Web Crypto's SHA-256 of the same bytes in the same
// run (reading the file whole, then digesting it). Memory: the peak above idle of all
// chromium processes, sampled every 50 ms. The files are made on the fly under build/.
//
//   node bench/binding-hash.mjs [--mb 300] [--runs 3]
//
// Prints median times and peaks; never fails.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdir, open } from 'node:fs/promises';
import { join } from 'node:path';
import { launchChromium, EXPOSE_GC } from './chromium.mjs';
import { peakDuring } from './chromium-memory.mjs';
import { bundleScript, root } from '../scripts/page-assembly.mjs';
import { makeChain, signedJpeg, trustList, box, cat, be32 } from '../tests/support/c2pa-build.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const MIB = 1048576;
const SIZE = arg('mb', 300) * 1000000;
const RUNS = arg('runs', 3);
const CHUNK = 8 * MIB;
const dir = join(root, 'build', 'bench-binding');
const C2PA_UUID = Buffer.from('d8fec3d61b0e483c92975828877ec481', 'hex');

// Pseudo-random media bytes, the same every run, written a chunk at a time.
function* media(total) {
  let s = 0x9e3779b9;
  for (let done = 0; done < total; done += CHUNK) {
    const n = Math.min(CHUNK, total - done);
    const b = new Uint8Array(n);
    const w = new Uint32Array(b.buffer, 0, n >>> 2);
    for (let i = 0; i < w.length; i++) {
      s ^= s << 13;
      s ^= s >>> 17;
      s ^= s << 5;
      w[i] = s;
    }
    yield b;
  }
}

async function writeParts(path, parts) {
  const fh = await open(path, 'w');
  for (const p of parts) {
    if (p instanceof Uint8Array) await fh.write(p);
    else for (const b of p()) await fh.write(b);
  }
  await fh.close();
}

// An MP4 of ftyp, the credentials' uuid box, a moov whose stco holds chunk offsets, and
// one mdat; the BMFF v2 hash of it as the rule states (offset, then box bytes).
async function makeMp4() {
  const payload = SIZE;
  const ftyp = box('ftyp', 'isom', be32(512), 'isomiso2mp41');
  const uuid = box('uuid', C2PA_UUID, [0, 0, 0, 0], 'manifest\0', new Uint8Array(8), new Uint8Array(4000));
  const stco = box('stco', [0, 0, 0, 0], be32(1), be32(0));
  const moov = box('moov', box('trak', box('mdia', box('minf', box('stbl', stco)))));
  const mdatHead = cat(be32(1), 'mdat', be32(Math.floor((payload + 16) / 4294967296)), be32((payload + 16) >>> 0));
  const at = { uuid: ftyp.length, moov: ftyp.length + uuid.length };
  at.mdat = at.moov + moov.length;
  const h = createHash('sha256');
  const off = (o) => {
    const b = Buffer.alloc(8);
    b.writeBigUInt64BE(BigInt(o));
    return b;
  };
  h.update(off(at.moov));
  h.update(moov.subarray(0, moov.length - 4)); // the chunk offset (last 4 bytes) is left out
  h.update(off(at.mdat));
  h.update(mdatHead);
  for (const b of media(payload)) h.update(b);
  const path = join(dir, 'big.mp4');
  await writeParts(path, [ftyp, uuid, moov, mdatHead, () => media(payload)]);
  const v = {
    alg: 'sha256',
    hash: new Uint8Array(h.digest()),
    exclusions: [
      { xpath: '/uuid', data: [{ offset: 8, value: new Uint8Array(C2PA_UUID) }] },
      { xpath: '/ftyp' },
      { xpath: '/mfra' },
      { xpath: '/moov/trak/mdia/minf/stbl/stco', subset: [{ offset: 16, length: 0 }] },
    ],
  };
  return { path, v, carrier: [[at.uuid, at.uuid + uuid.length]], size: at.mdat + mdatHead.length + payload };
}

// A JPEG whose credentials (signed by a test key, trusted here) bind it all, the media
// bytes after its end-of-image marker included.
async function makeJpeg() {
  const c = await makeChain();
  const tail = () => media(SIZE);
  const jpeg = await signedJpeg({
    signer: { key: c.leafKey, chain: c.chain },
    hashOf: async (body) => {
      const h = createHash('sha256').update(body);
      for (const b of tail()) h.update(b);
      return new Uint8Array(h.digest());
    },
  });
  const path = join(dir, 'big.jpg');
  await writeParts(path, [jpeg, tail]);
  return { path, trust: trustList({ anchors: [['Essai SA', 'c2pa', c.rootCert]] }), size: jpeg.length + SIZE };
}

// Runs fn (which gives {ms, ...}) while sampling memory; adds the peak above idle.
async function measured(fn) {
  const { value, peak } = await peakDuring(fn);
  return { ...value, peak };
}

const PAGE = `
import { readProvenance } from './page/evidence/containers.js';
import { analyzeC2pa } from './page/credentials/manifest.js';
import { verifyC2pa } from './page/credentials/verify.js';
import { bmffBinding } from './page/credentials/bmff.js';
import { fileSource } from './page/credentials/digest.js';
const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());
const file = () => document.getElementById('f').files[0];
const readOf = (f) => (at, len) => bytesOf(f.slice(at, at + len));
const streamOf = (f) => (start, end) => f.slice(start, end).stream();
window.bench = {
  async jpeg(trust) {
    const f = file();
    const t0 = performance.now();
    const head = await bytesOf(f.slice(0, 8388608));
    const prov = await readProvenance(head, null, { analyzeC2pa });
    const k = await verifyC2pa(prov, head, f.size, { trust, read: readOf(f), stream: streamOf(f) });
    return { ms: performance.now() - t0, result: k.status + ' / ' + k.bind };
  },
  async mp4(v, carrier) {
    const f = file();
    const hash = Uint8Array.from(v.hash);
    const exclusions = v.exclusions.map((x) => x.data ? { ...x, data: x.data.map((d) => ({ ...d, value: Uint8Array.from(d.value) })) } : x);
    const t0 = performance.now();
    const r = await bmffBinding(crypto.subtle, { ...v, hash, exclusions }, 'SHA-256', fileSource(f.size, readOf(f), null, streamOf(f)), carrier);
    return { ms: performance.now() - t0, result: r.join(' ') };
  },
  async webcrypto() {
    const f = file();
    const t0 = performance.now();
    const bytes = await f.arrayBuffer();
    const t1 = performance.now();
    await crypto.subtle.digest('SHA-256', bytes);
    return { ms: performance.now() - t0, digestMs: performance.now() - t1, result: 'SHA-256' };
  },
};`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  await mkdir(dir, { recursive: true });
  const mp4 = await makeMp4();
  const jpeg = await makeJpeg();
  const script = await bundleScript({ contents: PAGE });
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><meta charset="utf-8"><input type="file" id="f"><script type="module">${script}</script>`);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const browser = await launchChromium(EXPOSE_GC);
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.bench);
  const plain = (x) => JSON.parse(JSON.stringify(x, (k, v) => (v instanceof Uint8Array ? Array.from(v) : v)));
  const rows = [];
  for (const [label, f, run] of [
    [
      'MP4, BMFF v2 hash (streamed)',
      mp4,
      () => page.evaluate(([v, c]) => window.bench.mp4(v, c), [plain(mp4.v), mp4.carrier]),
    ],
    ['MP4, Web Crypto SHA-256 (read whole)', mp4, () => page.evaluate(() => window.bench.webcrypto())],
    ['JPEG, verifyC2pa (streamed binding)', jpeg, () => page.evaluate((t) => window.bench.jpeg(t), plain(jpeg.trust))],
    ['JPEG, Web Crypto SHA-256 (read whole)', jpeg, () => page.evaluate(() => window.bench.webcrypto())],
  ]) {
    await page.setInputFiles('#f', f.path);
    const list = [];
    for (let i = 0; i < RUNS; i++) {
      await page.evaluate(() => globalThis.gc?.());
      await new Promise((r) => setTimeout(r, 300));
      list.push(await measured(run));
    }
    rows.push({ label, size: f.size, list });
  }
  await browser.close();
  server.close();
  console.log(
    `Hard binding of big files in chromium, ${RUNS} runs each (median; memory: peak above idle, all chromium processes)`,
  );
  const base = {};
  for (const { label, size, list } of rows) {
    const ms = median(list.map((r) => r.ms));
    const kind = label.split(',')[0];
    if (label.includes('Web Crypto')) base[kind] = ms;
    const digest =
      list[0].digestMs !== undefined ? ` (digest alone ${median(list.map((r) => r.digestMs)).toFixed(0)} ms)` : '';
    console.log(
      `  ${label.padEnd(40)} ${(size / 1e6).toFixed(0)} MB  ${ms.toFixed(0).padStart(6)} ms${digest}  ${(size / MIB / (ms / 1000)).toFixed(0)} MiB/s  peak +${(median(list.map((r) => r.peak)) / MIB).toFixed(0)} MiB  → ${list[0].result}`,
    );
  }
  for (const { label, list } of rows) {
    const kind = label.split(',')[0];
    if (!label.includes('Web Crypto') && base[kind]) {
      console.log(
        `  ${kind}: ${(median(list.map((r) => r.ms)) / base[kind]).toFixed(2)} × Web Crypto (read whole + digest)`,
      );
    }
  }
}

await main();
