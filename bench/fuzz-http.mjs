// Fuzz of the launcher's HTTP surface: mutated raw requests over loopback (127.0.0.1 only) to
// the real build/quorvane, whose relay points at a loopback stand-in service that records
// what reaches it. Bounded in count and time; each request has its own connection and a
// deadline past the launcher's own time-outs.
//   node bench/fuzz-http.mjs [--n 600] [--seconds 240] [--seed 1]
// Prints requests sent, answers by status, crashes (launcher exits), the slowest answer, and
// what reached the service that the page never sent (injected header lines, a body that does
// not match its declared length, traffic the service could not parse): all must be 0.
import http from 'node:http';
import net from 'node:net';
import { startLauncher } from '../tests/support/launcher.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const total = arg('n', 600);
const budgetMs = arg('seconds', 240) * 1000;
let seed = arg('seed', 1) >>> 0;
// A small deterministic generator, so a seed replays the same run.
const random = () => {
  seed = (seed * 1664525 + 1013904223) >>> 0;
  return seed / 2 ** 32;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Per request: the 10 s drain of an oversized body plus room for a loaded machine.
const requestDeadlineMs = 15000;

// ---- the stand-in service ----------------------------------------------------------------

const seen = { requests: 0, injected: 0, lengthMismatch: 0, unparsable: 0, codes: {}, abandoned: 0 };
const upstream = http.createServer((req, res) => {
  seen.requests++;
  if (Object.keys(req.headers).some((name) => name.startsWith('x-injected'))) seen.injected++;
  let bytes = 0;
  req.on('data', (d) => {
    bytes += d.length;
  });
  req.on('end', () => {
    const declared = req.headers['content-length'];
    if (declared !== undefined && Number(declared) !== bytes) seen.lengthMismatch++;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"status":"success"}');
  });
  req.on('error', () => {});
});
upstream.on('clientError', (error, socket) => {
  // A request cut off midway (the page's upload broke, so the relay abandoned its own) is
  // no malformed traffic.
  if (error.code === 'HPE_INVALID_EOF_STATE') seen.abandoned++;
  else if (error.code !== 'ECONNRESET') {
    seen.unparsable++;
    seen.codes[error.code] = (seen.codes[error.code] ?? 0) + 1;
  }
  socket.destroy();
});
await new Promise((r) => upstream.listen(0, '127.0.0.1', r));

// ---- requests -----------------------------------------------------------------------------

const boundary = 'qv';
const multipart =
  `--${boundary}\r\nContent-Disposition: form-data; name="models"\r\n\r\ngenai\r\n` +
  `--${boundary}\r\nContent-Disposition: form-data; name="media"; filename="a.png"\r\n` +
  `Content-Type: image/png\r\n\r\n${'x'.repeat(200)}\r\n--${boundary}--\r\n`;

// Header values that must never turn into header lines of their own upstream.
const hostileValues = [
  `multipart/form-data; boundary=${boundary}%0D%0AX-Injected:%20yes`,
  `multipart/form-data; boundary=${boundary}%0d%0aX-Injected-2: yes`,
  `multipart/form-data; boundary=${boundary}%00X-Injected-3: yes`,
  `multipart/form-data; boundary=${boundary}\rX-Injected-4: yes`,
  `multipart/form-data; boundary=${boundary}\nX-Injected-5: yes`,
  `multipart/form-data; boundary=${boundary}\0X-Injected-6: yes`,
  `ab%41%25cd`,
  `%E9t%C3%A9`,
  '',
];
const lengths = [
  '99999999999999999999',
  '0000000000000000068',
  '-1',
  '+5',
  '1e3',
  '0x10',
  ' 10',
  '10, 10',
  '18446744073709551616',
  '67108865',
  '',
];
const chunkSizes = ['zz', '-1', 'ffffffffffffffffff', '0x10', '5 ; ext', '', '10000000000'];
const methods = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS', 'TRACE', 'FOO', 'post', 'CONNECT', ''];
const paths = ['/', '/ping', '/api/check', '/api/check?x=%0d%0a', '/%2e%2e/', '*', '/index.html', ''];

function baseRequest(port) {
  return {
    method: 'POST',
    path: '/api/check',
    version: 'HTTP/1.1',
    headers: [
      ['Host', `127.0.0.1:${port}`],
      ['Content-Type', `multipart/form-data; boundary=${boundary}`],
      ['Content-Length', String(Buffer.byteLength(multipart))],
      ['Connection', 'close'],
    ],
    body: multipart,
  };
}

