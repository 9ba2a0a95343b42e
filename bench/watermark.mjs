// Invisible-watermark and HEIC benchmark in headless chromium:
//   1. a full watermark read (8 modes × 3 messages) of 1024×1024, 4096×3072 and
//      24-megapixel pictures: first run and median time;
//   2. its memory: the renderer's peak resident memory above the picture already
//      decoded, and the JS heap (V8 objects and array buffers) peak, for a fixed
//      width of 4096 and growing heights (it must not grow with the height);
//   3. responsiveness: main-thread tasks over 50 ms (longtask observer) while the
//      page analyses a 24-megapixel photo (above the search's pixel bound) and a
//      10.4-megapixel one (the largest that is searched), the built page from disk;
//   4. HEIC: time from the drop of a HEIC photo to its preview shown, decoder
//      download included (served locally from the pinned package), then for a second one.
// Usage: node bench/watermark.mjs [--runs 5] [--skip scan,memory,tasks,heif]
// Prints figures; never fails a build.
import { launchChromium, EXPOSE_GC } from './chromium.mjs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { bundleScript, root } from '../scripts/page-assembly.mjs';
import { buildPage } from '../scripts/build-page.mjs';
import { HEIF_LIB } from '../page/evidence/heif.js';
import { median } from './stats.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const RUNS = Number(opt('runs', 5));
const SKIP = new Set(String(opt('skip', '')).split(',').filter(Boolean));
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} Mo`;
const ms = (x) => `${Math.round(x)} ms`;

// In the page: a noisy picture of that size as an ImageBitmap on window.pic (pixels
// change from block to block, so every read mode has votes to count).
function makePicture([w, h]) {
  const rows = 256;
  const c = new OffscreenCanvas(w, h);
  const g = c.getContext('2d');
  let s = 12345;
  for (let y = 0; y < h; y += rows) {
    const n = Math.min(rows, h - y);
    const d = new ImageData(w, n);
    for (let i = 0; i < d.data.length; i += 4) {
      s = (s * 1103515245 + 12345) >>> 0;
      d.data[i] = s >>> 24;
      d.data[i + 1] = (s >>> 16) & 255;
      d.data[i + 2] = (s >>> 8) & 255;
      d.data[i + 3] = 255;
    }
    g.putImageData(d, 0, y);
  }
  return createImageBitmap(c).then((b) => {
    window.pic?.close();
    window.pic = b;
    c.width = 0;
    c.height = 0;
  });
}

async function withBrowser(fn) {
  const browser = await launchChromium(EXPOSE_GC);
  try {
    return await fn(browser);
  } finally {
    await browser.close();
  }
}

// CPU time (user + system, ms) used so far by the browser's renderer processes: a
// figure that a busy machine inflates far less than the wall time.
async function rendererCpu(browser) {
  let ticks = 0;
  for (const pid of await rendererPids(browser)) {
    const f = (await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '')).split(') ')[1]?.split(' ') ?? [];
    ticks += Number(f[11] || 0) + Number(f[12] || 0); // utime, stime (fields 14 and 15)
  }
  return ticks * 10; // 100 ticks a second
}

async function scanTimes(browser, script) {
  console.log(`\nFull watermark read (8 modes × 3 messages), ${RUNS} runs after the first`);
  const page = await browser.newPage();
  await page.addScriptTag({ content: script });
  for (const size of [
    [1024, 1024],
    [4096, 3072],
    [6000, 4000],
  ]) {
    await page.evaluate(makePicture, size);
    const times = [];
    const cpu = [];
    for (let i = 0; i <= RUNS; i++) {
      const c0 = await rendererCpu(browser);
      times.push(
        await page.evaluate(async () => {
          const t0 = performance.now();
          await window.wmRead(window.pic, window.pic.width, window.pic.height);
          return performance.now() - t0;
        }),
      );
      cpu.push((await rendererCpu(browser)) - c0);
    }
    console.log(
      `  ${size.join('×')}: first ${ms(times[0])} (renderer CPU ${ms(cpu[0])}), median ${ms(median(times.slice(1)))} (renderer CPU ${ms(median(cpu.slice(1)))})`,
    );
  }
  await page.close();
}

// The renderer's pid through the browser's process list, to read its peak memory.
async function rendererPids(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  return processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
}

const procStatus = async (pid, key) =>
  Number((await readFile(`/proc/${pid}/status`, 'utf8')).match(new RegExp(`${key}:\\s+(\\d+)`))[1]) * 1024;

async function memory(browser, script) {
  console.log('\nWorking memory of one read, width 4096 (growth above the decoded picture)');
  for (const h of [1024, 3072, 6144]) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addScriptTag({ content: script });
    await page.evaluate(makePicture, [4096, h]);
    const cdp = await context.newCDPSession(page);
    await page.evaluate(() => window.gc());
    const heap0 = await cdp.send('Runtime.getHeapUsage');
    const pids = await rendererPids(browser);
    // Resets each renderer's peak resident size to its present size.
    for (const pid of pids) await writeFile(`/proc/${pid}/clear_refs`, '5').catch(() => {});
    const rss0 = new Map();
    for (const pid of pids) rss0.set(pid, await procStatus(pid, 'VmRSS').catch(() => 0));
    let heapPeak = 0;
    let polling = true;
    const poll = (async () => {
      while (polling) {
        const u = await cdp.send('Runtime.getHeapUsage');
        heapPeak = Math.max(heapPeak, u.usedSize + (u.backingStorageSize ?? 0));
        await new Promise((r) => setTimeout(r, 5));
      }
    })();
    await page.evaluate(() => window.wmRead(window.pic, window.pic.width, window.pic.height));
    polling = false;
    await poll;
    let rssGrowth = 0;
    for (const pid of pids) {
      const hwm = await procStatus(pid, 'VmHWM').catch(() => 0);
      rssGrowth = Math.max(rssGrowth, hwm - (rss0.get(pid) || 0));
    }
    const base = heap0.usedSize + (heap0.backingStorageSize ?? 0);
    console.log(
      `  4096×${h}: JS heap peak +${mb(Math.max(0, heapPeak - base))} (sampled between bands), renderer peak resident +${mb(rssGrowth)}`,
    );
    await context.close();
  }
}

// In the built page: a JPEG photo of that size made in the page, dropped and
// analysed without keys; returns the long tasks seen meanwhile and the run's time.
async function analyseBig(page, [w, h]) {
  return page.evaluate(
    async ([w, h]) => {
      const c = new OffscreenCanvas(w, h);
      const g = c.getContext('2d');
      const grad = g.createLinearGradient(0, 0, w, h);
      grad.addColorStop(0, '#3a6');
      grad.addColorStop(1, '#c84');
      g.fillStyle = grad;
      g.fillRect(0, 0, w, h);
      for (let i = 0; i < 4000; i++) {
        g.fillStyle = `hsl(${(i * 47) % 360} 60% ${30 + (i % 40)}%)`;
        g.fillRect((i * 7919) % w, (i * 104729) % h, 40 + (i % 200), 30 + (i % 150));
      }
      const blob = await c.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
      c.width = 0;
      const file = new File([blob], `photo-${w}x${h}.jpg`, { type: 'image/jpeg' });
      const long = [];
      const obs = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
      obs.observe({ type: 'longtask' });
      const dt = new DataTransfer();
      dt.items.add(file);
      const stage = document.getElementById('stage');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        stage.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      }
      await new Promise((r) => setTimeout(r, 300));
      const t0 = performance.now();
      document.getElementById('go').click();
      await new Promise((resolve) => {
        const check = () =>
          document.getElementById('stop').hidden && !document.getElementById('go').hidden
            ? resolve()
            : setTimeout(check, 20);
        setTimeout(check, 50);
      });
      const total = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 100));
      obs.disconnect();
      return { total, long, bytes: blob.size };
    },
    [w, h],
  );
}

async function tasks(browser, pageUrl) {
  console.log('\nMain-thread tasks during an analysis without keys (built page from disk)');
  for (const size of [
    [6000, 4000],
    [3744, 2800],
  ]) {
    const page = await browser.newPage({ viewport: { width: 1180, height: 880 } });
    await page.goto(pageUrl);
    const r = await analyseBig(page, size);
    const over = r.long.filter((d) => d > 200).length;
    console.log(
      `  ${size.join('×')} JPEG (${mb(r.bytes)}): analysis ${ms(r.total)}, ${r.long.length} tasks over 50 ms, longest ${ms(Math.max(0, ...r.long))}, ${over} over 200 ms`,
    );
    await page.close();
  }
  const page = await browser.newPage();
  await page.addScriptTag({ content: await bundleScript({ contents: WM_ENTRY }) });
  await page.evaluate(makePicture, [6000, 4000]);
  const long = await page.evaluate(async () => {
    const out = [];
    const obs = new PerformanceObserver((list) => out.push(...list.getEntries().map((e) => e.duration)));
    obs.observe({ type: 'longtask' });
    await window.wmRead(window.pic, window.pic.width, window.pic.height);
    await new Promise((r) => setTimeout(r, 100));
    obs.disconnect();
    return out;
  });
  console.log(
    `  watermark read of a 24-megapixel picture alone: ${long.length} tasks over 50 ms, longest ${ms(Math.max(0, ...long))}`,
  );
  await page.close();
}

async function heif(browser, pageUrl) {
  console.log('\nHEIC preview: from the drop to the picture shown (decoder served locally)');
  const lib = await readFile(join(root, 'node_modules', 'libheif-js', 'libheif-wasm', 'libheif-bundle.js'));
  for (const name of ['iphone11promax_IMG_5195.heic', 'no_exif.heic']) {
    const context = await browser.newContext({ viewport: { width: 1180, height: 880 } });
    await context.route(HEIF_LIB.url, (route) =>
      route.fulfill({ body: lib, contentType: 'text/javascript', headers: { 'access-control-allow-origin': '*' } }),
    );
    const page = await context.newPage();
    await page.goto(pageUrl);
    const b64 = (await readFile(join(root, 'tests', 'fixtures', 'heic', name))).toString('base64');
    const times = [];
    for (const copy of ['first', 'second']) {
      times.push(
        await page.evaluate(
          async ({ b64, name }) => {
            const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const dt = new DataTransfer();
            dt.items.add(new File([bytes], name, { type: 'image/heic' }));
            const well = document.getElementById('well');
            const old = well.querySelector(':scope > img');
            const t0 = performance.now();
            document
              .getElementById('stage')
              .dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
            await new Promise((resolve) => {
              const check = () => {
                const img = well.querySelector(':scope > img');
                const stage = document.getElementById('stage');
                if (img && img !== old && !stage.classList.contains('heif-wait') && img.complete && img.naturalWidth)
                  resolve();
                else requestAnimationFrame(check);
              };
              check();
            });
            return performance.now() - t0;
          },
          { b64, name: `${copy}-${name}` },
        ),
      );
    }
    console.log(`  ${name}: first ${ms(times[0])} (decoder download and start included), second ${ms(times[1])}`);
    await context.close();
  }
}

const WM_ENTRY = "import { wmRead } from './page/forensics/watermark.js'; window.wmRead = wmRead;";

const script = await bundleScript({ contents: WM_ENTRY });
const { path } = await buildPage();
const pageUrl = pathToFileURL(path).href;
await withBrowser(async (browser) => {
  const load = (await readFile('/proc/loadavg', 'utf8')).split(' ')[0];
  console.log(
    `chromium ${browser.version()}, load average ${load} on ${(await import('node:os')).cpus().length} cores`,
  );
  if (!SKIP.has('scan')) await scanTimes(browser, script);
  if (!SKIP.has('memory')) await memory(browser, script);
  if (!SKIP.has('tasks')) await tasks(browser, pageUrl);
  if (!SKIP.has('heif')) await heif(browser, pageUrl);
});
