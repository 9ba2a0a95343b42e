// Link benchmark, in chromium.
// 1. A direct link to a 300 MiB MP4 served on this machine (a real small MP4 followed by a
//    large "free" box, made on the fly, never written to disk): the link download
//    (downloadMedia, streamed into a file) against a plain fetch of the same address
//    into a Blob. Prints each one's throughput and the browser's peak memory above its
//    idle level while it runs (proportional set size of every chromium process: the
//    page and the browser process that keeps blob bytes), against the file size.
// 2. A YouTube-shaped link with keys, through the real launcher and the stand-in
//    service, the site's metadata and pictures answered by interception with real
//    JPEGs: the time from "Analyser" to the result drawn.
//   node bench/link-download.mjs [--mib 300] [--runs 3]     (needs build/: scripts/build.sh)
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { launchChromium, EXPOSE_GC } from './chromium.mjs';
import { peakDuring } from './chromium-memory.mjs';
import { harnessHtml } from '../tests/support/harness.mjs';
import { publicUrl } from '../tests/support/browser.mjs';
import { startLauncher } from '../tests/support/launcher.mjs';
import { startStandin } from '../tests/support/standin.mjs';
import { median } from './stats.mjs';
import { root } from '../scripts/page-assembly.mjs';

const { values: args } = parseArgs({
  options: { mib: { type: 'string', default: '300' }, runs: { type: 'string', default: '3' } },
});
const MIB = 1 << 20;
const size = Number(args.mib) * MIB;
const runs = Number(args.runs);

// ---- the file: a playable MP4 with a "free" box filling it up to `size`
const head = readFileSync(join(root, 'tests/fixtures/video/xmp_uuid.mp4'));
const freeLen = size - head.length;
const freeHeader = Buffer.alloc(8);
freeHeader.writeUInt32BE(freeLen, 0);
freeHeader.write('free', 4, 'latin1');
const zeros = Buffer.alloc(MIB);

function pump(res, done) {
  res.write(head);
  res.write(freeHeader);
  let left = freeLen - 8;
  const more = () => {
    while (left > 0) {
      const piece = zeros.subarray(0, Math.min(zeros.length, left));
      left -= piece.length;
      if (!res.write(piece)) return res.once('drain', more);
    }
    done();
  };
  more();
}

const files = http.createServer((req, res) => {
  res.writeHead(200, {
    'access-control-allow-origin': '*',
    'content-type': 'video/mp4',
    ...(req.url.startsWith('/nolength') ? {} : { 'content-length': String(size) }),
  });
  pump(res, () => res.end());
});
await new Promise((r) => files.listen(0, '127.0.0.1', r));
// Under a public-looking name (the page refuses addresses of this computer), which
// the benchmark's chromium maps to 127.0.0.1 (CHROMIUM_ARGS).
const fileUrl = `${publicUrl(files)}/clip.mp4`;

// Runs fn while sampling memory every 50 ms; { ms (the page's own timing), peak above idle }.
async function measured(fn) {
  const { value: ms, peak } = await peakDuring(fn);
  return { ms, peak };
}

const browser = await launchChromium(EXPOSE_GC);
const fmt = (bytes) => `${(bytes / MIB).toFixed(0)} MiB`;
const rate = (ms) => `${(size / MIB / (ms / 1000)).toFixed(0)} MiB/s`;

