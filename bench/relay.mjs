// Relay benchmark: a 60 MiB upload streamed through the real launcher to a loopback upstream
// that answers with 60 MiB. Prints the time from start to the first served "/", idle RSS,
// throughput and the launcher's peak RSS (VmHWM), which must stay under 32 MiB because
// both bodies are streamed, never held.
// Then 50 and 100 parallel relays of 1 MiB to an upstream that answers after 200 ms, from
// clients that keep their connections open and from clients that close them (each case on a
// fresh launcher): total time and peak RSS. Kept-alive clients must not wait behind each
// other's idle connections (goal: within 1.5 x of the closing clients, RSS under 32 MiB).
// Last, the heartbeat's latency with 1 000 idle connections open (half never sent a byte,
// half sent one "/ping" and kept the connection): goal under 100 ms.
//   node bench/relay.mjs [MiB]      (needs build/quorvane: scripts/build.sh)
import http from 'node:http';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { startLauncher } from '../tests/support/launcher.mjs';

const MIB = 1 << 20;
const size = Number(process.argv[2] ?? 60) * MIB;
const chunk = Buffer.alloc(256 * 1024, 0x5a);

const status = (pid, key) =>
  Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

const threadCount = (pid) => Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// Writes `total` bytes to a writable stream, honouring back-pressure.
function pump(out, total, done) {
  let sent = 0;
  const more = () => {
    while (sent < total) {
      const piece = chunk.subarray(0, Math.min(chunk.length, total - sent));
      sent += piece.length;
      if (!out.write(piece)) {
        out.once('drain', more);
        return;
      }
    }
    done();
  };
  more();
}

const upstream = http.createServer((req, res) => {
  let got = 0;
  req.on('data', (d) => {
    got += d.length;
  });
  req.on('end', () => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size, 'X-Got': got });
    pump(res, size, () => res.end());
  });
});
await new Promise((r) => upstream.listen(0, '127.0.0.1', r));

const started = performance.now();
const app = await startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${upstream.address().port}` } });
try {
  await fetch(app.url).then((r) => r.arrayBuffer());
  const firstPage = performance.now() - started;
  await new Promise((r) => setTimeout(r, 1000));
  const pid = app.child.pid;
  const idle = status(pid, 'VmRSS');

  const runs = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const received = await new Promise((resolve, reject) => {
      const req = http.request(
        {
          host: '127.0.0.1',
          port: app.port,
          method: 'POST',
          path: '/api/check',
          agent: false,
          headers: {
            Host: `127.0.0.1:${app.port}`,
            'Content-Type': 'application/octet-stream',
            'Content-Length': size,
          },
        },
        (res) => {
          let n = 0;
          res.on('data', (d) => {
            n += d.length;
          });
          res.on('end', () => resolve(n));
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      pump(req, size, () => req.end());
    });
    const seconds = (performance.now() - t0) / 1000;
    if (received !== size) throw new Error(`answer of ${received} bytes instead of ${size}`);
    runs.push(seconds);
  }
  const peak = status(pid, 'VmHWM');
  const best = Math.min(...runs);
  const mib = size / MIB;
  console.log(`start to first "/":   ${firstPage.toFixed(0)} ms (process start included)`);
  console.log(`idle RSS:             ${idle.toFixed(1)} MiB`);
  console.log(`relay ${mib} MiB up + ${mib} MiB down, 3 runs: ${runs.map((s) => s.toFixed(2)).join(' s, ')} s`);
  console.log(
    `throughput (best):    ${(mib / best).toFixed(0)} MiB/s each way, ${((2 * mib) / best).toFixed(0)} MiB/s total`,
  );
  console.log(
    `peak RSS (VmHWM):     ${peak.toFixed(1)} MiB ${peak < 32 ? '(under 32 MiB)' : '(OVER the 32 MiB budget)'}`,
  );
} finally {
  await app.stop();
  upstream.close();
}

// ---- parallel relays --------------------------------------------------------------------

const slow = http.createServer((req, res) => {
  req.resume();
  req.on('end', () =>
    setTimeout(() => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"status":"success"}');
    }, 200),
  );
});
await new Promise((r) => slow.listen(0, '127.0.0.1', r));
const upload = Buffer.alloc(MIB, 0x41);

async function parallel(count, keepAlive) {
  const other = await startLauncher({ env: { QUORVANE_UPSTREAM: `http://127.0.0.1:${slow.address().port}` } });
  const agent = new http.Agent({ keepAlive, maxSockets: Infinity });
  try {
    const t0 = performance.now();
    const statuses = await Promise.all(
      Array.from(
        { length: count },
        () =>
          new Promise((resolve, reject) => {
            const req = http.request(
              {
                host: '127.0.0.1',
                port: other.port,
                method: 'POST',
                path: '/api/check',
                agent,
                headers: {
                  Host: `127.0.0.1:${other.port}`,
                  'Content-Type': 'application/octet-stream',
                  'Content-Length': upload.length,
                },
              },
              (res) => {
                res.resume();
                res.on('end', () => resolve(res.statusCode));
              },
            );
            req.on('error', reject);
            req.end(upload);
          }),
      ),
    );
    const seconds = (performance.now() - t0) / 1000;
    if (statuses.some((s) => s !== 200)) throw new Error(`statuses ${statuses.join(',')}`);
    return { seconds, peak: status(other.child.pid, 'VmHWM') };
  } finally {
    agent.destroy();
    await other.stop();
  }
}

