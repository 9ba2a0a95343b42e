// The page's content security policy, as the real launcher serves the page: the one
// inline script and the one style sheet are named by their digests, so an injected
// script, event handler or foreign script file never runs; the header form of the
// policy (with frame-ancestors, which a <meta> cannot carry) is written beside the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, takeViolations } from '../support/browser.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const env = useLauncher();

const sha384 = (text) => `'sha384-${createHash('sha384').update(text, 'utf8').digest('base64')}'`;
const directives = (policy) =>
  new Map(
    policy
      .split(';')
      .map((d) => d.trim().split(/\s+/))
      .map(([k, ...v]) => [k, v]),
  );

test('the served page names its one script and one style sheet; the header policy adds frame-ancestors', async () => {
  const html = await (await fetch(env.app.url)).text();
  const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(html)?.[1];
  assert.ok(meta, 'the policy is in the page');
  assert.ok(html.indexOf(meta) < html.indexOf('<style>'), 'before anything it governs');
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  const styles = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 1);
  assert.equal(styles.length, 1);
  const d = directives(meta);
  assert.deepEqual(d.get('default-src'), ["'none'"]);
  assert.deepEqual(d.get('script-src').slice(0, 1), [sha384(scripts[0])]);
  const loose = ["'unsafe-inline'", "'unsafe-eval'", "'self'", 'https:', 'http:', '*', 'blob:', 'data:'];
  assert.ok(!d.get('script-src').some((s) => loose.includes(s)), d.get('script-src').join(' '));
  assert.deepEqual(d.get('style-src'), [sha384(styles[0])]);
  assert.deepEqual(d.get('base-uri'), ["'none'"]);
  assert.deepEqual(d.get('form-action'), ["'none'"]);
  assert.ok(!d.has('frame-ancestors'), 'ignored in a <meta>, with a console error');
  const header = (await readFile(join(root, 'build', 'index.csp'), 'utf8')).trim();
  assert.equal(header, `${meta}; frame-ancestors 'none'`);
});

test('injected markup, handlers and foreign scripts do not run, and each is reported', async () => {
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<img src="data:," onerror="window.__pwned = 1">');
      const inline = document.createElement('script');
      inline.textContent = 'window.__pwned = 2';
      document.body.append(inline);
      const foreign = document.createElement('script');
      foreign.src = 'https://evil.example/steal.js';
      document.body.append(foreign);
      const style = document.createElement('style');
      style.textContent = 'body { display: none }';
      document.head.append(style);
    });
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await page.locator('#stage').isVisible(), true, 'the injected style sheet was refused');
    const seen = takeViolations();
    for (const directive of ['script-src-attr', 'script-src-elem', 'style-src-elem']) {
      assert.ok(
        seen.some((v) => v.startsWith(directive)),
        `${directive} reported: ${seen.join(' | ')}`,
      );
    }
    assert.ok(seen.some((v) => v.includes('https://evil.example/steal.js')));
    errors.length = 0; // the browser's own lines about those refusals
  } finally {
    await close();
  }
});
