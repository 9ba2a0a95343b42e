// What protects the app's origin on the launcher's side, over raw requests to the real
// binary: answers that cannot be framed or sniffed and carry the page's policy, requests
// that browsers mark as coming from another site, and the probe's proof of identity.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startLauncher } from '../support/launcher.mjs';
import { request } from './http.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
let app;
before(async () => {
  app = await startLauncher();
});
after(() => app?.stop());

const own = () => ({ Host: `127.0.0.1:${app.port}` });

test('every answer refuses framing, sniffing and referrers; "/" carries the page\'s own policy', async () => {
  const policy = readFileSync(join(repo, 'build', 'index.csp'), 'utf8').trim();
  assert.match(policy, /frame-ancestors 'none'/);
  for (const path of ['/', '/ping', '/nowhere']) {
    const res = await request(app.port, { path, headers: own() });
    assert.equal(res.headers['x-content-type-options'], 'nosniff', path);
    assert.equal(res.headers['referrer-policy'], 'no-referrer', path);
    assert.equal(res.headers['x-frame-options'], 'DENY', path);
    assert.equal(
      res.headers['content-security-policy'],
      path === '/' ? policy : "default-src 'none'; frame-ancestors 'none'",
      path,
    );
  }
});

test('requests a browser marks as from another site are refused; tools that send no mark pass', async () => {
  const cases = [
    ['cross-site', 403],
    ['same-site', 403],
    ['CROSS-SITE', 403],
    ['same-origin', 204],
    ['none', 204],
    [undefined, 204],
  ];
  for (const [site, status] of cases) {
    const headers = { ...own(), ...(site ? { 'Sec-Fetch-Site': site } : {}) };
    assert.equal((await request(app.port, { path: '/ping', headers })).status, status, String(site));
  }
  const page = await request(app.port, { headers: { ...own(), 'Sec-Fetch-Site': 'cross-site' } });
  assert.equal(page.status, 403);
  assert.ok(!page.body.toString().includes('<script'), 'the page is not served across sites');
});

test('the probe: a valid challenge gets a keyed digest of the private token, anything else none', async () => {
  const tokenFile = join(app.dataDir, 'instance.key');
  assert.equal(statSync(tokenFile).mode & 0o777, 0o600);
  const token = readFileSync(tokenFile, 'utf8');
  const challenge = 'c0ffee'.repeat(8);
  const res = await request(app.port, { path: '/ping', headers: { ...own(), 'X-Challenge': challenge } });
  assert.equal(res.status, 204);
  assert.equal(res.headers['x-proof'], createHmac('sha256', token).update(`quorvane-probe:${challenge}`).digest('hex'));
  for (const bad of ['abc', 'z'.repeat(64), 'a'.repeat(129), `${'a'.repeat(64)} x`]) {
    const other = await request(app.port, { path: '/ping', headers: { ...own(), 'X-Challenge': bad } });
    assert.equal(other.status, 204, bad);
    assert.equal(other.headers['x-proof'], undefined, bad);
  }
});
