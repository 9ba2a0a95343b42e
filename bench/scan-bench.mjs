// Benchmark of the metadata scan (`scanMeta`: raw text scan, container readers, EXIF, XMP,
// texts and C2PA boxes) on three files made on the fly: a 12 MP camera JPEG, a 20 MB PNG
// with many text chunks and a 300 MB video. Same run, same files: exifr's full parse and
// `exiftool -fast`, in Node, then scanMeta and exifr inside chromium.
//
//   node bench/scan-bench.mjs [--runs 5] [--no-browser] [--keep]
//
// Prints median times in ms and the ratios scanMeta / exifr and scanMeta / exiftool.
import { mkdtemp, rm, readFile, writeFile, open, stat } from 'node:fs/promises';
import * as fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { File } from 'node:buffer'; // a global only from Node 20
import exifr from 'exifr';
import { scanMeta } from '../page/evidence/scan.js';
import { runInBrowser } from './scan-bench-browser.mjs';
import { pngChunk } from '../page/style/icon.mjs';
import { median } from './stats.mjs';
import { root } from '../scripts/page-assembly.mjs';

const argv = process.argv.slice(2);
const RUNS = Number(argv[argv.indexOf('--runs') + 1]) || 5;
const MiB = 1048576;

async function timeRuns(fn) {
  await fn(); // warm-up: first-call compilation is not what a user waits for twice
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await fn();
    times.push(performance.now() - t0);
  }
  return median(times);
}

// ---- the three files

// A photo scaled to 4000×3000 by ImageMagick, keeping its camera EXIF.
function makeCameraJpeg(dir) {
  const out = join(dir, 'camera-12mp.jpg');
  const src = join(root, 'tests', 'fixtures', 'camera', 'fujifilm-finepix40i.jpg');
  // Grain makes the file as heavy as a real 12 MP photo (a smooth upscale compresses to little).
  const r = spawnSync('convert', [
    src,
    '-resize',
    '4000x3000!',
    '-attenuate',
    '0.6',
    '+noise',
    'Gaussian',
    '-quality',
    '92',
    out,
  ]);
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
  return out;
}

