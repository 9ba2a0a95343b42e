// Browser helpers for the page's end-to-end tests: Debian's chromium driven by
// playwright-core, real files with real bytes, real events.
//
//   openPage(opts) -> { page, context, errors, close }
//     opts.url        page address; default: build/index.html from disk (file://),
//                     built first when missing. For the served page pass the real
//                     launcher's URL: const app = await startLauncher({ env:
//                     { QUORVANE_UPSTREAM: standin.url } }) (tests/support/launcher.mjs),
//                     openPage({ url: app.url }), and app.stop() when done.
//     opts.viewport   default { width: 1180, height: 880 } (the app window)
//     opts.timezoneId default "UTC"; e.g. "Pacific/Kiritimati" for local-midnight cases
//     opts.clockAt    install a fake clock at this time (Date, ms or ISO text) before
//                     the page loads; move it with setClock / page.clock.*
//     opts.context    reuse a context (same storage; reloads keep local storage
//                     and IndexedDB); close() then closes only the page
//     errors          uncaught page errors, console errors and warnings, for "no error" checks
//     violations      content security policy violations of this page. Any violation in
//                     any page opened here also fails the running test (afterEach below)
//   takeViolations()  drains the violations seen so far, for a test that provokes them
//   closeBrowser()    closes the shared browser; call it in after()
//   publicUrl(server, host?)  "http://files.quorvane-tests.example:<port>" for a local
//                     server: the test browser maps that domain to 127.0.0.1
//
//   Files are { name, mimeType, buffer } (Playwright's own payload shape):
//   fixture(path, { name, mimeType })  a file of tests/fixtures/
//   textFile(name, text)               a small text file
//   dropFiles(page, files, target?)    drag-enter, drag-over and drop on target (default #stage)
//   dropText(page, data, target?)      drop without files; data maps MIME types to texts
//   pickFiles(page, files, trigger?)   opens the picker by clicking trigger (default #stage)
//                                      and chooses the files; trigger null sets #file directly
//   pasteFiles(page, files)            a paste event carrying files (name "" = nameless paste)
//   pasteText(page, text)              a paste event carrying plain text
//   statusText(page) / errorText(page) the status line; the error line or null when hidden
//   spreadOf(page, selector)           grey spread of a shown picture: under 5 for a black frame
//   setClock(page, time)               moves the fake clock's wall time
//   screenshot(page, name)             full-page PNG in tests/screenshots/<name>.png (git-ignored)
//   routeService(target, base)         a page opened from disk calls the online service
//                                      directly: send those calls to base instead (the
//                                      stand-in of tests/support/standin.mjs); target is a
//                                      page or a context
import { afterEach } from 'node:test';
import { chromium } from 'playwright-core';
import { readFile, mkdir, access } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { join, basename, extname } from 'node:path';
import { root } from '../../scripts/page-assembly.mjs';

export const builtPage = join(root, 'build', 'index.html');
export const screenshotDir = join(root, 'tests', 'screenshots');

// Test servers listen on 127.0.0.1, which the page refuses to contact (an address of
// the user's own computer). The test browser reaches them under public-looking names
// instead: every host under this domain resolves to 127.0.0.1 in the test browser
// only. publicUrl(server) gives such an address for a node http server.
export const TEST_DOMAIN = 'quorvane-tests.example';
export const publicUrl = (server, host = 'files') => `http://${host}.${TEST_DOMAIN}:${server.address().port}`;

export const CHROMIUM_ARGS = [
  `--host-resolver-rules=MAP *.${TEST_DOMAIN} 127.0.0.1`,
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

let browserPromise = null;

// The page ships with a strict content security policy: a flow that needs anything
// it does not allow is a fault of the page (or of the policy), whatever the test
// checks. Every violation seen in a page from openPage fails the test that ran it.
// (Benchmarks share these helpers: outside the test runner no hook is registered.)
const violationsSeen = [];
if (process.env.NODE_TEST_CONTEXT || /\.test\.mjs$/.test(process.argv[1] ?? '')) {
  afterEach(() => {
    if (!violationsSeen.length) return;
    const seen = violationsSeen.splice(0);
    throw new Error(`content security policy violations:\n${seen.join('\n')}`);
  });
}

// For a test that provokes violations on purpose: the ones seen so far, no longer
// counted against it.
export const takeViolations = () => violationsSeen.splice(0);

// Runs in the page before its own script: reports each violation through the binding.
function watchPolicy() {
  document.addEventListener(
    'securitypolicyviolation',
    (e) =>
      window.__policyViolation?.(
        `${e.effectiveDirective} blocked ${e.blockedURI || '(inline)'} at ${e.sourceFile || '?'}:${e.lineNumber}`,
      ),
    true,
  );
}

export function getBrowser() {
  browserPromise ??= chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  return browserPromise;
}

export async function closeBrowser() {
  if (!browserPromise) return;
  const b = await browserPromise.catch(() => null);
  browserPromise = null;
  await b?.close();
}

async function ensureBuilt() {
  try {
    await access(builtPage);
  } catch {
    const { buildPage } = await import(pathToFileURL(join(root, 'scripts', 'build-page.mjs')).href);
    await buildPage();
  }
}

export async function openPage({
  url,
  viewport = { width: 1180, height: 880 },
  timezoneId = 'UTC',
  clockAt,
  context,
} = {}) {
  if (!url) await ensureBuilt();
  const ownContext = !context;
  context ??= await (await getBrowser()).newContext({ viewport, timezoneId, locale: 'fr-FR' });
  const page = await context.newPage();
  const errors = [];
  const violations = [];
  const violated = (text) => {
    violations.push(text);
    violationsSeen.push(text);
  };
  await page.exposeBinding('__policyViolation', (source, text) => violated(String(text)));
  await page.addInitScript(watchPolicy);
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    // A warning is how the page reports a check that failed: tests see it as an error.
    if (m.type() === 'error' || m.type() === 'warning') errors.push(m.text());
    // Workers and ignored directives report only here.
    if (/Content Security Policy/i.test(m.text())) violated(m.text());
  });
  // A standing listener keeps file-chooser interception on for the page's life;
  // toggled per wait, a chooser opened right after could slip past as a real dialog.
  page.on('filechooser', () => {});
  if (clockAt !== undefined) await page.clock.install({ time: new Date(clockAt) });
  await page.goto(url || pathToFileURL(builtPage).href);
  const close = async () => {
    await page.close().catch(() => {});
    if (ownContext) await context.close().catch(() => {});
  };
  return { page, context, errors, violations, close };
}

