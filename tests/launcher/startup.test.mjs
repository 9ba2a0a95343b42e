// Start-up: data folder and journal, single-instance hand-off and port fallback, against the
// real launcher.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startLauncher, freePort } from '../support/launcher.mjs';
import { request, until, messages } from './http.mjs';

const FIRST = '---- lancement (linux/amd64)';
const listening = (server, port) => new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));

describe('data folder and journal', { concurrency: true }, () => {
  test('the journal opens with the start line and the address', async (t) => {
    const app = await startLauncher();
    t.after(() => app.stop());
    assert.deepEqual(messages(app.journal()).slice(0, 2), [FIRST, `serveur local sur ${app.url}`]);
    assert.equal(app.port, app.fixedPort, 'the fixed port when it is free');
    assert.match(app.journal(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} {2}---- lancement \(linux\/amd64\)\n/);
    assert.ok(!app.journal().includes('\r'));
  });

  test('without LocalAppData the data folder is under the configuration folder', async (t) => {
    const app = await startLauncher({ localAppData: false });
    t.after(() => app.stop());
    assert.equal(app.dataDir, join(app.root, 'home', '.config', 'quorvane'));
    assert.ok(app.journal().startsWith(app.journal().slice(0, 19) + '  ' + FIRST));
  });

  test('a journal over 65536 bytes starts afresh; one of exactly 65536 stays', async (t) => {
    for (const size of [65536, 65537]) {
      const root = await mkdtemp(join(tmpdir(), 'quorvane-'));
      await mkdir(join(root, 'local', 'Quorvane'), { recursive: true });
      await writeFile(join(root, 'local', 'Quorvane', 'journal.txt'), 'a'.repeat(size));
      const app = await startLauncher({ root });
      t.after(() => app.stop());
      const text = app.journal();
      if (size === 65536) assert.equal(text.slice(0, size), 'a'.repeat(size));
      else assert.equal(messages(text)[0], FIRST);
    }
  });

  test('an unusable data folder: the next root takes it and says why; with none, standard error does', async (t) => {
    const root = await mkdtemp(join(tmpdir(), 'quorvane-'));
    const file = join(root, 'not-a-folder');
    await writeFile(file, '');
    const app = await startLauncher({ root, noApp: false, env: { LocalAppData: file } });
    t.after(() => app.stop());
    assert.equal((await request(app.port, { headers: { Host: `127.0.0.1:${app.port}` } })).status, 200);
    await until(() => app.stubCalls('chromium').length, 10000, 'browser start');
    const folder = join(root, 'home', '.config', 'quorvane');
    assert.deepEqual(app.stubCalls('chromium')[0].slice(0, 2), [
      `--app=${app.url}`,
      `--user-data-dir=${folder}/profile`,
    ]);
    const journal = readFileSync(join(folder, 'journal.txt'), 'utf8');
    assert.deepEqual(messages(journal).slice(0, 2), [
      FIRST,
      `dossier de données impossible à créer : ${file}/Quorvane : Not a directory`,
    ]);

    // No root works at all: the launcher still serves, and says why on standard error.
    const bare = await startLauncher({ root, env: { LocalAppData: file, HOME: file, TMPDIR: file } });
    t.after(() => bare.stop());
    assert.equal((await request(bare.port, { headers: { Host: `127.0.0.1:${bare.port}` } })).status, 200);
    assert.equal(
      bare.output().stderr,
      `Quorvane : dossier de données impossible à créer : ${file}/Quorvane : Not a directory\n` +
        `Quorvane : dossier de données impossible à créer : ${file}/.config/quorvane : Not a directory\n` +
        `Quorvane : dossier de données impossible à créer : ${file}/quorvane : Not a directory\n`,
    );
  });
});

