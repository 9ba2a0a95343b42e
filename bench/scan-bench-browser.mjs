// Browser half of the metadata scan benchmark: scanMeta (bundled with the page's own
// esbuild) and exifr's browser build run in headless chromium on the same files, picked
// through a file input as a user would.
import { launchChromium } from './chromium.mjs';
import { bundleScript } from '../scripts/page-assembly.mjs';
import { createRequire } from 'node:module';
import { median } from './stats.mjs';

const require = createRequire(import.meta.url);

const scanBundle = () =>
  bundleScript({ contents: "import { scanMeta } from './page/evidence/scan.js'; window.scanMeta = scanMeta;" });

// Median times in ms per file: { scan, exifr, whole } (exifr: parse everything, chunked as
// it chooses; whole: the same over the whole file); a failing parse gives { na: message }.
export async function runInBrowser(files, runs, wholeOptions) {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.setContent('<input type="file" id="f" multiple>');
    await page.addScriptTag({ content: await scanBundle() });
    await page.addScriptTag({ content: `window.median = ${median.toString()};` });
    await page.addScriptTag({ path: require.resolve('exifr/dist/full.umd.js') });
    await page.setInputFiles(
      '#f',
      files.map((f) => f.path),
    );
    return await page.evaluate(
      async ({ videos, runs, wholeOptions }) => {
        const median = window.median;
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
