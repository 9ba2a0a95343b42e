// Hostile local clients against the real launcher over raw sockets: header values reach the
// service as received, one framing per request, the guard answers before anything else,
// cancellation after the answer began, the probe's total time-out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { startLauncher, freePort } from '../support/launcher.mjs';
import { startStandin } from '../support/standin.mjs';
import { until, messages, rawExchange } from './http.mjs';

const FAIL_BODY =
  '{"status":"failure","error":{"type":"network_error","code":0,"message":"Connexion impossible au service d\'analyse. Vérifie ta connexion internet."}}';
const FAIL_LATIN1 = Buffer.from(FAIL_BODY).toString('latin1');

let svc;
let app;
before(async () => {
  svc = await startStandin();
  app = await startLauncher({ env: { QUORVANE_UPSTREAM: svc.url } });
});
after(async () => {
  await app?.stop();
  await svc?.close();
});

const host = () => `127.0.0.1:${app.port}`;
const head = (lines) => `${lines.join('\r\n')}\r\n\r\n`;
const journalSince = (count) => messages(app.journal()).slice(count);

test('header values reach the service byte for byte; a decoded line break is never forwarded', async () => {
  for (const type of ['text/plain; boundary=b%0D%0AX-Injected:%20yes', 'ab%41%25cd', 'x%00y']) {
    const before = svc.received.length;
    const res = await rawExchange(
      app.port,
      head([
        'POST /api/check HTTP/1.1',
        `Host: ${host()}`,
        `Content-Type: ${type}`,
        'Content-Length: 2',
        'Connection: close',
      ]) + 'ab',
    );
    assert.match(res.text, /^HTTP\/1\.1 401 /, `${type}: the service's answer`);
    const got = svc.received[before];
    assert.equal(got.headers['content-type'], type);
    assert.equal(got.headers['x-injected'], undefined);
  }
});

test('Host and Origin are compared as received: encoded forms are foreign', async () => {
  const p = app.port;
  for (const headers of [[`Host: 127.0.0.1%3A${p}`], [`Host: 127.0.0.1:${p}`, `Origin: http://127.0.0.1%3A${p}`]]) {
    const res = await rawExchange(p, head(['GET /ping HTTP/1.1', ...headers]));
    assert.match(res.text, /^HTTP\/1\.1 403 /, headers.join(' '));
  }
});

test('framing the relay cannot forward as sent answers 502 at once; the service sees nothing', async () => {
  const cases = [
    { name: 'two framings', lines: ['Content-Length: 0', 'Transfer-Encoding: chunked'], body: '0\r\n\r\n' },
    {
      name: 'length and chunks',
      lines: ['Content-Length: 10', 'Transfer-Encoding: chunked'],
      body: '5\r\nhello\r\n0\r\n\r\n',
    },
    { name: '20 digits', lines: ['Content-Length: 99999999999999999999'], body: 'x' },
    { name: '19 digits', lines: ['Content-Length: 0000000000000000068'], body: 'x'.repeat(68) },
    { name: 'not a number', lines: ['Content-Length: 1e3'], body: 'x' },
  ];
  for (const c of cases) {
    const before = svc.received.length;
    const count = messages(app.journal()).length;
    const res = await rawExchange(
      app.port,
      head(['POST /api/check HTTP/1.1', `Host: ${host()}`, 'Content-Type: text/plain', ...c.lines]) + c.body,
    );
    assert.ok(res.ms < 2500 || res.text.includes('\r\n\r\n'), `${c.name}: answered`);
    // The library refuses a length beside chunks itself (400); the relay refuses the rest.
    assert.match(res.text, c.name === 'length and chunks' ? /^HTTP\/1\.1 400 / : /^HTTP\/1\.1 502 /, c.name);
    if (c.name !== 'length and chunks') {
      assert.ok(res.text.endsWith(FAIL_LATIN1), c.name);
      assert.ok(
        journalSince(count).some((m) => m.startsWith("service d'analyse injoignable : ")),
        c.name,
      );
    }
    assert.equal(svc.received.length, before, `${c.name}: nothing reached the service`);
  }
});

test('the guard answers first: no 100 Continue, 416 or 400 before a 403', async () => {
  const foreign = 'Host: evil.example';
  const cases = [
    ['POST /api/check HTTP/1.1', foreign, 'Expect: 100-continue', 'Content-Length: 5'],
    ['GET / HTTP/1.1', foreign, 'Range: bytes=zz'],
    ['GET / HTTP/1.1', foreign, 'Accept: ,,;q=x'],
    ['FOO /ping HTTP/1.1', foreign],
    ['post /api/check HTTP/1.1', foreign],
    ['POST /api/check HTTP/1.1', foreign, 'Content-Length: 4', 'Transfer-Encoding: chunked'],
  ];
  for (const lines of cases) {
    const res = await rawExchange(app.port, head(lines));
    assert.match(res.text, /^HTTP\/1\.1 403 [^]*\r\n\r\ninterdit$/, lines.join(' | '));
  }
});

