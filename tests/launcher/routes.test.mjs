// The three routes behind the Host/Origin guard, against the real launcher.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { startLauncher } from '../support/launcher.mjs';
import { request, rawExchange, until } from './http.mjs';

let app;
before(async () => {
  app = await startLauncher();
});
after(() => app?.stop());

// The launcher embeds build/index.html at build time.
const pageBytes = () => readFileSync(fileURLToPath(new URL('../../build/index.html', import.meta.url)));

test('routes answer by path and method', async () => {
  const page = pageBytes();
  const host = `127.0.0.1:${app.port}`;
  const cases = [
    { method: 'GET', path: '/', status: 200, body: page },
    { method: 'GET', path: '/?x=1&y=%20', status: 200, body: page },
    { method: 'POST', path: '/', status: 200, body: page, send: 'ignored' },
    { method: 'GET', path: '/index.html', status: 404, body: Buffer.from('404 page not found') },
    { method: 'GET', path: '/ping/', status: 404, body: Buffer.from('404 page not found') },
    { method: 'GET', path: '/api/check', status: 405, body: Buffer.from('POST uniquement') },
    { method: 'PUT', path: '/api/check', status: 405, body: Buffer.from('POST uniquement') },
    { method: 'GET', path: '/ping', status: 204, body: Buffer.alloc(0) },
    { method: 'POST', path: '/ping', status: 204, body: Buffer.alloc(0) },
  ];
  for (const c of cases) {
    const res = await request(app.port, { method: c.method, path: c.path, headers: { Host: host }, body: c.send });
    const label = `${c.method} ${c.path}`;
    assert.equal(res.status, c.status, label);
    assert.ok(res.body.equals(c.body), `${label}: body`);
    if (c.status === 200) {
      assert.equal(res.headers['content-type'], 'text/html; charset=utf-8', label);
      assert.equal(res.headers['cache-control'], 'no-store', label);
      assert.equal(res.headers['content-encoding'], undefined, `${label}: served as built`);
    }
    if (c.path === '/ping') assert.equal(res.headers['x-app'], 'quorvane', label);
  }
  // A browser asking for compression still gets the page byte for byte.
  const zipped = await request(app.port, { headers: { Host: host, 'Accept-Encoding': 'gzip, deflate, br' } });
  assert.ok(zipped.body.equals(page));
});

test('the guard refuses foreign Host and Origin values', async () => {
  const p = app.port;
  const cases = [
    { host: `127.0.0.1:${p}`, ok: true },
    { host: `localhost:${p}`, ok: true },
    { host: '127.0.0.1', ok: false },
    { host: `localhost:${p + 1}`, ok: false },
    { host: `evil.example:${p}`, ok: false },
    { host: `127.0.0.1:${p}`, origin: `http://127.0.0.1:${p}`, ok: true },
    { host: `localhost:${p}`, origin: `http://localhost:${p}`, ok: true },
    { host: `127.0.0.1:${p}`, origin: `http://localhost:${p}`, ok: false },
    { host: `127.0.0.1:${p}`, origin: 'null', ok: false },
    { host: `127.0.0.1:${p}`, origin: 'https://evil.example', ok: false },
  ];
  for (const c of cases) {
    for (const path of ['/', '/ping', '/api/check']) {
      const headers = { Host: c.host, ...(c.origin ? { Origin: c.origin } : {}) };
      const res = await request(p, { path, headers });
      const label = `${path} Host=${c.host} Origin=${c.origin}`;
      if (c.ok) assert.notEqual(res.status, 403, label);
      else {
        assert.equal(res.status, 403, label);
        assert.equal(res.body.toString(), 'interdit', label);
        assert.equal(res.headers['x-app'], undefined, `${label}: a refused ping is no heartbeat`);
      }
    }
  }
});

test('a refused request ends its connection: requests hidden in its body are never served', async () => {
  const host = `127.0.0.1:${app.port}`;
  // Enough of them that most arrive after the refused request's head has been read.
  const hidden = `GET /ping HTTP/1.1\r\nHost: ${host}\r\n\r\n`.repeat(20000);
  const replies = await new Promise((resolve, reject) => {
    const socket = net.connect(app.port, '127.0.0.1');
    let text = '';
    socket.on('data', (d) => {
      text += d;
    });
    socket.on('error', () => {}); // the launcher may reset it while the body is still coming
    socket.on('close', () => resolve(text));
    socket.write(
      `POST /api/check HTTP/1.1\r\nHost: ${host}\r\nOrigin: http://evil.example\r\n` +
        `Content-Type: text/plain\r\nContent-Length: ${hidden.length}\r\n\r\n${hidden}`,
    );
    setTimeout(() => {
      socket.destroy();
      reject(new Error(`connection kept open: ${text.slice(0, 200)}`));
    }, 3000);
  });
  // Closing with the hidden requests still unread makes the kernel reset the connection,
  // and a reset can overtake the 403 on its way to the client: the refusal may arrive or
  // not, but nothing after it ever does.
  const count = (replies.match(/^HTTP\/1\.1 /gm) || []).length;
  assert.ok(count <= 1, replies.slice(0, 300));
  assert.doesNotMatch(replies, /X-App|204 No Content/i);
  if (count) assert.match(replies, /^HTTP\/1\.1 403 [^]*\r\nConnection: close\r\n[^]*\r\n\r\ninterdit$/);
});

test('a request without Content-Length or Transfer-Encoding has an empty body and is answered at once', async () => {
  const host = `127.0.0.1:${app.port}`;
  for (const method of ['POST', 'PUT', 'PATCH', 'DELETE']) {
    for (const [path, status] of [
      ['/', 200],
      ['/ping', 204],
      ['/api/check', method === 'POST' ? null : 405],
    ]) {
      if (!status) continue; // the relay's case runs against a stand-in service (relay tests)
      const res = await rawExchange(
        app.port,
        `${method} ${path} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`,
      );
      const label = `${method} ${path}`;
      assert.ok(!res.timedOut, `${label}: waited ${res.ms} ms for a body that never comes`);
      assert.match(res.text, new RegExp(`^HTTP/1\\.1 ${status} `), label);
    }
  }
});

test('idle kept-alive connections never hold up a new client', async (t) => {
  const host = `127.0.0.1:${app.port}`;
  // Clients that keep their connections open after one answer, as browsers do, and more of
  // them than a fixed set of workers would hold: each is answered at once, and so is the
  // heartbeat after them.
  const started = Date.now();
  const answered = [];
  const idle = Array.from({ length: 40 }, () => {
    const socket = net.connect(app.port, '127.0.0.1');
    socket.once('data', () => answered.push(Date.now() - started));
    socket.on('error', () => {});
    socket.write(`GET /ping HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
    return socket;
  });
  t.after(() => idle.forEach((s) => s.destroy()));
  const pingStart = Date.now();
  const res = await request(app.port, { path: '/ping', headers: { Host: host } });
  const ms = Date.now() - pingStart;
  assert.equal(res.status, 204);
  // Idle connections are kept 5 s: waiting behind them takes that long; a loaded machine
  // takes a fraction of it.
  assert.ok(ms < 2500, `the heartbeat waited ${ms} ms behind idle connections`);
  await until(() => answered.length === 40, 3000 - (Date.now() - started), 'every kept-alive client answered');
});