try {
  // ---- 1. download
  const html = await harnessHtml(`
    import { downloadMedia } from './page/video/download.js';
    let kept = null;
    window.bench = {
      // Each returns its own time; what it got stays alive until release() so it is measured.
      link: async (url) => {
        const t0 = performance.now();
        kept = await downloadMedia({ url }, null, () => {});
        if (kept.size !== ${size}) throw new Error('short file ' + kept.size);
        return performance.now() - t0;
      },
      plain: async (url) => {
        const t0 = performance.now();
        kept = await (await fetch(url)).blob();
        if (kept.size !== ${size}) throw new Error('short blob ' + kept.size);
        return performance.now() - t0;
      },
      release: async () => {
        kept = null;
        for (let i = 0; i < 3; i++) {
          gc();
          await new Promise((r) => setTimeout(r, 300));
        }
      },
    };
  `);
  // Served over http from another port than the file, as the launcher serves the page and
  // the video comes from elsewhere.
  const pages = http.createServer((req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end(html));
  await new Promise((r) => pages.listen(0, '127.0.0.1', r));
  const harnessUrl = `http://127.0.0.1:${pages.address().port}/`;
  // A fresh page for every run, so that each starts from the same idle level.
  const results = { plain: [], link: [], nolength: [] };
  for (let i = 0; i < runs; i++) {
    for (const [kind, fn, url] of [
      ['plain', 'plain', fileUrl],
      ['link', 'link', fileUrl],
      ['nolength', 'link', fileUrl.replace('/clip', '/nolength/clip')],
    ]) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(harnessUrl);
      await page.evaluate(() => window.bench.release());
      results[kind].push(await measured(() => page.evaluate(([f, u]) => window.bench[f](u), [fn, url])));
      await context.close();
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
  pages.close();

  console.log(
    `Direct link, ${fmt(size)} MP4 from 127.0.0.1, ${runs} runs (median; memory: peak above idle, all chromium processes)`,
  );
  const row = (label, list) => {
    const ms = median(list.map((r) => r.ms));
    const peak = median(list.map((r) => r.peak));
    console.log(
      `  ${label.padEnd(38)} ${(ms / 1000).toFixed(2)} s  ${rate(ms).padStart(9)}  peak +${fmt(peak)} (${(peak / size).toFixed(2)} × file)  [runs: ${list.map((r) => (r.ms / 1000).toFixed(1)).join(', ')} s]`,
    );
    return ms;
  };
  const plainMs = row('plain fetch into a Blob', results.plain);
  const linkMs = row('link download (declared length)', results.link);
  row('link download (no declared length)', results.nolength);
  console.log(`  link download / plain fetch time: ${(linkMs / plainMs).toFixed(2)} × (goal: within 2 ×)`);

  // ---- 2. YouTube-shaped link with keys, from "Analyser" to the result
  const svc = await startStandin({ generators: { sora: 0.7 } });
  const app = await startLauncher({ env: { QUORVANE_UPSTREAM: svc.url } });
  try {
    const jpeg = (p) => readFileSync(join(root, 'tests/fixtures', p));
    const pics = [
      'camera/sony-cybershot.jpg',
      'camera/olympus-c960.jpg',
      'camera/ricoh-rdc5300.jpg',
      'quality/cjpeg_custom_flat_table.jpg',
    ].map(jpeg);
    const times = [];
    for (let i = 0; i < runs; i++) {
      const id = `benchVideo${i}`;
      const context = await browser.newContext({ viewport: { width: 1180, height: 880 }, locale: 'fr-FR' });
      await context.route(
        (u) => u.hostname !== '127.0.0.1',
        (route) => {
          const u = new URL(route.request().url());
          const cors = { 'access-control-allow-origin': '*' };
          if (u.pathname === '/oembed') {
            return route.fulfill({
              headers: cors,
              contentType: 'application/json',
              body: JSON.stringify({ title: 'Essai', author_name: 'Banc' }),
            });
          }
          const m = /^\/vi\/[\w-]+\/maxres(default|\d)\.jpg$/.exec(u.pathname);
          if (m)
            return route.fulfill({
              headers: cors,
              contentType: 'image/jpeg',
              body: pics[m[1] === 'default' ? 0 : Number(m[1])],
            });
          if (u.pathname.endsWith('hqdefault.jpg'))
            return route.fulfill({ headers: cors, contentType: 'image/jpeg', body: pics[0] });
          return route.fulfill({ status: 404, headers: cors, body: '' });
        },
      );
      const page = await context.newPage();
      await page.goto(app.url);
      await page.click('#settingsBtn');
      await page.fill('#apiUser', 'user');
      await page.fill('#apiSecret', 'secret');
      await page.click('#settingsBtn');
      await page.click('#modeLink');
      await page.fill('#linkInput', `https://youtu.be/${id.slice(0, 11)}`);
      const t0 = performance.now();
      await page.click('#linkGo');
      await page.locator('#panel .verdict').waitFor({ timeout: 120000 });
      times.push(performance.now() - t0);
      await context.close();
    }
    console.log(`YouTube link with keys (4 published pictures, stand-in service through the launcher), ${runs} runs`);
    console.log(
      `  "Analyser" to the result: median ${(median(times) / 1000).toFixed(2)} s (runs: ${times.map((t) => (t / 1000).toFixed(2)).join(', ')} s)`,
    );
    console.log('  (the service client spaces its calls 1150 ms apart: 4 calls take at least 3.45 s)');
  } finally {
    await app.stop();
    await svc.close();
  }
} finally {
  await browser.close();
  files.closeAllConnections();
  files.close();
}
