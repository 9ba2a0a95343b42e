// Smoke test of build/windows-amd64/Quorvane.exe under wine (32-bit code cannot run on these
// machines): it starts, writes its journal under an accented LocalAppData, serves "/" and
// "/ping", relays checks to a loopback stand-in service, and hands its address to the
// default browser through rundll32.
//
// Wine runs with its display-less "null" graphics driver, so the fallback message box opens
// and stays open (without any driver it would return at once and the launcher would end).
// rundll32's URL reaches the host through wine's browser bridge, which runs xdg-open: a stub
// on PATH records it. Everything wine started is ended with the prefix's wineserver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin, standin } from '../support/standin.mjs';
import { request, until, messages } from './http.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const exe = join(repo, 'build', 'windows-amd64', 'Quorvane.exe');
const wine = ['/usr/lib/wine/wine64', '/usr/bin/wine64'].find((p) => existsSync(p));
const wineserver = wine && join(dirname(wine), 'wineserver');
const skip =
  (process.env.QUORVANE_SKIP_WINDOWS === '1' && 'Windows builds skipped (QUORVANE_SKIP_WINDOWS=1)') ||
  (!wine && 'wine64 not installed');
const USER_DIR = 'C:\\users\\Élodie\\AppData\\Local';

let root, env, svc, port, launcher;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
    s.on('error', reject);
  });
}

const prefixPath = (...parts) => join(root, 'prefix', 'drive_c', ...parts);
const journal = () => {
  const file = prefixPath('users', 'Élodie', 'AppData', 'Local', 'Quorvane', 'journal.txt');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
const opened = () => {
  const file = join(root, 'opened.txt');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
};

// cmd replaces wine's own LOCALAPPDATA (set from the prefix's profile) with the accented
// folder; the launcher inherits it as on a real system. cmd finds the program in its working
// folder, so no path needs quoting through wine's command line.
function startExe({ localAppData = USER_DIR, noApp = '1', fixedPort = port } = {}) {
  return spawn(wine, ['cmd', '/c', `set LOCALAPPDATA=&& set LocalAppData=${localAppData}&& Quorvane.exe`], {
    cwd: dirname(exe),
    env: { ...env, QUORVANE_NO_APP: noApp, QUORVANE_PORT: String(fixedPort), QUORVANE_UPSTREAM: `${svc.url}//` },
    stdio: 'ignore',
  });
}

// A stand-in for the app browser: a Windows program that writes the arguments it received,
// as Chromium reads them (CommandLineToArgvW), to args.txt beside itself, then ends.
const RECORDER_SOURCE = String.raw`
#include <windows.h>
#include <shellapi.h>
int main(void) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  wchar_t dir[MAX_PATH + 16], tmp[MAX_PATH + 16], out[MAX_PATH + 16];
  DWORD len = GetModuleFileNameW(NULL, dir, MAX_PATH);
  while (len && dir[len - 1] != L'\\') len--;
  dir[len] = 0;
  lstrcpyW(tmp, dir); lstrcatW(tmp, L"args.tmp");
  lstrcpyW(out, dir); lstrcatW(out, L"args.txt");
  HANDLE f = CreateFileW(tmp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  for (int i = 0; i < n; i++) {
    char line[8192];
    int m = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, line, sizeof line, NULL, NULL);
    DWORD w;
    line[m - 1] = '\n';
    WriteFile(f, line, m, &w, NULL);
  }
  CloseHandle(f);
  MoveFileW(tmp, out);
  return 0;
}
`;

before(async () => {
  if (skip) return;
  assert.ok(existsSync(exe), `${exe} missing: run scripts/build.sh`);
  root = mkdtempSync(join(tmpdir(), 'quorvane-wine-'));
  mkdirSync(join(root, 'bin'));
  writeFileSync(join(root, 'bin', 'xdg-open'), `#!/bin/sh\necho "$*" >> '${join(root, 'opened.txt')}'\n`, {
    mode: 0o755,
  });
  env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, {
    WINEPREFIX: join(root, 'prefix'),
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=', // no installer prompts for .NET or the HTML engine
    LANG: 'C.UTF-8',
    PATH: `${join(root, 'bin')}:${process.env.PATH}`,
  });
  // Creates the prefix and picks the display-less graphics driver.
  const made = spawnSync(wine, ['reg', 'add', 'HKCU\\Software\\Wine\\Drivers', '/v', 'Graphics', '/d', 'null', '/f'], {
    env,
    timeout: 180000,
    stdio: 'ignore',
  });
  assert.equal(made.status, 0, 'wine prefix not created');
  // Let the prefix's first set-up finish: a launcher started while it runs may be ended by it.
  spawnSync(wineserver, ['-w'], { env, timeout: 180000 });

  // A journal one byte over the limit: this start must replace it.
  mkdirSync(prefixPath('users', 'Élodie', 'AppData', 'Local', 'Quorvane'), { recursive: true });
  writeFileSync(prefixPath('users', 'Élodie', 'AppData', 'Local', 'Quorvane', 'journal.txt'), 'x'.repeat(65536) + '\n');

  svc = await startStandin();
  port = await freePort();
  launcher = startExe();
  await until(
    async () =>
      (await request(port, { path: '/ping', headers: { Host: `127.0.0.1:${port}` } }).catch(() => null))?.status ===
      204,
    90000,
    'the launcher under wine',
  );
});

