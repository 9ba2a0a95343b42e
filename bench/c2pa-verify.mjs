// Benchmark of the Content Credentials verification in chromium: verifyC2pa (the page's
// own modules, bundled as the page is) on every signed test file and on a ~50 MB JPEG
// made on the fly by putting firefly-1.jpg's credentials in front of a large noise
// picture (its binding no longer matches: "altered" is expected). Beside each figure,
// in the same run: Web Crypto's SHA-256 of the same bytes (the floor of the hard
// binding) and the official C2PA web SDK (@contentauth/c2pa-web, a dev-only dependency
// of this benchmark) reading and validating the same file with the same trust files.
//
//   node bench/c2pa-verify.mjs [--runs 7] [--big-mb 50] [--no-sdk]
//
// Prints median times in ms; never fails.
import { launchChromium } from './chromium.mjs';
import { build } from 'esbuild';
import { createServer } from 'node:http';
import { readFile, readdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join, dirname, extname } from 'node:path';
import { bundleScript, root } from '../scripts/page-assembly.mjs';
import { trustDir } from '../scripts/trust-pack.mjs';

const require = createRequire(import.meta.url);
const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const RUNS = arg('runs', 7);
const BIG_MB = arg('big-mb', 50);
const WITH_SDK = !process.argv.includes('--no-sdk');
const FIXTURES = join(root, 'tests', 'fixtures', 'c2pa');
const TYPES = { '.jpg': 'image/jpeg', '.png': 'image/png', '.heic': 'image/heic', '.mp4': 'video/mp4' };

const OURS = `
import { readProvenance, readVideoProvenance } from './page/evidence/containers.js';
import { analyzeC2pa } from './page/credentials/manifest.js';
import { verifyC2pa } from './page/credentials/verify.js';
window.quorvane = { readProvenance, readVideoProvenance, analyzeC2pa, verifyC2pa };`;

// Serves the page's bundle, the SDK's files and the test files from this machine only:
// nothing is fetched from the internet.
async function serve(files) {
  const sdkDist = dirname(require.resolve('@contentauth/c2pa-web'));
  const ours = await bundleScript({ contents: OURS });
  const routes = {
    '/': ['text/html', '<!doctype html><meta charset="utf-8"><title>bench</title>'],
    '/quorvane.js': ['text/javascript', ours],
  };
  if (WITH_SDK) {
    // The SDK imports its own dependencies by bare names: bundled here, its wasm served as a file.
    const sdk = await build({
      stdin: { contents: "export { createC2pa } from '@contentauth/c2pa-web';", resolveDir: root, loader: 'js' },
      bundle: true,
      format: 'esm',
      write: false,
      logLevel: 'silent',
    });
    routes['/sdk.js'] = ['text/javascript', sdk.outputFiles[0].text];
  }
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    try {
      let body;
      let type;
      if (routes[path]) [type, body] = routes[path];
      else if (path.startsWith('/sdk/')) {
        body = await readFile(join(sdkDist, path.slice(5).replace(/\.\./g, '')));
        type = path.endsWith('.wasm') ? 'application/wasm' : 'text/javascript';
      } else if (path.startsWith('/trust/')) {
        body = await readFile(join(trustDir(root), path.slice(7).replace(/\.\./g, '')));
        type = 'text/plain';
      } else if (files[path.slice(1)]) {
        body = await readFile(files[path.slice(1)]);
        type = 'application/octet-stream';
      } else throw new Error('not found');
      res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

// Inside the page: every measurement of one file.
async function measure({ name, type, runs, withSdk, big }) {
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  const time = async (fn) => {
    await fn(); // warm-up: caches, JIT, the inflated trust list
    const t = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      await fn();
      t.push(performance.now() - t0);
    }
    return median(t);
  };
  const q = window.quorvane;
  const bytes = big ? window.bigFile : new Uint8Array(await (await fetch(`/${name}`)).arrayBuffer());
  const video = type.startsWith('video/');
  const prov = video
    ? await q.readVideoProvenance(async (at, len) => bytes.subarray(at, at + len), bytes.length, q)
    : await q.readProvenance(bytes, null, q);
  const out = { name, bytes: bytes.length, status: 'aucun C2PA' };
  if (prov.c2pa?.present) {
    const fileBytes = video ? null : bytes;
    const check = await q.verifyC2pa(prov, fileBytes, bytes.length);
    out.status = check.status + (check.bind === 'bad' ? ' (liaison rompue)' : '');
    out.ours = await time(() => q.verifyC2pa(prov, fileBytes, bytes.length));
  }
  out.sha256 = await time(() => crypto.subtle.digest('SHA-256', bytes));
  if (withSdk) {
    const blob = new Blob([bytes], { type });
    try {
      const read = async () => {
        const reader = await window.sdk.reader.fromBlob(type, blob);
        if (!reader) return null;
        const store = await reader.manifestStore();
        await reader.free();
        return store;
      };
      const store = await read();
      out.sdkState = store?.validation_state ?? 'aucun C2PA';
      out.sdk = await time(read);
    } catch (e) {
      out.sdkState = `erreur : ${String(e?.message ?? e).slice(0, 60)}`;
    }
  }
  return out;
}

// A noise picture of about `mb` megabytes encoded by the browser, with the credentials
// segments of a signed JPEG put right after its start marker.
async function makeBig({ mb, donor }) {
  const src = new Uint8Array(await (await fetch(`/${donor}`)).arrayBuffer());
  const segments = [];
  for (let i = 2; i + 4 <= src.length;) {
    if (src[i] !== 0xff || src[i + 1] === 0xda) break;
    const len = (src[i + 2] << 8) | src[i + 3];
    if (src[i + 1] === 0xeb) segments.push(src.subarray(i, i + 2 + len));
    i += 2 + len;
  }
  // A noise picture of side × side pixels, encoded; the side is corrected once from
  // the first size obtained.
  const encode = async (side) => {
    const canvas = new OffscreenCanvas(side, side);
    const ctx = canvas.getContext('2d');
    const rows = 256;
    const img = ctx.createImageData(side, rows);
    for (let y = 0; y < side; y += rows) {
      for (let i = 0; i < img.data.length; i += 65536) crypto.getRandomValues(img.data.subarray(i, i + 65536));
      for (let i = 3; i < img.data.length; i += 4) img.data[i] = 255;
      ctx.putImageData(img, 0, y);
    }
    return new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.92 })).arrayBuffer());
  };
  const guess = Math.round(Math.sqrt((mb * 1e6) / 2));
  let jpeg = await encode(guess);
  if (Math.abs(jpeg.length - mb * 1e6) > mb * 5e4)
    jpeg = await encode(Math.round(guess * Math.sqrt((mb * 1e6) / jpeg.length)));
  const total = segments.reduce((n, s) => n + s.length, 0);
  const out = new Uint8Array(jpeg.length + total);
  out.set(jpeg.subarray(0, 2));
  let at = 2;
  for (const s of segments) {
    out.set(s, at);
    at += s.length;
  }
  out.set(jpeg.subarray(2), at);
  window.bigFile = out;
  return out.length;
}

