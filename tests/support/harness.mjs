// Test pages and in-browser modules, assembled exactly as the shipped page
// (scripts/page-assembly.mjs):
//   moduleScript(source)   one script from source text that imports page modules
//                          ('./page/...' from the repository root), for addScriptTag
//   harnessHtml(source)    the whole page: markup, style sheet, page/main.js and the
//                          test entry source, as one HTML text
//   harnessFile(source)    the same written to a temporary file: { url, remove }
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { bundleScript, assemblePage } from '../../scripts/page-assembly.mjs';
import { getBrowser } from './browser.mjs';

export const moduleScript = (source) => bundleScript({ contents: source });

export async function harnessHtml(source) {
  return assemblePage(await moduleScript(`import './page/main.js';\n${source}`));
}

export async function harnessFile(source) {
  const dir = await mkdtemp(join(tmpdir(), 'quorvane-harness-'));
  const file = join(dir, 'index.html');
  await writeFile(file, await harnessHtml(source));
  return { url: pathToFileURL(file).href, remove: () => rm(dir, { recursive: true, force: true }) };
}

// A blank page of the shared browser with a file input (#f) and the page modules
// that source imports, for tests of one module in chromium.
export async function modulePage(source) {
  const page = await (await getBrowser()).newPage();
  await page.setContent('<input type="file" id="f">');
  await page.addScriptTag({ content: await moduleScript(source) });
  return page;
}