test('any method: "/ping" counts it, "/" answers it, "/api/check" refuses all but POST', async () => {
  const cases = [
    ['FOO', '/ping', 204],
    ['TRACE', '/ping', 204],
    ['FOO', '/', 200],
    ['TRACE', '/', 200],
    ['post', '/api/check', 405],
    ['FOO', '/api/check', 405],
    ['GET', '/api/check', 405],
    ['FOO', '/other', 404],
  ];
  for (const [method, path, status] of cases) {
    const res = await rawExchange(app.port, head([`${method} ${path} HTTP/1.1`, `Host: ${host()}`]));
    assert.match(res.text, new RegExp(`^HTTP/1\\.1 ${status} `), `${method} ${path}`);
    if (path === '/ping') assert.match(res.text, /\r\nX-App: quorvane\r\n/, `${method} ${path}`);
  }
});

test('a service answer without Content-Type goes on without one', async (t) => {
  const bare = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.removeHeader('Content-Type');
      res.writeHead(200);
      res.end('raw');
    });
  });
  await new Promise((r) => bare.listen(0, '127.0.0.1', r));
  t.after(() => bare.close());
  const other = await startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${bare.address().port}` } });
  t.after(() => other.stop());
  const res = await rawExchange(
    other.port,
    head(['POST /api/check HTTP/1.1', `Host: 127.0.0.1:${other.port}`, 'Content-Length: 0', 'Connection: close']),
  );
  assert.match(res.text, /^HTTP\/1\.1 200 /);
  // The field itself, not X-Content-Type-Options, which every answer carries.
  assert.doesNotMatch(res.text.split('\r\n\r\n')[0], /\r\ncontent-type:/i);
});

test('a page that goes away after the answer began abandons the service call, journaled', async (t) => {
  let upstreamClosed = false;
  const stalling = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"partial":');
      res.on('close', () => {
        upstreamClosed = true;
      });
    });
  });
  await new Promise((r) => stalling.listen(0, '127.0.0.1', r));
  t.after(() => {
    stalling.closeAllConnections();
    stalling.close();
  });
  const other = await startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${stalling.address().port}` } });
  t.after(() => other.stop());
  const socket = net.connect(other.port, '127.0.0.1');
  socket.on('error', () => {});
  await new Promise((resolve) => {
    socket.once('data', resolve);
    socket.write(head(['POST /api/check HTTP/1.1', `Host: 127.0.0.1:${other.port}`, 'Content-Length: 0']));
  });
  socket.destroy();
  await until(() => upstreamClosed, 5000, 'the service call abandoned');
  await until(
    () => messages(other.journal()).some((m) => m.startsWith("service d'analyse injoignable : ")),
    5000,
    'journal line',
  );
});

test('an override that cannot be used fails like any send: 502 and a journal line', async (t) => {
  for (const upstream of ['http://localhost:99999', 'ftp://127.0.0.1/']) {
    const other = await startLauncher({ env: { QUORVANE_UPSTREAM: upstream } });
    t.after(() => other.stop());
    const res = await fetch(`${other.url}api/check`, { method: 'POST', body: 'x' });
    assert.equal(res.status, 502, upstream);
    assert.equal(await res.text(), FAIL_BODY);
    assert.ok(
      messages(other.journal()).some((m) => m.startsWith("service d'analyse injoignable : ")),
      upstream,
    );
  }
});

test('the single-instance probe: an encoded X-App is another program; a trickling holder costs 0.7 s', async (t) => {
  const holders = {
    encoded: () =>
      net.createServer((s) =>
        s.on('data', () => s.end('HTTP/1.1 204 No Content\r\nX-App: quorv%61ne\r\nContent-Length: 0\r\n\r\n')),
      ),
    // One byte of a plausible answer every 400 ms.
    trickling: () =>
      net.createServer((s) => {
        const text = 'HTTP/1.1 204 No Content\r\nX-App: quorvane\r\n\r\n';
        let at = 0;
        const timer = setInterval(() => (at < text.length ? s.write(text[at++]) : s.end()), 400);
        s.on('close', () => clearInterval(timer));
        s.on('error', () => {});
      }),
  };
  for (const [name, make] of Object.entries(holders)) {
    const port = await freePort();
    const holder = make();
    await new Promise((r) => holder.listen(port, '127.0.0.1', r));
    t.after(() => holder.close());
    const started = Date.now();
    const other = await startLauncher({ port });
    t.after(() => other.stop());
    const ms = Date.now() - started;
    assert.notEqual(other.port, port, `${name}: served on a port of the system`);
    assert.ok(!messages(other.journal()).includes('déjà lancé : nouvelle fenêtre'), name);
    if (name === 'trickling') assert.ok(ms < 4000, `start-up took ${ms} ms behind the probe`);
  }
});
