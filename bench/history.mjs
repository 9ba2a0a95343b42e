// History dialog benchmark: the built page (build/index.html) in headless chromium,
// a stored history of 200 entries, then the time of a click on "Historique" until
// the dialog's rows are laid out, and of a click on "Exporter en CSV" until the
// download has been handed to the browser. Prints medians and worst times; never fails.
//   node bench/history.mjs [--runs 30] [--name-length 60]
import { launchChromium } from './chromium.mjs';
import { access } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { root } from '../scripts/page-assembly.mjs';

const page0 = join(root, 'build', 'index.html');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const runs = arg('runs', 30);
const nameLength = arg('name-length', 60);

try {
  await access(page0);
} catch {
  const { buildPage } = await import(pathToFileURL(join(root, 'scripts', 'build-page.mjs')).href);
  await buildPage();
}

const KINDS = ['fake', 'real', 'unknown'];
const entries = Array.from({ length: 200 }, (_, i) => ({
  t: Date.UTC(2025, 11, 14, 17, 36) - i * 3600000,
  name: `${'vacances-été 🐈; "plage" '.repeat(8).slice(0, nameLength - 8)}-${i}.jpg`,
  size: 1000 + i * 12345,
  kind: i % 7 === 0 ? 'link' : i % 3 === 0 ? 'video' : 'image',
  ...(i % 7 === 0 ? { link: `https://www.youtube.com/watch?v=${i}` } : {}),
  v: KINDS[i % 3],
  title: 'Très probablement généré ou modifié par IA',
  p: i % 101,
  conf: 'élevée',
  api: i % 2 === 0,
  gen: i % 2 ? 'Midjourney' : '',
}));

const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1180, height: 880 }, locale: 'fr-FR' });
  const page = await context.newPage();
  await page.goto(pathToFileURL(page0).href);
  await page.evaluate((list) => localStorage.setItem('history', JSON.stringify(list)), entries);
  await page.reload();
  const stored = await page.evaluate(() => localStorage.getItem('history').length);
  const times = await page.evaluate(async (runs) => {
    const $ = (id) => document.getElementById(id);
    // Downloads are counted, not saved: the click on the temporary link is the hand-over.
    let handed = 0;
    document.addEventListener('click', (e) => {
      if (e.target instanceof HTMLAnchorElement && e.target.download) {
        handed++;
        e.preventDefault();
      }
    });
    const open = [];
    const csv = [];
    for (let i = 0; i < runs + 3; i++) {
      let t0 = performance.now();
      $('historyBtn').click();
      void $('histBody').lastElementChild.getBoundingClientRect(); // forces the layout of every row
      const tOpen = performance.now() - t0;
      t0 = performance.now();
      $('histCsv').click();
      const tCsv = performance.now() - t0;
      $('histClose').click();
      if (i >= 3) {
        open.push(tOpen);
        csv.push(tCsv);
      }
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
    }
    return { open, csv, handed, rows: document.querySelectorAll('#histBody .hist-row').length };
  }, runs);
  const stat = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[s.length >> 1].toFixed(2)} ms, worst ${s.at(-1).toFixed(2)} ms`;
  };
  console.log(`history of ${entries.length} entries (${stored} characters stored), ${runs} runs in chromium`);
  console.log(`open the dialog (render ${times.rows} rows, layout): ${stat(times.open)}`);
  console.log(`export the CSV (read, build, blob, download hand-over x${times.handed}): ${stat(times.csv)}`);
} finally {
  await browser.close();
}
