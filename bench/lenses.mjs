// Lens maps and the hidden-thumbnail check on a 12-megapixel photo, in headless
// chromium inside the real page (markup, style sheet and modules as shipped):
// median time of each lens from the click to the drawn map, the longest
// main-thread task seen while it was drawn, and the median time of checkExifThumb.
//
//   node bench/lenses.mjs [--runs 5]
//
// The photo is made on the fly: a 4000 × 3000 JPEG of gradients, shapes and grain,
// with an EXIF block whose thumbnail is the same picture at 160 × 120. Prints
// figures; never fails.
import { writeFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';
import { exifJpeg } from '../tests/support/exif-jpeg.mjs';
import { harnessHtml } from '../tests/support/harness.mjs';
import { median } from './stats.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const RUNS = arg('runs', 5);
const W = 4000;
const H = 3000;

async function pageFile(dir) {
  const html = await harnessHtml(`
    import { items, setSel } from './page/base/state.js';
    import { renderAll } from './page/app/render.js';
    import * as lenses from './page/forensics/lenses.js';
    import { checkExifThumb } from './page/forensics/thumbnail.js';
    window.__bench = { items, setSel, renderAll, lenses, checkExifThumb };`);
  await writeFile(join(dir, 'index.html'), html);
  return pathToFileURL(join(dir, 'index.html')).href;
}

// A photo-like picture (and a second one, slightly changed, to compare with), as
// JPEG bytes, and its 160 × 120 thumbnail.
function makePictures({ W, H }) {
  const paint = (shift) => {
    const c = new OffscreenCanvas(W, H);
    const g = c.getContext('2d', { willReadFrequently: true });
    const grad = g.createLinearGradient(0, 0, W, H);
    grad.addColorStop(0, '#2b3a4a');
    grad.addColorStop(0.5, '#9c8f6a');
    grad.addColorStop(1, '#e8dcc0');
    g.fillStyle = grad;
    g.fillRect(0, 0, W, H);
    for (let i = 0; i < 600; i++) {
      g.fillStyle = `hsla(${(i * 37) % 360},45%,${25 + (i % 50)}%,0.8)`;
      g.beginPath();
      g.arc(((i * 997) % W) + shift, (i * 613) % H, 10 + (i % 220), 0, 7);
      g.fill();
    }
    // Sensor-like grain, band by band.
    let seed = 1;
    for (let y = 0; y < H; y += 250) {
      const band = g.getImageData(0, y, W, 250);
      const d = band.data;
      for (let i = 0; i < d.length; i += 4) {
        seed = (seed * 1664525 + 1013904223) >>> 0;
        const n = (seed >>> 28) - 8;
        d[i] += n;
        d[i + 1] += n;
        d[i + 2] += n;
      }
      g.putImageData(band, 0, y);
    }
    return c;
  };
  const b64 = async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode(...bytes.subarray(i, i + 32768));
    return btoa(s);
  };
  return (async () => {
    const a = paint(0);
    const b = paint(40);
    const t = new OffscreenCanvas(160, 120);
    const tg = t.getContext('2d');
    tg.imageSmoothingQuality = 'high';
    tg.drawImage(a, 0, 0, 160, 120);
    return {
      photo: await b64(await a.convertToBlob({ type: 'image/jpeg', quality: 0.92 })),
      other: await b64(await b.convertToBlob({ type: 'image/jpeg', quality: 0.92 })),
      thumb: await b64(await t.convertToBlob({ type: 'image/jpeg', quality: 0.9 })),
    };
  })();
}

const dir = await mkdtemp(join(tmpdir(), 'quorvane-bench-lenses-'));
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1180, height: 880 } });
  await page.goto(await pageFile(dir));
  const pics = await page.evaluate(makePictures, { W, H });
  // The photo with an EXIF block holding its own thumbnail, as a camera writes it.
  const jpeg = Buffer.from(pics.photo, 'base64');
  const withExif = exifJpeg({ thumb: Buffer.from(pics.thumb, 'base64'), tail: jpeg.subarray(2) });
  const out = await page.evaluate(
    async ({ photo, other, runs }) => {
      const { items, setSel, renderAll, lenses, checkExifThumb } = window.__bench;
      const fromB64 = (s) => Uint8Array.from(atob(s), (ch) => ch.charCodeAt(0));
      const file = new File([fromB64(photo)], 'photo.jpg', { type: 'image/jpeg' });
      const otherFile = new File([fromB64(other)], 'autre.jpg', { type: 'image/jpeg' });

      // The thumbnail check as the pipeline runs it: on the decoded 12 MP picture.
      const bmp = await createImageBitmap(file);
      const checks = [];
      let check = null;
      for (let i = 0; i <= runs; i++) {
        const t0 = performance.now();
        check = await checkExifThumb(file, bmp);
        if (i) checks.push(performance.now() - t0);
        URL.revokeObjectURL(check.thumb.url);
      }
      bmp.close();

      const item = (id, f) => ({
        id,
        kind: 'image',
        file: f,
        url: URL.createObjectURL(f),
        name: f.name,
        size: f.size,
        status: 'done',
        result: null,
        error: null,
        thumb: null,
      });
      const a = item(1, file);
      a.result = { exifThumb: check.thumb, c2paBefore: { canvas: check.thumb.canvas } };
      items.push(a, item(2, otherFile));
      setSel(0);
      renderAll();
      await document.querySelector('#well > img').decode();

      const longest = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) longest.push(e.duration);
      }).observe({ type: 'longtask' });
      const times = {};
      const tasks = {};
      for (const name of ['ela', 'noise', 'thumb', 'before', 'diff']) {
        times[name] = [];
        tasks[name] = 0;
        for (let i = 0; i <= runs; i++) {
          lenses.resetLens();
          await new Promise((r) => setTimeout(r, 50));
          longest.length = 0;
          const t0 = performance.now();
          await lenses.setLens(name);
          const t = performance.now() - t0;
          await new Promise((r) => setTimeout(r, 50)); // let the observer report
          if (document.getElementById('lensView').hidden) throw new Error(`${name}: nothing drawn`);
          if (i) {
            times[name].push(t);
            tasks[name] = Math.max(tasks[name], ...longest, 0);
          }
        }
      }
      return { checks, times, tasks, label: check.label };
    },
    { photo: withExif.toString('base64'), other: pics.other, runs: RUNS },
  );
  const ms = (x) => `${Math.round(x)} ms`;
  console.log(
    `12 MP photo (${W} × ${H}), ${RUNS} runs after one warm-up, median; load average ${(await import('node:os')).loadavg()[0].toFixed(1)}`,
  );
  console.log(`thumbnail check       ${ms(median(out.checks)).padStart(8)}   (${out.label}; goal < 30 ms)`);
  for (const [name, t] of Object.entries(out.times)) {
    console.log(
      `lens ${name.padEnd(7)}          ${ms(median(t)).padStart(8)}   longest task ${ms(out.tasks[name])} (goals < 300 ms, tasks < 200 ms)`,
    );
  }
} finally {
  await browser.close();
  await rm(dir, { recursive: true, force: true });
}