describe('single instance', { concurrency: true }, () => {
  test('a second start hands off to the first and exits 0; the probe counts as a heartbeat', async (t) => {
    const first = await startLauncher({ noApp: false, keep: true });
    t.after(() => first.stop());
    await until(() => first.stubCalls('chromium').length, 10000, 'first window');
    // The environment switch is not consulted on the hand-off path.
    const second = await startLauncher({ root: first.root, port: first.fixedPort, noApp: true, waitReady: false });
    t.after(() => second.stop());
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    const log = messages(first.journal());
    assert.deepEqual(log.slice(-2), [FIRST, 'déjà lancé : nouvelle fenêtre']);
    const calls = await until(
      () => first.stubCalls('chromium').length === 2 && first.stubCalls('chromium'),
      10000,
      'second window',
    );
    assert.equal(calls[1][0], `--app=http://127.0.0.1:${first.fixedPort}/`);

    // The first launcher's page never pinged; the probe did. Closing the window now ends it
    // after the settling delay instead of falling back after 10 s.
    first.release('chromium');
    assert.deepEqual(await first.exited, { code: 0, signal: null });
    assert.equal(messages(first.journal()).at(-1), 'fenêtre fermée : arrêt');
  });

  test('a hand-off without an app browser opens the default browser', async (t) => {
    const first = await startLauncher({ browser: null, keep: true });
    t.after(() => first.stop());
    await until(() => first.stubCalls('xdg-open').length, 10000, 'first default browser');
    const second = await startLauncher({ root: first.root, port: first.fixedPort, browser: null, waitReady: false });
    t.after(() => second.stop());
    assert.equal((await second.exited).code, 0);
    await until(() => first.stubCalls('xdg-open').length === 2, 10000, 'default browser');
    assert.deepEqual(first.stubCalls('xdg-open')[1], [`http://127.0.0.1:${first.fixedPort}/`]);
  });

  test('the fixed port held by another program: served on a port of the system', async (t) => {
    const holders = {
      'plain web server': () => http.createServer((req, res) => res.end('other')),
      'web server with another X-App': () =>
        http.createServer((req, res) => {
          res.setHeader('X-App', 'Quorvane');
          res.end();
        }),
      'silent socket': () => net.createServer(() => {}),
      // Another local account holding the port and answering exactly as a launcher would,
      // down to a well-formed proof: without this user's token it cannot prove anything.
      'impostor answering as the launcher': () =>
        http.createServer((req, res) => {
          res.statusCode = 204;
          res.setHeader('X-App', 'quorvane');
          res.setHeader('X-Proof', String(req.headers['x-challenge'] ?? '').padEnd(64, '0'));
          res.end();
        }),
    };
    for (const [name, make] of Object.entries(holders)) {
      const port = await freePort();
      const holder = make();
      await listening(holder, port);
      t.after(() => {
        holder.closeAllConnections?.();
        holder.close();
      });
      const app = await startLauncher({ port });
      t.after(() => app.stop());
      assert.notEqual(app.port, port, name);
      assert.deepEqual(messages(app.journal()).slice(0, 2), [FIRST, `serveur local sur ${app.url}`], name);
      const page = await request(app.port, { headers: { Host: `127.0.0.1:${app.port}` } });
      assert.equal(page.status, 200, name);
    }
  });
});

// A preloaded bind() that always fails stands for a machine where no local port can be had.
const NO_BIND_SOURCE = `#include <errno.h>
#include <sys/socket.h>
int bind(int fd, const struct sockaddr *addr, socklen_t len) { (void)fd; (void)addr; (void)len; errno = EACCES; return -1; }
`;

test('no port at all: journal line, the fatal message, exit code 1', async (t) => {
  const root = await mkdtemp(join(tmpdir(), 'quorvane-'));
  await writeFile(join(root, 'nobind.c'), NO_BIND_SOURCE);
  const built = spawnSync('cc', ['-shared', '-fPIC', '-o', join(root, 'nobind.so'), join(root, 'nobind.c')]);
  assert.equal(built.status, 0, String(built.stderr));
  const app = await startLauncher({ root, waitReady: false, env: { LD_PRELOAD: join(root, 'nobind.so') } });
  t.after(() => app.stop());
  await until(() => app.stubCalls('zenity').length, 10000, 'fatal message');
  assert.deepEqual(app.stubCalls('zenity'), [
    [
      '--info',
      '--title=Quorvane',
      '--no-markup',
      "--text=Quorvane n'a pas pu démarrer : aucun port local disponible.\n\nVérifie qu'un pare-feu ou un antivirus ne bloque pas le programme, puis relance-le.",
    ],
  ]);
  assert.equal(app.child.exitCode, null, 'waits for the user');
  assert.deepEqual(messages(app.journal()), [FIRST, "impossible d'ouvrir un port local : Permission denied"]);
  app.release('zenity');
  assert.equal((await app.exited).code, 1);
});