// A decodable 8-bit RGB PNG of noise (stored deflate) carrying ~2000 tEXt chunks, 60 zTXt
// chunks of generation settings and an XMP iTXt, ~20 MB in all.
async function makeTextPng(dir) {
  const w = 2000;
  const h = 2700;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  randomFillSync(raw);
  for (let y = 0; y < h; y++) raw[y * (w * 3 + 1)] = 0; // filter type 0 on every row
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const texts = [];
  for (let i = 0; i < 2000; i++)
    texts.push(pngChunk('tEXt', Buffer.from(`note${i}\0${'calibration line of the scanner; '.repeat(64)}`, 'latin1')));
  for (let i = 0; i < 60; i++) {
    texts.push(
      pngChunk(
        'zTXt',
        Buffer.concat([
          Buffer.from(`parameters${i}\0\0`),
          deflateSync(`a lighthouse at dusk\nSteps: 30, Sampler: Euler a, CFG scale: 7, Seed: ${i}`),
        ]),
      ),
    );
  }
  const xmp =
    '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description xmp:CreatorTool="Bench" Iptc4xmpExt:DigitalSourceType="http://cv.iptc.org/newscodes/digitalsourcetype/digitalCapture"/></rdf:RDF></x:xmpmeta>';
  texts.push(pngChunk('iTXt', Buffer.from(`XML:com.adobe.xmp\0\0\0\0\0${xmp}`, 'utf8')));
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk('IHDR', ihdr),
    ...texts,
    pngChunk('IDAT', deflateSync(raw, { level: 0 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
  const out = join(dir, 'texts-20mb.png');
  await writeFile(out, png);
  return out;
}

const be32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
};
const isoBox = (type, ...payload) => {
  const body = Buffer.concat(payload);
  return Buffer.concat([be32(8 + body.length), Buffer.from(type, 'latin1'), body]);
};

// A phone-like MP4 of 300 MB: ftyp, a 300 MB mdat of incompressible bytes, an XMP uuid box
// and the moov at the end with Apple metadata keys, as cameras write before any faststart.
async function makeVideo(dir) {
  const out = join(dir, 'video-300mb.mp4');
  const fh = await open(out, 'w');
  const mdatSize = 300 * MiB;
  await fh.write(isoBox('ftyp', Buffer.from('qt  \0\0\0\0qt  ', 'latin1')));
  await fh.write(Buffer.concat([be32(mdatSize + 8), Buffer.from('mdat')]));
  const chunk = Buffer.alloc(16 * MiB);
  for (let left = mdatSize; left > 0; left -= chunk.length) {
    randomFillSync(chunk);
    await fh.write(chunk, 0, Math.min(chunk.length, left));
  }
  const xmp = Buffer.from(
    '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description xmp:CreatorTool="Bench"/></rdf:RDF></x:xmpmeta>',
  );
  await fh.write(isoBox('uuid', Buffer.from('be7acfcb97a942e89c71999491e3afac', 'hex'), xmp));
  const keys = isoBox('keys', Buffer.alloc(8), Buffer.from('com.apple.quicktime.make com.apple.quicktime.model'));
  await fh.write(isoBox('moov', isoBox('mvhd', Buffer.alloc(100)), isoBox('meta', Buffer.alloc(4), keys)));
  await fh.close();
  return out;
}

// ---- Node measurements

async function fileOf(path, type) {
  const name = path.split('/').pop();
  // A file-backed Blob where Node offers one (20+), else the bytes in memory.
  const blob = fs.openAsBlob ? await fs.openAsBlob(path) : new Blob([await readFile(path)]);
  return new File([blob], name, { type });
}

function exiftoolMs(path) {
  return timeRuns(async () => {
    // Output goes to /dev/null: it is the reading that is timed, and it can be megabytes.
    const r = spawnSync('exiftool', ['-fast', '-j', path], { stdio: ['ignore', 'ignore', 'pipe'] });
    if (r.status !== 0 && r.status !== 1) throw new Error(`exiftool failed: ${r.error || r.stderr}`);
  });
}

// exifr's "parse everything" as documented (it reads the file in chunks, only as far as
// its segments go), and the same over the whole file, which is what the scan reads.
const EXIFR_WHOLE = {
  tiff: true,
  xmp: true,
  icc: true,
  iptc: true,
  jfif: true,
  ihdr: true,
  makerNote: true,
  userComment: true,
  multiSegment: true,
  chunked: false,
};

async function exifrMs(input, options) {
  try {
    await exifr.parse(input, options);
  } catch (e) {
    return { na: e.message };
  }
  return timeRuns(() => exifr.parse(input, options));
}

const fmt = (v) => (typeof v === 'number' ? v.toFixed(1) : `n/a${v && v.na ? ` (${v.na})` : ''}`);
const ratio = (a, b) => (typeof a === 'number' && typeof b === 'number' ? (a / b).toFixed(2) : 'n/a');

async function main() {
  const dir = await mkdtemp(join(tmpdir(), 'quorvane-bench-'));
  try {
    process.stdout.write('making files… ');
    const files = [
      { label: '12 MP camera JPEG', path: makeCameraJpeg(dir), type: 'image/jpeg', video: false },
      { label: '20 MB PNG, 2061 text chunks', path: await makeTextPng(dir), type: 'image/png', video: false },
      { label: '300 MB MP4 video', path: await makeVideo(dir), type: 'video/mp4', video: true },
    ];
    for (const f of files) f.size = (await stat(f.path)).size;
    console.log('done');

    const rows = [];
    for (const f of files) {
      const file = await fileOf(f.path, f.type);
      const scan = await scanMeta(file, f.video);
      const node = await timeRuns(() => scanMeta(file, f.video));
      const ex = await exifrMs(f.path, true);
      const whole = await exifrMs(f.path, EXIFR_WHOLE);
      const et = await exiftoolMs(f.path);
      rows.push({ f, scan, node, exifr: ex, whole, exiftool: et });
    }
    let browser = null;
    if (!argv.includes('--no-browser')) browser = await runInBrowser(files, RUNS, EXIFR_WHOLE);

    console.log(`\nmedian of ${RUNS} runs after one warm-up (ms); ratio < 1 means scanMeta is faster`);
    for (const [i, r] of rows.entries()) {
      const p = r.scan.prov;
      console.log(
        `\n${r.f.label} (${(r.f.size / MiB).toFixed(1)} MiB): format ${p ? p.format : 'none'}, ` +
          `${p && p.exif ? Object.keys(p.exif).length : 0} EXIF tags, ${p ? p.texts.length : 0} texts, ${p ? p.xmp.length : 0} XMP, ` +
          `quality ${p ? p.quality : 'n/a'}, core [${r.scan.core}], mobileVideo ${r.scan.mobileVideo}`,
      );
      const line = (where, scan, ex, whole) =>
        console.log(
          `  ${where.padEnd(8)} scanMeta ${fmt(scan)}  exifr ${fmt(ex)}  exifr whole-file ${fmt(whole)}` +
            `  exiftool -fast ${fmt(r.exiftool)}  ratio/exifr ${ratio(scan, ex)}  ratio/exifr-whole ${ratio(scan, whole)}  ratio/exiftool ${ratio(scan, r.exiftool)}`,
        );
      line('node', r.node, r.exifr, r.whole);
      if (browser) line('chromium', browser[i].scan, browser[i].exifr, browser[i].whole);
    }
  } finally {
    if (argv.includes('--keep')) console.log(`files kept in ${dir}`);
    else await rm(dir, { recursive: true, force: true });
  }
}

await main();