const mutations = {
  hostileValue: (r) => {
    r.headers[1][1] = pick(hostileValues);
  },
  hostileHost: (r) => {
    const port = r.headers[0][1].split(':')[1];
    r.headers[0][1] = pick([`127.0.0.1%3A${port}`, `127.0.0.1:${port}%00`, `LOCALHOST:${port}`, ` 127.0.0.1:${port}`]);
  },
  hostileOrigin: (r) => {
    r.headers.push(['Origin', pick([`http://127.0.0.1%3A${r.headers[0][1].split(':')[1]}`, 'null', 'http://evil'])]);
  },
  length: (r) => {
    r.headers[2][1] = pick(lengths);
  },
  duplicateLength: (r) => {
    r.headers.push(['Content-Length', pick(['0', '5', r.headers[2][1]])]);
  },
  lengthAndChunked: (r) => {
    r.headers.push(['Transfer-Encoding', pick(['chunked', 'Chunked', 'gzip, chunked', 'identity'])]);
  },
  chunked: (r) => {
    r.headers.splice(2, 1, ['Transfer-Encoding', 'chunked']);
    const size = random() < 0.5 ? pick(chunkSizes) : Buffer.byteLength(r.body).toString(16);
    r.body = `${size}\r\n${r.body}\r\n0\r\n\r\n`;
  },
  noFraming: (r) => {
    r.headers.splice(2, 1);
    r.body = '';
  },
  method: (r) => {
    r.method = pick(methods);
  },
  path: (r) => {
    r.path = pick(paths);
  },
  version: (r) => {
    r.version = pick(['HTTP/1.0', 'HTTP/2.0', 'HTTP/1.1 x', '']);
  },
  expect: (r) => {
    r.headers.push(['Expect', '100-continue']);
  },
  range: (r) => {
    r.headers.push(['Range', pick(['bytes=', 'bytes=9-1', 'lines=1-2', 'bytes=0-0,' + '1-1,'.repeat(200)])]);
  },
  manyHeaders: (r) => {
    for (let i = 0; i < 150; i++) r.headers.push([`X-H${i}`, 'v']);
  },
  longHeader: (r) => {
    r.headers.push(['X-Long', 'a'.repeat(pick([8000, 70000]))]);
  },
  truncate: (r) => {
    r.truncateAt = Math.floor(random() * 200);
  },
  flip: (r) => {
    r.flips = 1 + Math.floor(random() * 4);
  },
  slow: (r) => {
    r.slow = true;
  },
};
const mutationNames = Object.keys(mutations);

function serialise(r) {
  let text = `${r.method} ${r.path} ${r.version}\r\n`;
  for (const [name, value] of r.headers) text += `${name}: ${value}\r\n`;
  let bytes = Buffer.from(`${text}\r\n${r.body}`, 'latin1');
  if (r.flips) {
    bytes = Buffer.from(bytes);
    for (let i = 0; i < r.flips; i++) bytes[Math.floor(random() * bytes.length)] = Math.floor(random() * 256);
  }
  if (r.truncateAt !== undefined) bytes = bytes.subarray(0, r.truncateAt);
  return bytes;
}

// One request on its own connection: the status of the first answer line, "closed" when the
// launcher closed without an answer, "timeout" past the deadline.
function exchange(port, bytes, slow) {
  return new Promise((resolve) => {
    const started = performance.now();
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    let settled = false;
    const settle = (outcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ outcome, ms: performance.now() - started });
    };
    const timer = setTimeout(() => settle('timeout'), requestDeadlineMs);
    socket.on('data', (d) => {
      text += d.toString('latin1');
      // Interim answers (100 Continue) are not the answer.
      const m = /^HTTP\/1\.[01] (\d{3})[^]*?\r\n\r\n/.exec(text.replace(/^HTTP\/1\.1 100 [^]*?\r\n\r\n/, ''));
      if (m) settle(m[1]);
    });
    socket.on('error', () => settle(text ? 'partial' : 'closed'));
    socket.on('end', () => settle(text ? 'partial' : 'closed'));
    socket.on('close', () => settle(text ? 'partial' : 'closed'));
    // Everything is sent, then the sending side is closed: a request cut short then ends
    // with its connection instead of waiting for bytes that never come.
    socket.on('connect', async () => {
      if (!slow) return socket.end(bytes);
      // A slow sender: small pieces with pauses, bounded to about 2 s in all.
      for (let at = 0; at < bytes.length && !settled; at += 64) {
        socket.write(bytes.subarray(at, at + 64));
        await sleep(Math.min(40, 2000 / Math.ceil(bytes.length / 64)));
      }
      if (!settled) socket.end();
    });
  });
}

// ---- the run ------------------------------------------------------------------------------

const startLauncherHere = () =>
  startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${upstream.address().port}` } });
let app = await startLauncherHere();
const statuses = {};
let crashes = 0;
let sent = 0;
let slowest = { ms: 0, what: '' };
const runStart = performance.now();
try {
  while (sent < total && performance.now() - runStart < budgetMs) {
    const request = baseRequest(app.port);
    const applied = [];
    for (let k = 1 + Math.floor(random() * 3); k > 0; k--) {
      const name = pick(mutationNames);
      mutations[name](request);
      applied.push(name);
    }
    const { outcome, ms } = await exchange(app.port, serialise(request), request.slow);
    sent++;
    statuses[outcome] = (statuses[outcome] ?? 0) + 1;
    if (ms > slowest.ms) slowest = { ms, what: `${applied.join('+')} -> ${outcome}` };
    if (app.child.exitCode !== null || app.child.signalCode !== null) {
      crashes++;
      console.log(`launcher ended after ${applied.join('+')}: ${JSON.stringify(await app.exited)}`);
      await app.stop();
      app = await startLauncherHere();
    }
  }
  // Still serving at the end.
  const ping = await exchange(app.port, Buffer.from(`GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n\r\n`));
  console.log(`requests sent:        ${sent} in ${((performance.now() - runStart) / 1000).toFixed(0)} s`);
  console.log(
    `answers by status:    ${Object.entries(statuses)
      .sort()
      .map(([k, v]) => `${k}: ${v}`)
      .join(', ')}`,
  );
  console.log(`crashes:              ${crashes}`);
  console.log(`slowest answer:       ${slowest.ms.toFixed(0)} ms (${slowest.what})`);
  console.log(`heartbeat at the end: ${ping.outcome}`);
  console.log(
    `reached the service:  ${seen.requests} requests; injected header lines ${seen.injected}, ` +
      `body not matching its length ${seen.lengthMismatch}, unparsable traffic ${seen.unparsable} ${JSON.stringify(seen.codes)}; ` +
      `requests abandoned midway ${seen.abandoned}`,
  );
} finally {
  await app.stop();
  upstream.close();
}
