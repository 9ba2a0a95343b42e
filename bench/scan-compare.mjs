// Before/after benchmark of the metadata scan: `scanMeta` of an earlier commit against the
// working tree's, on the same files in the same run, runs interleaved (old, new, old, new…)
// so that a busy machine slows both alike. Also checks that both give the same record.
// In Node, then in headless chromium (files picked through a file input).
//
//   node bench/scan-bench.mjs --keep --no-browser   # makes the JPEG, PNG and video, keeps them
//   node bench/scan-compare.mjs --rev <commit> [--runs 7] [--no-browser] FILE...
//
// A PNG of a ComfyUI generation (noise, its prompt and workflow as text chunks) is made and
// added, so that the route that decodes the text is measured too. Prints median ms.
import { mkdtemp, rm, writeFile, readFile } from 'node:fs/promises';
import * as fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { pathToFileURL } from 'node:url';
import { File } from 'node:buffer'; // a global only from Node 20
import { launchChromium } from './chromium.mjs';
import { bundleScript } from '../scripts/page-assembly.mjs';
import { pngChunk } from '../page/style/icon.mjs';
import { median } from './stats.mjs';
import { root } from '../scripts/page-assembly.mjs';

const argv = process.argv.slice(2);
const opt = (name) => (argv.includes(`--${name}`) ? argv[argv.indexOf(`--${name}`) + 1] : undefined);
const REV = opt('rev');
const RUNS = Number(opt('runs')) || 7;
const paths = argv.filter((a, i) => !a.startsWith('--') && !['--rev', '--runs'].includes(argv[i - 1]));
if (!REV) {
  console.error('usage: node bench/scan-compare.mjs --rev <commit> [--runs 7] [--no-browser] FILE...');
  process.exit(2);
}
const MiB = 1048576;
const TYPES = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  heic: 'image/heic',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
};
const typeOf = (p) => TYPES[p.split('.').pop().toLowerCase()] || '';

async function makeComfyPng(dir) {
  const w = 1024;
  const h = 1024;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  randomFillSync(raw);
  for (let y = 0; y < h; y++) raw[y * (w * 3 + 1)] = 0;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const nodes = {};
  for (let i = 1; i <= 40; i++)
    nodes[i] = {
      inputs: { seed: i, steps: 30, cfg: 7, text: 'a lighthouse at dusk, film grain' },
      class_type: i === 3 ? 'KSampler' : 'CLIPTextEncode',
    };
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk('IHDR', ihdr),
    pngChunk('tEXt', Buffer.from(`prompt\0${JSON.stringify(nodes)}`, 'latin1')),
    pngChunk(
      'tEXt',
      Buffer.from(`workflow\0${JSON.stringify({ nodes: Object.values(nodes), version: 0.4 })}`, 'latin1'),
    ),
    pngChunk('IDAT', deflateSync(raw, { level: 0 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
  const out = join(dir, 'comfyui-3mb.png');
  await writeFile(out, png);
  return out;
}

// The page's sources at the given commit, in a temporary folder.
function oldPage(dir) {
  execFileSync('sh', ['-c', `git -C "$1" archive "$2" page | tar -x -C "$3"`, 'sh', root, REV, dir]);
  return join(dir, 'page', 'evidence', 'scan.js');
}

const summary = (r) =>
  JSON.stringify({
    ...r,
    prov: r.prov && { ...r.prov, exifBlocks: r.prov.exifBlocks.length, jumbf: r.prov.jumbf.length },
  });

async function nodeRuns(files, scans) {
  const out = [];
  for (const f of files) {
    const blob = fs.openAsBlob ? await fs.openAsBlob(f.path) : new Blob([await readFile(f.path)]);
    const file = new File([blob], basename(f.path), { type: f.type });
    const first = [];
    for (const scan of scans) first.push(summary(await scan(file, f.video)));
    const times = scans.map(() => []);
    for (let i = 0; i < RUNS; i++) {
      for (const [k, scan] of scans.entries()) {
        const t0 = performance.now();
        await scan(file, f.video);
        times[k].push(performance.now() - t0);
      }
    }
    out.push({ same: first.every((s) => s === first[0]), ms: times.map(median) });
  }
  return out;
}

async function browserRuns(files, scanPaths) {
  const bundles = [];
  for (const [k, p] of scanPaths.entries()) {
    bundles.push(
      await bundleScript({
        contents: `import { scanMeta } from ${JSON.stringify(p)}; (window.scans ||= [])[${k}] = scanMeta;`,
      }),
    );
  }
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.setContent('<input type="file" id="f" multiple>');
    for (const content of bundles) await page.addScriptTag({ content });
    await page.addScriptTag({ content: `window.median = ${median.toString()};` });
    await page.setInputFiles(
      '#f',
      files.map((f) => f.path),
    );
    return await page.evaluate(
      async ({ videos, runs }) => {
        const median = window.median;
        const summary = (r) =>
          JSON.stringify({
            ...r,
            prov: r.prov && { ...r.prov, exifBlocks: r.prov.exifBlocks.length, jumbf: r.prov.jumbf.length },
          });
        const list = document.getElementById('f').files;
        const out = [];
        for (let i = 0; i < list.length; i++) {
          const first = [];
          for (const scan of window.scans) first.push(summary(await scan(list[i], videos[i])));
          const times = window.scans.map(() => []);
          for (let r = 0; r < runs; r++) {
            for (const [k, scan] of window.scans.entries()) {
              const t0 = performance.now();
              await scan(list[i], videos[i]);
              times[k].push(performance.now() - t0);
            }
          }
          out.push({ same: first.every((s) => s === first[0]), ms: times.map(median) });
        }
        return out;
      },
      { videos: files.map((f) => f.video), runs: RUNS },
    );
  } finally {
    await browser.close();
  }
}

async function main() {
  const dir = await mkdtemp(join(tmpdir(), 'quorvane-compare-'));
  try {
    const oldScan = oldPage(dir);
    const files = [...paths, await makeComfyPng(dir)].map((p) => ({
      path: p,
      type: typeOf(p),
      video: typeOf(p).startsWith('video/'),
    }));
    const scanPaths = [oldScan, join(root, 'page', 'evidence', 'scan.js')];
    const scans = [];
    for (const p of scanPaths) scans.push((await import(pathToFileURL(p).href)).scanMeta);
    const node = await nodeRuns(files, scans);
    const web = argv.includes('--no-browser') ? null : await browserRuns(files, scanPaths);
    console.log(`scanMeta at ${REV} vs working tree: median of ${RUNS} interleaved runs (ms)`);
    for (const [i, f] of files.entries()) {
      const line = (where, r) =>
        `  ${where.padEnd(8)} before ${r.ms[0].toFixed(1)}  after ${r.ms[1].toFixed(1)}  ×${(r.ms[0] / r.ms[1]).toFixed(1)}  same record: ${r.same}`;
      console.log(`${basename(f.path)} (${(fs.statSync(f.path).size / MiB).toFixed(1)} MiB)`);
      console.log(line('node', node[i]));
      if (web) console.log(line('chromium', web[i]));
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

await main();
