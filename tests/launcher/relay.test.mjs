// The analysis relay against the real launcher and a loopback stand-in service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startLauncher, freePort } from '../support/launcher.mjs';
import { startStandin, standin } from '../support/standin.mjs';
import { request, until, messages, rawExchange } from './http.mjs';

const FAIL_BODY =
  '{"status":"failure","error":{"type":"network_error","code":0,"message":"Connexion impossible au service d\'analyse. Vérifie ta connexion internet."}}';
const LIMIT = 67108864;
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a4a30000000049454e44ae426082',
  'hex',
);

let svc;
let app;
before(async () => {
  svc = await startStandin();
  // Trailing slashes on the override are dropped before the service path is added.
  app = await startLauncher({ env: { QUORVANE_UPSTREAM: `${svc.url}///` } });
});
after(async () => {
  await app?.stop();
  await svc?.close();
});

const form = (extra = {}) => {
  const fd = new FormData();
  fd.append('models', 'genai');
  fd.append('api_user', 'user');
  fd.append('api_secret', 'secret');
  fd.append('media', new Blob([PNG], { type: 'image/png' }), 'photo.png');
  for (const [k, v] of Object.entries(extra)) fd.append(k, v);
  return fd;
};
const check = (init = {}) => fetch(`${app.url}api/check?leak=1`, { method: 'POST', body: form(), ...init });

test('a check goes to the service unchanged and its answer comes back', async () => {
  const before = svc.received.length;
  const res = await check({ headers: { Cookie: 'a=b', 'X-Extra': '1' } });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'application/json');
  const answer = await res.json();
  assert.equal(answer.type.ai_generated, 0.5);

  const got = svc.received[before];
  assert.equal(got.path, '/1.0/check.json');
  assert.deepEqual(got.names, ['models', 'api_user', 'api_secret', 'media']);
  assert.equal(got.fields[3].filename, 'photo.png');
  assert.equal(got.fields[3].size, PNG.length);
  assert.equal(got.headers['user-agent'], 'Quorvane/2.0');
  assert.match(got.headers['content-type'], /^multipart\/form-data; boundary=/);
  for (const name of ['cookie', 'origin', 'x-extra', 'referer']) assert.equal(got.headers[name], undefined, name);
});

test('answers of any status pass through with their type and body', async () => {
  const cases = [
    { reply: standin.fail('credentials_error', 401), status: 401, type: 'application/json' },
    { reply: standin.rate(), status: 429, type: 'application/json' },
    {
      reply: standin.plain(503, 'en maintenance'),
      status: 503,
      type: 'text/plain; charset=utf-8',
      body: 'en maintenance',
    },
    { reply: { status: 204, body: '' }, status: 204, body: '' },
  ];
  for (const c of cases) {
    svc.push(c.reply);
    const res = await check();
    const body = await res.text();
    assert.equal(res.status, c.status);
    if (c.type) assert.equal(res.headers.get('content-type'), c.type);
    if (c.body !== undefined) assert.equal(body, c.body);
    else assert.equal(JSON.parse(body).error.type, c.reply.fail ?? 'rate_limit');
  }
});

test('a request without Content-Length or Transfer-Encoding relays an empty body at once', async () => {
  const before = svc.received.length;
  const res = await rawExchange(
    app.port,
    `POST /api/check HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n`,
  );
  assert.ok(!res.timedOut, `waited ${res.ms} ms for a body that never comes`);
  assert.match(res.text, /^HTTP\/1\.1 401 /, "the service's own answer");
  assert.equal(svc.received[before].bytes, 0);
  assert.equal(svc.received[before].headers['content-length'], '0');
});

test('a body without a declared length is streamed on', async () => {
  const before = svc.received.length;
  await request(app.port, {
    method: 'POST',
    path: '/api/check',
    headers: { Host: `127.0.0.1:${app.port}`, 'Content-Type': 'text/plain', 'Transfer-Encoding': 'chunked' },
    body: 'x'.repeat(100000),
  });
  const got = svc.received[before];
  assert.equal(got.bytes, 100000);
  assert.equal(got.headers['content-length'], undefined);
  assert.equal(got.headers['content-type'], 'text/plain');
});

