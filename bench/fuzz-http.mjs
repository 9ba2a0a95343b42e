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
import { Worker } from 'node:worker_threads';
import { startLauncher } from '../tests/support/launcher.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const total = arg('n', 5000);
const budgetMs = arg('seconds', 600) * 1000;
const parallel = arg('parallel', 8);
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

const seen = {
  requests: 0,
  injected: 0,
  lengthMismatch: 0,
  unparsable: 0,
  codes: {},
  abandoned: 0,
  smuggled: 0,
  smuggledIds: new Set(),
  pipelined: 0,
};
// Content types that mark a request: one hidden in another's body (never to be forwarded),
// and the last of a pipelined series (forwarded in its turn).
const SMUGGLED = 'text/smuggled';
const PIPELINED = 'text/pipelined';
const upstream = http.createServer((req, res) => {
  seen.requests++;
  const type = req.headers['content-type'] ?? '';
  if (type.startsWith(SMUGGLED)) {
    seen.smuggled++;
    seen.smuggledIds.add(type.slice(SMUGGLED.length + '; id='.length));
  }
  if (req.headers['content-type'] === PIPELINED) seen.pipelined++;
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

let smuggleId = 0;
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
    r.headers.push(['Content-Length', pick(['0', '5', r.headers[2]?.[1] ?? '7'])]);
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
  hugeLine: (r) => {
    r.path = `/${'a'.repeat(1 << 20)}`;
  },
  hugeHeaderWithoutEnd: (r) => {
    r.headers.push(['X-Huge', 'h'.repeat(1 << 20)]);
  },
  // A whole relay request inside the body, its length counted in: only a reader that loses
  // the body's framing would serve it.
  smuggle: (r) => {
    const port = r.headers[0][1].split(':')[1];
    r.smuggled = String(++smuggleId);
    for (const header of r.headers) if (header[0] === 'Connection') header[1] = 'keep-alive';
    r.body +=
      `POST /api/check HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: ${SMUGGLED}; id=${r.smuggled}\r\n` +
      'Content-Length: 0\r\n\r\n';
    const at = r.headers.findIndex(([name]) => name === 'Content-Length');
    if (at >= 0) r.headers[at][1] = String(Buffer.byteLength(r.body, 'latin1'));
  },
};
// Mutations after which a request hidden in the body may rightly be a request of its own
// (the page changed its body's framing): a smuggled request reaching the service then is no
// fault.
const reframing = new Set(['length', 'chunked', 'noFraming', 'truncate', 'flip']);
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

// ---- traffic beside the mutated requests ------------------------------------------------

const ping = (port) => `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
let running = true;
const background = { idleOpened: 0, idleClosedByLauncher: 0, idleLongestMs: 0 };

// Keeps `count` idle sockets open: when the launcher closes one, another takes its place.
function keepIdle(port, count) {
  const open = (quiet) => {
    if (!running) return;
    const socket = net.connect(port, '127.0.0.1');
    const opened = performance.now();
    background.idleOpened++;
    socket.on('error', () => {});
    socket.on('close', () => {
      if (!running) return;
      background.idleClosedByLauncher++;
      background.idleLongestMs = Math.max(background.idleLongestMs, performance.now() - opened);
      setTimeout(() => open(quiet), 50);
    });
    if (!quiet) socket.on('connect', () => socket.write(ping(port)));
    sockets.push(socket);
  };
  const sockets = [];
  for (let i = 0; i < count; i++) open(i % 2 === 1);
  return sockets;
}

// Slowloris: a valid head one byte every 300 ms, from the start (the request line never
// completes in time) or after a request line sent whole (the fields never complete).
const slowloris = { started: 0, closedByLauncher: 0, longestMs: 0, answered: 0 };
function slowSender(port, lineFirst) {
  if (!running) return;
  slowloris.started++;
  const text = `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Pad: ${'p'.repeat(60)}\r\n\r\n`;
  const socket = net.connect(port, '127.0.0.1');
  const opened = performance.now();
  let at = lineFirst ? text.indexOf('\r\n') + 2 : 0;
  let timer;
  socket.on('error', () => {});
  socket.on('data', () => slowloris.answered++);
  socket.on('connect', () => {
    if (at) socket.write(text.slice(0, at));
    timer = setInterval(() => at < text.length && socket.write(text[at++]), 300);
  });
  socket.on('close', () => {
    clearInterval(timer);
    if (!running) return;
    slowloris.closedByLauncher++;
    slowloris.longestMs = Math.max(slowloris.longestMs, performance.now() - opened);
    slowSender(port, lineFirst);
  });
  return socket;
}

// The page's heartbeat, every 250 ms on a fresh connection, from a thread of its own so the
// fuzzer's own busy moments do not count as the launcher's.
const heartbeat = { sent: 0, answered: 0, slowestMs: 0 };
const beaterSource = `
  const { parentPort, workerData } = require('node:worker_threads');
  const net = require('node:net');
  const { port } = workerData;
  let running = true;
  parentPort.on('message', () => { running = false; });
  const once = () => new Promise((resolve) => {
    const started = performance.now();
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    const done = (ok) => { clearTimeout(timer); socket.destroy(); resolve({ ok, ms: performance.now() - started }); };
    const timer = setTimeout(() => done(false), 15000);
    socket.on('data', (d) => { text += d; if (/^HTTP\\/1\\.1 204 /.test(text)) done(true); });
    socket.on('error', () => done(false));
    socket.on('close', () => done(false));
    socket.write('GET /ping HTTP/1.1\\r\\nHost: 127.0.0.1:' + port + '\\r\\n\\r\\n');
  });
  (async () => {
    while (running) {
      parentPort.postMessage(await once());
      await new Promise((r) => setTimeout(r, 250));
    }
    parentPort.postMessage('done');
  })();
`;
function beat(port) {
  const beater = new Worker(beaterSource, { eval: true, workerData: { port } });
  beater.on('message', (m) => {
    if (m === 'done') return;
    heartbeat.sent++;
    if (m.ok) heartbeat.answered++;
    heartbeat.slowestMs = Math.max(heartbeat.slowestMs, m.ms);
  });
  return {
    stop: () =>
      new Promise((resolve) => {
        beater.on('message', (m) => m === 'done' && resolve(beater.terminate()));
        beater.postMessage('stop');
      }),
  };
}

// A few requests in one write; the last a relay request carrying its own mark.
const pipelining = { series: 0, answers: 0, expected: 0 };
async function pipelined(port) {
  const count = 2 + Math.floor(random() * 4);
  let text = '';
  for (let i = 0; i < count - 1; i++) text += pick([ping(port), `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`]);
  text += `POST /api/check HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: ${PIPELINED}\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab`;
  const answers = await new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let got = '';
    socket.on('data', (d) => {
      got += d.toString('latin1');
    });
    socket.on('error', () => {});
    socket.on('close', () => resolve((got.match(/^HTTP\/1\.1 \d{3} /gm) || []).length));
    socket.write(text);
    setTimeout(() => socket.destroy(), requestDeadlineMs);
  });
  pipelining.series++;
  pipelining.expected += count;
  pipelining.answers += answers;
}

// ---- the run ------------------------------------------------------------------------------

const startLauncherHere = () =>
  startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${upstream.address().port}` } });
