// Starts the real build/quorvane in a sandbox, for launcher integration tests and browser tests.
//
//   import { startLauncher } from '../support/launcher.mjs';
//   const app = await startLauncher({ env: { QUORVANE_UPSTREAM: standin.url } });
//   const page = await browser.newPage(); await page.goto(app.url);
//   ...
//   await app.stop();            // always (use t.after / finally): kills the launcher and the stubs
//
// Options (all optional):
//   env        extra environment variables for the launcher (QUORVANE_UPSTREAM, ...). A value of
//              undefined removes the variable.
//   noApp      true (default): QUORVANE_NO_APP=1, so no app window is started; the default browser
//              (xdg-open stub) and the message box (dialog stub, held open) are used instead.
//              false: the app browser stub is started like a real app window.
//   browser    name of the app-browser stub put on PATH ("chromium" by default); null: none, so
//              the launcher finds no compatible browser.
//   dialog     name of the message-box stub ("zenity" by default; "kdialog", "xmessage"); null: none.
//   opener     false: no xdg-open on PATH (the default browser cannot be started); 'fails': an
//              xdg-open that ends with status 4 at once, as the real one does when no browser starts;
//              'holds': one that keeps running, as the real one does while the browser it started is open.
//   user       { uid, gid }: run the launcher (and so its stubs) as this user; the sandbox is
//              handed to it. Needs the tests to run as root.
//   holdBrowser / holdDialog  true (default): the stub keeps running until release(name) or stop(),
//              like a window the user has not closed yet; false: it ends at once.
//   port       the fixed port the launcher tries first (QUORVANE_PORT). Default: a free port of its
//              own, so tests never meet a user's launcher on 47831 or each other.
//   root       sandbox folder to reuse (a second start sharing the first one's data folder/stubs).
//   localAppData  false: leave "LocalAppData" unset (the data folder falls back to
//              $HOME/.config/quorvane).
//   keep       true: stop() leaves the sandbox folder (a root passed in is never removed).
//   waitReady  true (default): resolve once the launcher serves (its stdout names the URL);
//              false: resolve at once (hand-off starts that exit without serving).
//
// Returns { url, port, fixedPort, root, dataDir, child, exited, journal(), stubCalls(name),
//           release(name), stop() }:
//   exited       promise of { code, signal } when the launcher process ends.
//   journal()    the text of journal.txt ("" when missing).
//   stubCalls(n) the argument lists each start of stub n received, in order.
//   stubRawArgs(n) the same as the bytes received (Buffers), for texts that are not UTF-8.
//   release(n)   lets held stubs named n end (the user closes the window / clicks OK).
//   stop()       kills the launcher and every stub it started; safe to call twice.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm, chmod, rename, chown, readdir } from 'node:fs/promises';
import { existsSync, readFileSync, writeFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const launcherPath = join(repo, 'build', 'quorvane');

const running = new Set();
process.on('exit', () => {
  for (const stop of running) stop();
});

// The stub records its arguments, then either ends or waits for its release file.
const stubSource = `
const fs = require('node:fs');
const path = require('node:path');
const [, , root, name, ...args] = process.argv;
fs.appendFileSync(path.join(root, 'calls', name + '.jsonl'), JSON.stringify({ pid: process.pid, args }) + '\\n');
const hold = fs.existsSync(path.join(root, 'stubs', name + '.hold'));
const exitFile = path.join(root, 'stubs', name + '.exit');
const code = fs.existsSync(exitFile) ? Number(fs.readFileSync(exitFile, 'utf8')) : 0;
if (!hold) process.exit(code);
const release = path.join(root, 'stubs', name + '.release');
const until = Date.now() + 15 * 60 * 1000;
const parent = process.ppid;
if (hold) {
  // Ends when released, or when the launcher that started it is gone (a stopped sandbox).
  // A launcher killed before this stub ran leaves it adopted from the start, and a stop()
  // that came before its call was recorded removes the sandbox under it.
  const gone = () => process.ppid !== parent || parent === 1 || !fs.existsSync(path.join(root, 'stubs'));
  const timer = setInterval(() => {
    if (fs.existsSync(release) || gone() || Date.now() > until) { clearInterval(timer); process.exit(code); }
  }, 50);
}
`;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A second launcher in the same sandbox rewrites the stubs while the first one's may be starting:
// written in place, a stub could be read half-written and run without recording its call.
async function writeWhole(file, text, mode = 0o644) {
  const part = `${file}.${process.pid}.part`;
  await writeFile(part, text);
  await chmod(part, mode);
  await rename(part, file);
}

// The shell keeps its pid through exec, so the raw arguments it writes pair with the call the
// node stub records.
async function makeStub(root, name, hold, exitCode = 0) {
  await writeWhole(
    join(root, 'bin', name),
    `#!/bin/sh\nprintf '%s\\0' "$@" > "${join(root, 'raw', name)}.$$"\n` +
      `exec "${process.execPath}" "${join(root, 'stub.cjs')}" "${root}" "${name}" "$@"\n`,
    0o755,
  );
  if (hold) await writeFile(join(root, 'stubs', `${name}.hold`), '');
  const exitFile = join(root, 'stubs', `${name}.exit`);
  if (exitCode) await writeFile(exitFile, String(exitCode));
  else await rm(exitFile, { force: true });
}

function readRawArgs(root, name) {
  return readCalls(root, name).map(({ pid }) => {
    const bytes = readFileSync(join(root, 'raw', `${name}.${pid}`));
    const args = [];
    for (let at = 0; at < bytes.length;) {
      const end = bytes.indexOf(0, at);
      args.push(bytes.subarray(at, end));
      at = end + 1;
    }
    return args;
  });
}

async function chownTree(dir, uid, gid) {
  await chown(dir, uid, gid);
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) await chownTree(path, uid, gid);
    else await chown(path, uid, gid);
  }
}