test(
  'a service that answers before reading the whole upload still gets it and is heard',
  { timeout: 20000 },
  async (t) => {
    const size = 8 << 20;
    let uploaded = 0;
    const early = http.createServer((req, res) => {
      req.on('data', (d) => {
        uploaded += d.length;
      });
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.write(Buffer.alloc(size, 0x41));
      req.on('end', () => res.end());
    });
    await new Promise((r) => early.listen(0, '127.0.0.1', r));
    t.after(() => {
      early.closeAllConnections();
      early.close();
    });
    const other = await startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${early.address().port}` } });
    t.after(() => other.stop());
    const res = await request(other.port, {
      method: 'POST',
      path: '/api/check',
      headers: { Host: `127.0.0.1:${other.port}`, 'Content-Type': 'application/octet-stream' },
      body: Buffer.alloc(size, 0x42),
    });
    assert.equal(res.status, 200);
    assert.equal(res.body.length, size);
    assert.equal(uploaded, size);
  },
);

// Requests on one kept-alive connection, as a browser sends them; each resolves with
// { status, body, headers, socket } (socket: which connection carried it).
function keptAlive(port) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let sockets = 0;
  const send = ({ method = 'GET', path = '/ping', headers = {}, body } = {}) =>
    new Promise((resolve, reject) => {
      const req = http.request(
        { host: '127.0.0.1', port, method, path, agent, headers: { Host: `127.0.0.1:${port}`, ...headers } },
        (res) => {
          let text = '';
          res
            .setEncoding('utf8')
            .on('data', (d) => {
              text += d;
            })
            .on('end', () =>
              resolve({ status: res.statusCode, body: text, headers: res.headers, socket: req.socket.id }),
            );
        },
      );
      req.on('socket', (s) => {
        s.id ??= ++sockets;
      });
      req.on('error', reject);
      req.end(body);
    });
  return { send, close: () => agent.destroy() };
}

test('failures to reach the service answer 502 and are journaled', async (t) => {
  const closed = await freePort();
  const cases = [
    { name: 'service down', env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${closed}` } },
    // Not a loopback host: the override is ignored, and this machine cannot reach the real service.
    {
      name: 'foreign override ignored',
      env: { QUORVANE_UPSTREAM: `http://example.invalid:${closed}` },
      mentions: 'api.sightengine.com',
    },
  ];
  for (const c of cases) {
    const other = await startLauncher({ env: c.env });
    t.after(() => other.stop());
    const res = await fetch(`${other.url}api/check`, { method: 'POST', body: form() });
    assert.equal(res.status, 502, c.name);
    assert.equal(res.headers.get('content-type'), 'application/json');
    assert.equal(await res.text(), FAIL_BODY);
    const line = messages(other.journal()).find((m) => m.startsWith("service d'analyse injoignable : "));
    assert.ok(line, `${c.name}: journal line`);
    if (c.mentions) assert.ok(line.includes(c.mentions), line);
  }
  // A large upload to a service that is down: the page hears the failure answer, and what
  // it was still sending is not read as its next request on the same connection.
  const down = await startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${closed}` } });
  t.after(() => down.stop());
  const conn = keptAlive(down.port);
  t.after(() => conn.close());
  const failed = await conn.send({
    method: 'POST',
    path: '/api/check',
    headers: { 'Content-Type': 'application/octet-stream' },
    body: Buffer.alloc(8 << 20, 0x41),
  });
  assert.equal(failed.status, 502);
  assert.equal(failed.body, FAIL_BODY);
  // The server ends a connection after an error answer; the page's next request goes on
  // another one.
  const next = await conn.send();
  assert.equal(next.status, 204);
});

test('bodies over 64 MiB fail with 502, declared or streamed', { timeout: 30000 }, async () => {
  const host = `127.0.0.1:${app.port}`;
  // Declared too long and sent whole at once, as browsers and node send: what comes is read
  // and dropped, then the failure answer arrives (no reset while sending) and the connection
  // ends, so the unread rest is never read as a request.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const declaredSize = LIMIT + (1 << 20);
  const journalBefore = messages(app.journal()).length;
  const declared = await new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: app.port,
        method: 'POST',
        path: '/api/check',
        agent,
        headers: { Host: host, 'Content-Type': 'application/octet-stream', 'Content-Length': declaredSize },
      },
      (res) => {
        let body = '';
        res
          .setEncoding('utf8')
          .on('data', (d) => {
            body += d;
          })
          .on('end', () => resolve({ status: res.statusCode, body, headers: res.headers, socket: req.socket }));
      },
    );
    req.on('error', reject);
    const chunk = Buffer.alloc(1 << 20, 0x62);
    let sent = 0;
    const pump = () => {
      while (sent < declaredSize) {
        sent += chunk.length;
        if (!req.write(chunk)) return req.once('drain', pump);
      }
      req.end();
    };
    pump();
  });
  assert.equal(declared.status, 502);
  assert.equal(declared.body, FAIL_BODY);
  assert.equal(declared.headers.connection, 'close', 'the connection ends with the answer');
  assert.equal(declared.headers['keep-alive'], undefined);
  await until(() => declared.socket.destroyed, 2000, 'the launcher to close the connection');
  agent.destroy();
  assert.ok(
    messages(app.journal())
      .slice(journalBefore)
      .some((m) => /^service d'analyse injoignable : .*67108864/.test(m)),
  );

  // A client that waits for "100 Continue" gets the failure answer instead, without sending.
  const waiting = await rawExchange(
    app.port,
    `POST /api/check HTTP/1.1\r\nHost: ${host}\r\nExpect: 100-continue\r\nContent-Length: ${declaredSize}\r\n\r\n`,
  );
  assert.ok(!waiting.timedOut, 'answered without the body');
  assert.match(waiting.text, /^HTTP\/1\.1 502 /);
  assert.ok(waiting.text.endsWith(Buffer.from(FAIL_BODY).toString('latin1')), waiting.text);

  // Streamed without a length: the relay stops reading past the limit.
  const before = svc.received.length;
  const streamed = await new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: app.port,
        method: 'POST',
        path: '/api/check',
        agent: new http.Agent({ keepAlive: true }),
        headers: { Host: host, 'Content-Type': 'application/octet-stream', 'Transfer-Encoding': 'chunked' },
      },
      (res) => {
        let body = '';
        res
          .setEncoding('utf8')
          .on('data', (d) => {
            body += d;
          })
          .on('end', () => resolve({ status: res.statusCode, body }));
      },
    );
    req.on('error', () => {}); // the launcher drops the connection after its answer
    const chunk = Buffer.alloc(1 << 20, 0x61);
    let sent = 0;
    const pump = () => {
      while (sent <= LIMIT) {
        sent += chunk.length;
        if (!req.write(chunk)) {
          req.once('drain', pump);
          return;
        }
      }
      req.end();
    };
    pump();
    req.on('close', () => setTimeout(() => reject(new Error('closed without answer')), 2000));
  });
  assert.equal(streamed.status, 502);
  assert.equal(streamed.body, FAIL_BODY);
  await until(() => svc.received.length > before && svc.received[before].end, 5000, 'upstream end');
  assert.ok(svc.received[before].bytes <= LIMIT, 'the service never sees more than the limit');
  assert.ok(svc.received[before].closedEarly, 'the upstream request was abandoned');
  assert.ok(messages(app.journal()).some((m) => /^service d'analyse injoignable : .*67108864/.test(m)));
});

test('a page that goes away mid-upload cancels the upstream request', async () => {
  const before = svc.received.length;
  const journalBefore = messages(app.journal()).length;
  const req = http.request({
    host: '127.0.0.1',
    port: app.port,
    method: 'POST',
    path: '/api/check',
    agent: false,
    headers: { Host: `127.0.0.1:${app.port}`, 'Content-Type': 'application/octet-stream', 'Content-Length': 10 << 20 },
  });
  req.on('error', () => {});
  req.write(Buffer.alloc(1 << 20));
  await until(() => svc.received.length > before && svc.received[before].bytes > 0, 5000, 'upload start');
  req.destroy();
  await until(() => svc.received[before].end, 5000, 'upstream end');
  assert.ok(svc.received[before].closedEarly, 'the service saw the request abandoned');
  assert.ok(svc.received[before].bytes < 10 << 20);
  await until(
    () =>
      messages(app.journal())
        .slice(journalBefore)
        .some((m) => m.startsWith("service d'analyse injoignable : ")),
    5000,
    'journal line',
  );
});

test('a page that goes away while the service thinks cancels it too', async () => {
  svc.push({ hang: true });
  const before = svc.received.length;
  const journalBefore = messages(app.journal()).length;
  const ctl = new AbortController();
  const pending = check({ signal: ctl.signal }).catch((e) => e);
  await until(() => svc.received.length > before && svc.received[before].end, 5000, 'upload done');
  ctl.abort();
  assert.equal((await pending).name, 'AbortError');
  await until(() => svc.received[before].closedEarly, 5000, 'upstream connection closed');
  await until(
    () =>
      messages(app.journal())
        .slice(journalBefore)
        .some((m) => m.startsWith("service d'analyse injoignable : ")),
    5000,
    'journal line',
  );
});