const MIME = {
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.gif': 'image/gif',
  '.webm': 'video/webm',
  '.mp4': 'video/mp4',
  '.mov': 'video/quicktime',
  '.heic': 'image/heic',
  '.txt': 'text/plain',
};

export async function fixture(path, { name, mimeType } = {}) {
  const buffer = await readFile(join(root, 'tests', 'fixtures', path));
  return { name: name ?? basename(path), mimeType: mimeType ?? MIME[extname(path).toLowerCase()] ?? '', buffer };
}

export const textFile = (name, text = 'bonjour\n') => ({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });

const wire = (files) =>
  files.map((f) => ({ name: f.name, type: f.mimeType || '', b64: Buffer.from(f.buffer).toString('base64') }));

// Runs inside the page: builds a DataTransfer with the files and texts and
// dispatches the drop sequence on the target, or a paste on the focused element.
function fire({ files, texts, target, action }) {
  const dt = new DataTransfer();
  for (const f of files) {
    const bytes = Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0));
    dt.items.add(new File([bytes], f.name, { type: f.type }));
  }
  for (const [type, text] of Object.entries(texts || {})) dt.setData(type, text);
  if (action === 'paste') {
    const el = document.activeElement || document.body;
    el.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt }));
    return;
  }
  const el = document.querySelector(target) || document.body;
  for (const type of ['dragenter', 'dragover', 'drop']) {
    el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
  }
}

export const dropFiles = (page, files, target = '#stage') =>
  page.evaluate(fire, { files: wire(files), texts: null, target, action: 'drop' });

export const dropText = (page, texts, target = '#stage') =>
  page.evaluate(fire, { files: [], texts, target, action: 'drop' });

export async function pickFiles(page, files, trigger = '#stage') {
  if (trigger === null) return page.setInputFiles('#file', files);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 5000 }), page.click(trigger)]);
  await chooser.setFiles(files);
}

export const pasteFiles = (page, files) =>
  page.evaluate(fire, { files: wire(files), texts: null, target: null, action: 'paste' });

export const pasteText = (page, text) =>
  page.evaluate(fire, { files: [], texts: { 'text/plain': text }, target: null, action: 'paste' });

// Standard deviation of the gray values of a picture (thumbnail or preview),
// drawn at 32 × 24: under 5 for a black frame.
export const spreadOf = (page, selector) =>
  page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const c = document.createElement('canvas');
    c.width = 32;
    c.height = 24;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0, 32, 24);
    const d = g.getImageData(0, 0, 32, 24).data;
    const gray = [];
    for (let i = 0; i < d.length; i += 4) gray.push(0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2]);
    const mean = gray.reduce((a, b) => a + b, 0) / gray.length;
    return Math.sqrt(gray.reduce((a, b) => a + (b - mean) ** 2, 0) / gray.length);
  }, selector);

export const statusText = (page) => page.locator('#status').textContent();

// Until the run has ended: "Stop" hidden and the analyse button back. Slow runs
// (videos, downloads) get the long default; a run that hangs still fails.
export const runEnded = (page, timeout = 120000) =>
  page.waitForFunction(() => document.getElementById('stop').hidden && !document.getElementById('go').hidden, null, {
    timeout,
  });

export async function errorText(page) {
  const err = page.locator('#err');
  return (await err.isHidden()) ? null : err.textContent();
}

export const setClock = (page, time) => page.clock.setSystemTime(new Date(time));

export async function screenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

const SERVICE_ORIGIN = 'https://api.sightengine.com';

export async function routeService(target, base) {
  await target.route(`${SERVICE_ORIGIN}/**`, async (route) => {
    const u = new URL(route.request().url());
    try {
      const res = await route.fetch({ url: base + u.pathname + u.search });
      // The page from disk has the origin "null": the answer must allow it, as the real service does.
      await route.fulfill({ response: res, headers: { ...res.headers(), 'access-control-allow-origin': '*' } });
    } catch {
      await route.abort('connectionrefused').catch(() => {});
    }
  });
}
