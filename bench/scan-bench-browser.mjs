// Browser half of the metadata scan benchmark: scanMeta (bundled with the page's own
// esbuild) and exifr's browser build run in headless chromium on the same files, picked
// through a file input as a user would.
import { chromium } from 'playwright-core';
import { build } from 'esbuild';
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

async function scanBundle() {
  const out = await build({
    stdin: {
      contents: "import { scanMeta } from './page/evidence/scan.js'; window.scanMeta = scanMeta;",
      resolveDir: root,
    },
    bundle: true,
    write: false,
    format: 'iife',
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

// Median times in ms per file: { scan, exifr, whole } (exifr: parse everything, chunked as
// it chooses; whole: the same over the whole file); a failing parse gives { na: message }.
export async function runInBrowser(files, runs, wholeOptions) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage();
    await page.setContent('<input type="file" id="f" multiple>');
    await page.addScriptTag({ content: await scanBundle() });
    await page.addScriptTag({ path: require.resolve('exifr/dist/full.umd.js') });
    await page.setInputFiles(
      '#f',
      files.map((f) => f.path),
    );
    return await page.evaluate(
      async ({ videos, runs, wholeOptions }) => {
        const median = (xs) => {
          const s = [...xs].sort((a, b) => a - b);
          return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
        };
        const timeRuns = async (fn) => {
          await fn();
          const times = [];
          for (let i = 0; i < runs; i++) {
            const t0 = performance.now();
            await fn();
            times.push(performance.now() - t0);
          }
          return median(times);
        };
        const exifrMs = async (file, options) => {
          try {
            await window.exifr.parse(file, options);
          } catch (e) {
            return { na: e.message };
          }
          return timeRuns(() => window.exifr.parse(file, options));
        };
        const out = [];
        const list = document.getElementById('f').files;
        for (let i = 0; i < list.length; i++) {
          const file = list[i];
          const scan = await timeRuns(() => window.scanMeta(file, videos[i]));
          out.push({ scan, exifr: await exifrMs(file, true), whole: await exifrMs(file, wholeOptions) });
        }
        return out;
      },
      { videos: files.map((f) => f.video), runs, wholeOptions },
    );
  } finally {
    await browser.close();
  }
}