try {
  for (const count of [50, 100]) {
    const closing = await parallel(count, false);
    const kept = await parallel(count, true);
    const ratio = kept.seconds / closing.seconds;
    console.log(
      `${count} parallel relays of 1 MiB (upstream 200 ms): closing clients ${closing.seconds.toFixed(2)} s, ` +
        `peak RSS ${closing.peak.toFixed(1)} MiB; kept-alive clients ${kept.seconds.toFixed(2)} s, ` +
        `peak RSS ${kept.peak.toFixed(1)} MiB; ratio ${ratio.toFixed(2)} ${ratio <= 1.5 ? '(within 1.5 x)' : '(OVER 1.5 x)'}`,
    );
  }
} finally {
  slow.close();
}

// ---- heartbeat behind idle connections ----------------------------------------------------

// One "/ping" on a fresh connection: milliseconds to its answer's first byte (Infinity when
// none came within 5 s).
function pingMs(port) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const socket = net.connect(port, '127.0.0.1');
    const done = (ms) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(ms);
    };
    const timer = setTimeout(() => done(Infinity), 5000);
    socket.once('data', () => done(performance.now() - t0));
    socket.on('error', () => done(Infinity));
    socket.write(`GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
  });
}

const idleApp = await startLauncher();
const idleSockets = [];
try {
  const opened = await Promise.all(
    Array.from(
      { length: 1000 },
      (_, i) =>
        new Promise((resolve) => {
          const socket = net.connect(idleApp.port, '127.0.0.1');
          idleSockets.push(socket);
          socket.on('error', () => resolve(false));
          socket.on('connect', () => {
            if (i % 2) return resolve(true);
            socket.once('data', () => resolve(true));
            socket.write(`GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${idleApp.port}\r\n\r\n`);
          });
        }),
    ),
  );
  const times = [];
  for (let i = 0; i < 20; i++) times.push(await pingMs(idleApp.port));
  times.sort((a, b) => a - b);
  const max = times.at(-1);
  console.log(
    `heartbeat with ${opened.filter(Boolean).length} idle connections: median ${times[10].toFixed(1)} ms, ` +
      `slowest of 20 ${max.toFixed(1)} ms ${max < 100 ? '(under 100 ms)' : '(OVER 100 ms)'}; ` +
      `launcher threads ${threadCount(idleApp.child.pid)}, RSS ${status(idleApp.child.pid, 'VmRSS').toFixed(1)} MiB`,
  );
} finally {
  idleSockets.forEach((s) => s.destroy());
  await idleApp.stop();
}
