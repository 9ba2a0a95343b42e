// Relay figures of the Windows launcher (build/windows-amd64/Quorvane.exe) under wine:
//   node bench/windows-relay.mjs
// A 60 MiB upload goes through the relay to a loopback upstream that answers with 60 MiB.
// Prints the time from start to the first served "/", idle and peak resident memory of the
// launcher process, and the throughput. Wine's own memory and speed are included: compare
// the idle and peak figures with each other, not with the Linux launcher's.
import http from 'node:http';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const exeDir = join(repo, 'build', 'windows-amd64');
const wine = '/usr/lib/wine/wine64';
const wineserver = '/usr/lib/wine/wineserver';
const MiB = 1 << 20;
const SIZE = 60 * MiB;
const PORT = 47977;

const root = mkdtempSync(join(tmpdir(), 'quorvane-wine-bench-'));
const env = {
  ...process.env,
  WINEPREFIX: join(root, 'prefix'),
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
  LANG: 'C.UTF-8',
};
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
let child;
let upstream;

function finish() {
  child?.kill('SIGKILL');
  spawnSync(wineserver, ['-k'], { env });
  upstream?.close();
  rmSync(root, { recursive: true, force: true });
}

// Streams bytes through a writable in 1 MiB pieces, honouring back-pressure.
function pump(out, total, byte, done) {
  const piece = Buffer.alloc(MiB, byte);
  let sent = 0;
  const go = () => {
    while (sent < total) {
      sent += MiB;
      if (!out.write(piece)) return out.once('drain', go);
    }
    done();
  };
  go();
}

// Resident memory of the launcher's process, in MiB (field VmRSS or VmHWM).
function memoryOf(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(field));
  return Number(/(\d+) kB/.exec(line)[1]) / 1024;
}

function launcherPid() {
  return readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .find((d) => {
      try {
        const cmd = readFileSync(`/proc/${d}/cmdline`, 'utf8');
        return cmd.includes('Quorvane.exe') && !cmd.includes('wine64');
      } catch {
        return false;
      }
    });
}

const get = (path) =>
  new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: PORT, path, headers: { Host: `127.0.0.1:${PORT}` } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(0));
  });

try {
  spawnSync(wine, ['reg', 'add', 'HKCU\\Software\\Wine\\Drivers', '/v', 'Graphics', '/d', 'null', '/f'], {
    env,
    stdio: 'ignore',
  });
  spawnSync(wineserver, ['-w'], { env });
  upstream = http
    .createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': SIZE });
        pump(res, SIZE, 7, () => res.end());
      });
    })
    .listen(0, '127.0.0.1');
  await new Promise((r) => upstream.on('listening', r));

  const started = Date.now();
  child = spawn(wine, ['Quorvane.exe'], {
    cwd: exeDir,
    env: {
      ...env,
      QUORVANE_NO_APP: '1',
      QUORVANE_PORT: String(PORT),
      QUORVANE_UPSTREAM: `http://127.0.0.1:${upstream.address().port}`,
    },
    stdio: 'ignore',
  });
  while ((await get('/')) !== 200) await new Promise((r) => setTimeout(r, 20));
  const firstServedMs = Date.now() - started;
  const pid = launcherPid();
  await new Promise((r) => setTimeout(r, 1000));
  const idle = memoryOf(pid, 'VmRSS');

  const t0 = Date.now();
  const received = await new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: PORT,
        method: 'POST',
        path: '/api/check',
        headers: { Host: `127.0.0.1:${PORT}`, 'Content-Type': 'application/octet-stream', 'Content-Length': SIZE },
      },
      (res) => {
        let n = 0;
        res.on('data', (d) => (n += d.length));
        res.on('end', () => resolve(n));
      },
    );
    req.on('error', reject);
    pump(req, SIZE, 3, () => req.end());
  });
  const seconds = (Date.now() - t0) / 1000;
  console.log(`first "/" after start (wine start-up included): ${firstServedMs} ms`);
  console.log(`idle RSS: ${idle.toFixed(1)} MiB, peak RSS: ${memoryOf(pid, 'VmHWM').toFixed(1)} MiB`);
  console.log(
    `relay: 60 MiB up + ${(received / MiB).toFixed(0)} MiB down in ${seconds.toFixed(2)} s = ${((SIZE + received) / MiB / seconds).toFixed(1)} MiB/s`,
  );
} finally {
  finish();
}