after(async () => {
  if (skip || !root) return;
  launcher?.kill('SIGKILL');
  spawnSync(wineserver, ['-k'], { env, timeout: 30000 });
  await svc?.close();
  rmSync(root, { recursive: true, force: true });
});

test(
  'wine: start-up journal under the accented LocalAppData (the oversized one replaced), default browser asked through rundll32',
  { skip },
  async () => {
    await until(() => messages(journal()).length >= 3, 10000, 'journal lines');
    const text = journal();
    assert.ok(!text.includes('\r'), 'journal lines end with a bare line feed');
    assert.deepEqual(messages(text), [
      '---- lancement (windows/amd64)',
      `serveur local sur http://127.0.0.1:${port}/`,
      'ouverture dans le navigateur par défaut',
    ]);
    await until(() => opened().length > 0, 20000, 'the default browser');
    assert.deepEqual(opened(), [`http://127.0.0.1:${port}/`]);
  },
);

test('wine: "/" serves the page, "/ping" answers as the launcher, a foreign Host is refused', { skip }, async () => {
  const host = { Host: `127.0.0.1:${port}` };
  const page = await request(port, { path: '/?x=1', headers: host });
  assert.equal(page.status, 200);
  assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
  assert.equal(page.headers['cache-control'], 'no-store');
  // The page compiled into the executable, byte for byte.
  assert.match(page.body.toString('utf8', 0, 200), /^<!doctype html>\s*<html lang="fr">/i);
  assert.ok(page.body.length > 1000 && readFileSync(exe).includes(page.body), 'served page is not the embedded one');
  const ping = await request(port, { path: '/ping', headers: host });
  assert.equal(ping.status, 204);
  assert.equal(ping.headers['x-app'], 'quorvane');
  const refused = await request(port, { path: '/ping', headers: { Host: `evil.example:${port}` } });
  assert.equal(refused.status, 403);
});