function readCalls(root, name) {
  const file = join(root, 'calls', `${name}.jsonl`);
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

export async function startLauncher(options = {}) {
  const {
    env = {},
    noApp = true,
    browser = 'chromium',
    dialog = 'zenity',
    holdBrowser = true,
    holdDialog = true,
    localAppData = true,
    waitReady = true,
    opener = true,
  } = options;
  if (!existsSync(launcherPath)) throw new Error(`${launcherPath} is missing: run scripts/build.sh first`);
  const root = options.root ?? (await mkdtemp(join(tmpdir(), 'quorvane-')));
  for (const dir of ['bin', 'calls', 'raw', 'stubs', 'home', 'tmp', 'local'])
    await mkdir(join(root, dir), { recursive: true });
  await writeWhole(join(root, 'stub.cjs'), stubSource);
  if (browser) await makeStub(root, browser, holdBrowser);
  if (dialog) await makeStub(root, dialog, holdDialog);
  if (opener) await makeStub(root, 'xdg-open', opener === 'holds', opener === 'fails' ? 4 : 0);
  if (options.user) await chownTree(root, options.user.uid, options.user.gid);
  const fixedPort = options.port ?? (await freePort());

  // Only the stubs are on PATH: a real chromium, xdg-open or zenity of this machine never runs.
  const childEnv = {
    PATH: join(root, 'bin'),
    HOME: join(root, 'home'),
    TMPDIR: join(root, 'tmp'),
    LANG: 'C.UTF-8',
    TZ: process.env.TZ ?? 'UTC',
    QUORVANE_PORT: String(fixedPort),
    DISPLAY: ':0', // the dialog stubs stand for programs that need a display
  };
  if (localAppData) childEnv.LocalAppData = join(root, 'local');
  if (noApp) childEnv.QUORVANE_NO_APP = '1';
  for (const [key, value] of Object.entries(env)) {
    if (value === undefined) delete childEnv[key];
    else childEnv[key] = value;
  }
  const dataDir = localAppData ? join(root, 'local', 'Quorvane') : join(root, 'home', '.config', 'quorvane');

  const child = spawn(launcherPath, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'], ...options.user });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d) => {
    stdout += d;
  });
  child.stderr.setEncoding('utf8').on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
    child.once('error', (error) => resolve({ code: null, signal: null, error }));
  });
  let alive = true;
  exited.then(() => {
    alive = false;
  });

  const journal = () => {
    const file = join(dataDir, 'journal.txt');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  };
  const release = (name) => writeFileSync(join(root, 'stubs', `${name}.release`), '');

  let stopped = false;
  const stopNow = () => {
    if (stopped) return;
    stopped = true;
    running.delete(stopNow);
    if (alive) child.kill('SIGKILL');
    // A stub that started a moment ago may still hold the launcher's output pipes.
    child.stdout.destroy();
    child.stderr.destroy();
    for (const file of existsSync(join(root, 'calls')) ? readdirSync(join(root, 'calls')) : []) {
      for (const call of readCalls(root, file.replace(/\.jsonl$/, ''))) {
        try {
          process.kill(call.pid, 'SIGKILL');
        } catch {
          /* already gone */
        }
      }
    }
  };
  running.add(stopNow);
  const stop = async () => {
    stopNow();
    await exited;
    if (!options.root && !options.keep) await rm(root, { recursive: true, force: true }).catch(() => {});
  };

  const app = {
    url: '',
    port: 0,
    fixedPort,
    root,
    dataDir,
    child,
    exited,
    journal,
    stubCalls: (name) => readCalls(root, name).map((c) => c.args),
    stubRawArgs: (name) => readRawArgs(root, name),
    release,
    stop,
    output: () => ({ stdout, stderr }),
  };
  if (!waitReady) return app;

  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    const m = /Quorvane : (http:\/\/127\.0\.0\.1:(\d+)\/)/.exec(stdout);
    if (m) {
      app.url = m[1];
      app.port = Number(m[2]);
      return app;
    }
    if (!alive) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  await stop();
  throw new Error(`launcher did not start serving\nstdout: ${stdout}\nstderr: ${stderr}\njournal: ${journal()}`);
}