let app = await startLauncherHere();
const statuses = {};
let crashes = 0;
let sent = 0;
let hidden = 0;
let hiddenInFramedBodies = 0;
let slowest = { ms: 0, what: '' };
const runStart = performance.now();
const idle = keepIdle(app.port, 1000);
const slow = [...Array(10)].map((_, i) => slowSender(app.port, i % 2 === 1));
const beater = beat(app.port);
let hiddenServed = 0;

async function worker() {
  while (sent < total && performance.now() - runStart < budgetMs) {
    sent++;
    if (random() < 0.05) {
      await pipelined(app.port);
      continue;
    }
    const request = baseRequest(app.port);
    const applied = [];
    for (let k = 1 + Math.floor(random() * 3); k > 0; k--) {
      const name = pick(mutationNames);
      mutations[name](request);
      applied.push(name);
    }
    if (request.smuggled) {
      hidden++;
      if (!applied.some((name) => reframing.has(name))) hiddenInFramedBodies++;
    }
    const { outcome, ms } = await exchange(app.port, serialise(request), request.slow);
    // Counted only where the body's framing was left as the page sent it (another worker's
    // request may land meanwhile: the count is an upper bound).
    if (request.smuggled && !applied.some((name) => reframing.has(name))) {
      await sleep(100);
      if (seen.smuggledIds.has(request.smuggled)) {
        hiddenServed++;
        console.log(`hidden request served after ${applied.join('+')} -> ${outcome}`);
      }
    }
    statuses[outcome] = (statuses[outcome] ?? 0) + 1;
    if (ms > slowest.ms) slowest = { ms, what: `${applied.join('+')} -> ${outcome}` };
    if (app.child.exitCode !== null || app.child.signalCode !== null) {
      crashes++;
      console.log(`launcher ended after ${applied.join('+')}: ${JSON.stringify(await app.exited)}`);
      return;
    }
  }
}

try {
  await Promise.all([...Array(parallel)].map(worker));
  running = false;
  await beater.stop();
  idle.forEach((s) => s.destroy());
  slow.forEach((s) => s?.destroy());
  // Still serving at the end.
  const last = await exchange(app.port, Buffer.from(ping(app.port)));
  const seconds = ((performance.now() - runStart) / 1000).toFixed(0);
  console.log(`requests sent:        ${sent} in ${seconds} s (${parallel} at a time)`);
  console.log(
    `answers by status:    ${Object.entries(statuses)
      .sort()
      .map(([k, v]) => `${k}: ${v}`)
      .join(', ')}`,
  );
  console.log(`crashes:              ${crashes}`);
  console.log(`slowest answer:       ${slowest.ms.toFixed(0)} ms (${slowest.what})`);
  console.log(
    `heartbeat:            ${heartbeat.answered} of ${heartbeat.sent} answered, slowest ${heartbeat.slowestMs.toFixed(0)} ms; at the end: ${last.outcome}`,
  );
  console.log(
    `idle sockets:         1000 kept open, ${background.idleOpened} opened in all, ${background.idleClosedByLauncher} closed by the launcher (longest kept ${(background.idleLongestMs / 1000).toFixed(1)} s)`,
  );
  console.log(
    `slowloris senders:    ${slowloris.started} started, ${slowloris.closedByLauncher} closed by the launcher (longest ${(slowloris.longestMs / 1000).toFixed(1)} s), answers to them ${slowloris.answered}`,
  );
  console.log(
    `pipelined series:     ${pipelining.series}, ${pipelining.answers} answers of ${pipelining.expected} requests; their relay requests at the service ${seen.pipelined}`,
  );
  console.log(
    `reached the service:  ${seen.requests} requests; injected header lines ${seen.injected}, ` +
      `body not matching its length ${seen.lengthMismatch}, unparsable traffic ${seen.unparsable} ${JSON.stringify(seen.codes)}; ` +
      `requests abandoned midway ${seen.abandoned}`,
  );
  console.log(
    `hidden requests:      ${hidden} sent inside bodies (${hiddenInFramedBodies} with their framing kept); served from a kept framing ${hiddenServed}, at the service in all ${seen.smuggled}`,
  );
} finally {
  running = false;
  await app.stop();
  upstream.close();
}