test('wine: checks go through WinHTTP to the loopback service and back unchanged', { skip }, async () => {
  // A real photo with bytes after its end: the service sees a JPEG, the relay a larger body.
  const photo = readFileSync(join(repo, 'tests', 'fixtures', 'camera', 'Canon_40D.jpg'));
  const media = Buffer.concat([photo, randomBytes(512 * 1024)]);
  const form = () => {
    const f = new FormData();
    f.append('models', 'genai');
    f.append('api_user', 'user');
    f.append('api_secret', 'secret');
    f.append('media', new Blob([media], { type: 'image/jpeg' }), 'photo.jpg');
    return f;
  };
  const ok = await fetch(`http://127.0.0.1:${port}/api/check?ignored=1`, { method: 'POST', body: form() });
  assert.equal(ok.status, 200);
  const answer = await ok.json();
  assert.equal(answer.type.ai_generated, 0.5);
  const [got] = await svc.waitFor(1);
  assert.equal(got.path, '/1.0/check.json');
  assert.equal(got.headers['user-agent'], 'Quorvane/2.0');
  assert.equal(got.headers.cookie, undefined);
  assert.deepEqual(got.names, ['models', 'api_user', 'api_secret', 'media']);
  const sent = got.fields.find((f) => f.name === 'media');
  assert.equal(sent.size, media.length);
  assert.equal(sent.sha256, createHash('sha256').update(media).digest('hex'));

  // A refusal of the service reaches the page as the service wrote it.
  svc.push(standin.fail('credentials_error', 401, 'Incorrect API user or secret'));
  const refused = await fetch(`http://127.0.0.1:${port}/api/check`, { method: 'POST', body: form() });
  assert.equal(refused.status, 401);
  assert.match(refused.headers.get('content-type'), /^application\/json/);
  const body = await refused.json();
  assert.equal(body.status, 'failure');
  assert.equal(body.error.type, 'credentials_error');
});

test(
  'wine: a service that drops the connection gives the 502 failure answer and a journal line',
  { skip },
  async () => {
    svc.push({ drop: true });
    const res = await request(port, {
      method: 'POST',
      path: '/api/check',
      headers: { Host: `127.0.0.1:${port}`, 'Content-Type': 'multipart/form-data; boundary=x' },
      body: '--x--\r\n',
    });
    assert.equal(res.status, 502);
    assert.equal(res.headers['content-type'], 'application/json');
    assert.equal(
      res.body.toString(),
      JSON.stringify({
        status: 'failure',
        error: {
          type: 'network_error',
          code: 0,
          message: "Connexion impossible au service d'analyse. Vérifie ta connexion internet.",
        },
      }),
    );
    await until(
      () => messages(journal()).some((m) => /^service d'analyse injoignable : \S/.test(m)),
      5000,
      'the journal line',
    );
  },
);

// Wine's WinHTTP finishes a blocked call even after its handle is closed, so the service
// answers late here; on Windows the close cuts the call short. What must hold everywhere:
// the relay sees the page leave, abandons the request and says why in the journal.
test('wine: a page that gives up while the service thinks abandons the request', { skip }, async () => {
  svc.push({ delay: 3000, answer: true });
  const before = svc.received.length;
  const ctl = new AbortController();
  const sent = fetch(`http://127.0.0.1:${port}/api/check`, {
    method: 'POST',
    signal: ctl.signal,
    headers: { 'Content-Type': 'multipart/form-data; boundary=x' },
    body: '--x--\r\n',
  }).catch(() => null);
  await until(() => svc.received[before]?.end, 10000, 'the request at the service');
  ctl.abort();
  await sent;
  await until(
    () => messages(journal()).includes("service d'analyse injoignable : requête abandonnée par la page"),
    10000,
    'the journal line',
  );
});

test('wine: a second start hands off to the running launcher and ends with code 0', { skip }, async () => {
  const linesBefore = messages(journal()).length;
  const second = startExe();
  const code = await new Promise((resolve) => second.on('exit', resolve));
  assert.equal(code, 0);
  assert.deepEqual(messages(journal()).slice(linesBefore), [
    '---- lancement (windows/amd64)',
    'déjà lancé : nouvelle fenêtre',
  ]);
  // No app browser in the prefix: the default browser gets the fixed port's address.
  await until(() => opened().length === 2, 20000, 'the default browser');
  assert.deepEqual(opened(), [`http://127.0.0.1:${port}/`, `http://127.0.0.1:${port}/`]);
  // The first launcher still serves.
  assert.equal((await request(port, { path: '/ping', headers: { Host: `127.0.0.1:${port}` } })).status, 204);
});

// Wine sets the program-folder variables itself for every process, so the per-user Chrome
// under LocalAppData (the last candidate) is where the stand-in browser goes.
test(
  'wine: the app window gets its six arguments through a folder with an accent and a space, and its closing ends the launcher',
  { skip },
  async () => {
    const localAppData = 'C:\\users\\Élodie Martin\\AppData\\Local';
    const local = (...parts) => prefixPath('users', 'Élodie Martin', 'AppData', 'Local', ...parts);
    const folder = local('Google', 'Chrome', 'Application');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(root, 'recorder.c'), RECORDER_SOURCE);
    const built = spawnSync('x86_64-w64-mingw32-gcc', [
      '-O1',
      '-o',
      join(folder, 'chrome.exe'),
      join(root, 'recorder.c'),
      '-lshell32',
    ]);
    assert.equal(built.status, 0, String(built.stderr));
    // A journal of exactly the limit is kept and appended to.
    const kept = 'y'.repeat(65535) + '\n';
    mkdirSync(local('Quorvane'), { recursive: true });
    writeFileSync(local('Quorvane', 'journal.txt'), kept);
    const appPort = await freePort();
    const app = startExe({ localAppData, noApp: '', fixedPort: appPort });
    const exited = new Promise((resolve) => app.on('exit', resolve));
    const argsFile = join(folder, 'args.txt');
    await until(() => existsSync(argsFile), 60000, 'the app browser');
    const [program, ...args] = readFileSync(argsFile, 'utf8').split('\n').filter(Boolean);
    const browser = `${localAppData}\\Google\\Chrome\\Application\\chrome.exe`;
    assert.equal(program, browser);
    assert.deepEqual(args, [
      `--app=http://127.0.0.1:${appPort}/`,
      `--user-data-dir=${localAppData}\\Quorvane\\profile`,
      '--window-size=1180,880',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-features=Translate',
    ]);
    assert.ok(existsSync(local('Quorvane', 'profile')), 'profile folder not created');
    // The page pinged once, then its window closed: the launcher ends about 5 s later.
    assert.equal((await request(appPort, { path: '/ping', headers: { Host: `127.0.0.1:${appPort}` } })).status, 204);
    assert.equal(await exited, 0);
    const log = readFileSync(local('Quorvane', 'journal.txt'), 'utf8');
    assert.ok(log.startsWith(kept), 'journal of exactly 65536 bytes not kept');
    assert.deepEqual(messages(log.slice(kept.length)), [
      '---- lancement (windows/amd64)',
      `serveur local sur http://127.0.0.1:${appPort}/`,
      `fenêtre d'application lancée avec ${browser}`,
      'fenêtre fermée : arrêt',
    ]);
  },
);