async function main() {
  const names = (await readdir(FIXTURES)).filter((n) => TYPES[extname(n).toLowerCase()]).sort();
  const files = Object.fromEntries(names.map((n) => [n, join(FIXTURES, n)]));
  const { server, base } = await serve(files);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(base + '/');
    await page.addScriptTag({ url: '/quorvane.js' });
    let withSdk = WITH_SDK;
    if (withSdk) {
      const trust = ['c2pa/C2PA-TRUST-LIST.pem', 'itl/anchors.pem'];
      withSdk = await page.evaluate(
        async ({ trust }) => {
          try {
            const text = async (p) => (await fetch(`/trust/${p}`)).text();
            const { createC2pa } = await import('/sdk.js');
            window.sdk = await createC2pa({
              wasmSrc: '/sdk/resources/c2pa_bg.wasm',
              settings: {
                trust: {
                  trustAnchors: (await Promise.all(trust.map(text))).join('\n'),
                  allowedList: await text('itl/allowed.pem'),
                  trustConfig: await text('sdk/valid_eku_oids.cfg'),
                },
                verify: { verifyTrust: true, verifyAfterReading: true, ocspFetch: false, remoteManifestFetch: false },
              },
            });
            return true;
          } catch (e) {
            return `${e?.message ?? e}`;
          }
        },
        { trust },
      );
      if (withSdk !== true) console.log(`c2pa-web could not start here: ${withSdk}`);
      withSdk = withSdk === true;
    }
    const results = [];
    for (const name of names) {
      const type = TYPES[extname(name).toLowerCase()];
      results.push(await page.evaluate(measure, { name, type, runs: RUNS, withSdk, big: false }));
    }
    const bigBytes = await page.evaluate(makeBig, { mb: BIG_MB, donor: 'firefly-1.jpg' });
    const big = await page.evaluate(measure, {
      name: `grande-image-${Math.round(bigBytes / 1e6)}mo.jpg`,
      type: 'image/jpeg',
      runs: Math.min(RUNS, 5),
      withSdk,
      big: true,
    });
    results.push(big);
    print(results, withSdk);
  } finally {
    await browser.close();
    server.close();
  }
}

function print(results, withSdk) {
  const f = (v) => (typeof v === 'number' ? v.toFixed(1) : '-');
  console.log(`c2pa-verify: chromium, median of ${RUNS} runs (5 for the large file), ms`);
  console.log(
    [
      'file'.padEnd(36),
      'bytes'.padStart(10),
      'verifyC2pa'.padStart(11),
      'sha-256'.padStart(8),
      '× floor'.padStart(8),
      ...(withSdk ? ['c2pa-web'.padStart(9), 'ours/sdk'.padStart(9)] : []),
      '  status (ours | c2pa-web)',
    ].join(' '),
  );
  for (const r of results) {
    console.log(
      [
        r.name.padEnd(36),
        String(r.bytes).padStart(10),
        f(r.ours).padStart(11),
        f(r.sha256).padStart(8),
        (r.ours ? (r.ours / r.sha256).toFixed(2) : '-').padStart(8),
        ...(withSdk ? [f(r.sdk).padStart(9), (r.ours && r.sdk ? (r.ours / r.sdk).toFixed(2) : '-').padStart(9)] : []),
        `  ${r.status}${withSdk ? ` | ${r.sdkState}` : ''}`,
      ].join(' '),
    );
  }
}

await main();