test(
  'wine: with the fixed port held by an impostor answering as the launcher, it serves on a port of the system',
  { skip },
  async (t) => {
    // Another account's program: "X-App: quorvane" and a well-formed proof, without the token.
    const other = http
      .createServer((req, res) => {
        res.statusCode = 204;
        res.setHeader('X-App', 'quorvane');
        res.setHeader('X-Proof', 'ab'.repeat(32));
        res.end();
      })
      .listen(0, '127.0.0.1');
    await new Promise((r) => other.on('listening', r));
    t.after(() => other.close());
    const held = other.address().port;
    const local = (...parts) => prefixPath('users', 'Zoé', 'AppData', 'Local', ...parts);
    const second = startExe({ localAppData: 'C:\\users\\Zoé\\AppData\\Local', fixedPort: held });
    t.after(() => second.kill('SIGKILL'));
    const line = await until(
      () =>
        messages(
          existsSync(local('Quorvane', 'journal.txt')) ? readFileSync(local('Quorvane', 'journal.txt'), 'utf8') : '',
        ).find((m) => m.startsWith('serveur local sur ')),
      60000,
      'the served address',
    );
    const served = Number(/^serveur local sur http:\/\/127\.0\.0\.1:(\d+)\/$/.exec(line)?.[1]);
    assert.ok(served > 0 && served !== held, line);
    const ping = await request(served, { path: '/ping', headers: { Host: `127.0.0.1:${served}` } });
    assert.equal(ping.headers['x-app'], 'quorvane');
  },
);
