// App window, default-browser fallback and message box, against the real launcher with
// stub programs on PATH. Several cases wait for the launcher's own 5 s and 10 s delays, so
// they run side by side.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { mkdtemp, mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startLauncher } from '../support/launcher.mjs';
import { until, messages } from './http.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ping = (app) => fetch(`${app.url}ping`).then((r) => r.status);
const fallbackText = (url) =>
  "Quorvane a demandé à ton navigateur d'ouvrir la page.\n\nSi la page ne s'est pas ouverte, copie cette adresse dans ton navigateur :\n" +
  `${url}\n\nLaisse cette fenêtre ouverte pendant que tu utilises l'appli.\nQuand tu as fini, clique sur OK : le programme se ferme.`;
const noBrowserText = (url) =>
  "Quorvane n'a pas pu ouvrir ton navigateur.\n\nOuvre ton navigateur toi-même et copie cette adresse dans sa barre d'adresse :\n" +
  `${url}\n\nLaisse cette fenêtre ouverte pendant que tu utilises l'appli.\nQuand tu as fini, clique sur OK : le programme se ferme.`;
// xmessage draws Latin-1: the launcher's texts must reach it as Latin-1 bytes ("fenêtre" as one byte 0xEA).
const latin1 = (text) => {
  assert.ok(
    [...text].every((c) => c.codePointAt(0) <= 0xff),
    'a text Latin-1 can hold whole',
  );
  return Buffer.from(text, 'latin1');
};
// Chromium refuses to start as root without its sandbox switch; a plain user keeps the sandbox.
const asRoot = process.getuid() === 0;
const appWindowArgs = (app, uid = process.getuid()) => [
  `--app=${app.url}`,
  `--user-data-dir=${join(app.dataDir, 'profile')}`,
  '--window-size=1180,880',
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-features=Translate',
  ...(uid === 0 ? ['--no-sandbox'] : []),
];

// Waits until the launcher has shown the fallback (default browser + message box), then clicks OK.
async function expectFallback(app, dialog = 'zenity') {
  await until(() => app.stubCalls(dialog).length, 15000, 'message box');
  await until(() => app.stubCalls('xdg-open').length, 10000, 'default browser');
  assert.deepEqual(app.stubCalls('xdg-open'), [[app.url]]);
  const log = messages(app.journal());
  assert.ok(log.includes('ouverture dans le navigateur par défaut'), log.join('\n'));
  app.release(dialog);
  assert.deepEqual(await app.exited, { code: 0, signal: null });
}

describe('app window', { concurrency: true }, () => {
  test('starts with its six arguments and own profile; closing it ends the launcher about 5 s later', async (t) => {
    const app = await startLauncher({ noApp: false });
    t.after(() => app.stop());
    await until(() => app.stubCalls('chromium').length, 10000, 'browser start');
    const profile = join(app.dataDir, 'profile');
    assert.deepEqual(app.stubCalls('chromium'), [appWindowArgs(app)]);
    assert.ok(statSync(profile).isDirectory());
    assert.equal(await ping(app), 204);
    const closedAt = Date.now();
    app.release('chromium');
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    const after = Date.now() - closedAt;
    assert.ok(after >= 4500 && after < 8000, `ended ${after} ms after the window closed`);
    assert.deepEqual(messages(app.journal()).slice(2), [
      `fenêtre d'application lancée avec ${join(app.root, 'bin', 'chromium')}`,
      'fenêtre fermée : arrêt',
    ]);
  });

  test('a plain user started by root keeps the browser sandbox', { skip: !asRoot && 'needs root' }, async (t) => {
    const nobody = 65534;
    const app = await startLauncher({ noApp: false, user: { uid: nobody, gid: nobody } });
    t.after(() => app.stop());
    await until(() => app.stubCalls('chromium').length, 10000, 'browser start');
    assert.deepEqual(app.stubCalls('chromium'), [appWindowArgs(app, nobody)]);
  });

  test('a page still pinging after the browser process ended keeps the launcher alive', async (t) => {
    const app = await startLauncher({ noApp: false });
    t.after(() => app.stop());
    await until(() => app.stubCalls('chromium').length, 10000, 'browser start');
    const timer = setInterval(() => ping(app).catch(() => {}), 1000);
    t.after(() => clearInterval(timer));
    await ping(app);
    app.release('chromium');
    await until(
      () => messages(app.journal()).includes('la page répond encore après la fin du processus : on continue'),
      9000,
      'keep-alive line',
    );
    await sleep(1000);
    assert.equal(app.child.exitCode, null, 'still running');
    assert.equal(await ping(app), 204);
  });

  test('a browser that ends without any heartbeat falls back after 10 s', async (t) => {
    const app = await startLauncher({ noApp: false, holdBrowser: false });
    t.after(() => app.stop());
    const started = Date.now();
    await until(() => app.stubCalls('zenity').length, 15000, 'fallback');
    assert.ok(Date.now() - started >= 9500, 'waited for the page first');
    assert.deepEqual(messages(app.journal()).slice(3, 5), [
      'aucun signal de la page : plan B',
      'ouverture dans le navigateur par défaut',
    ]);
    await expectFallback(app);
  });
});

describe('fallback', { concurrency: true }, () => {
  test('no compatible browser: default browser and message box until OK', async (t) => {
    const app = await startLauncher({ noApp: false, browser: null });
    t.after(() => app.stop());
    await until(() => app.stubCalls('zenity').length, 10000, 'message box');
    assert.deepEqual(app.stubCalls('zenity'), [
      ['--info', '--title=Quorvane', '--no-markup', `--text=${fallbackText(app.url)}`],
    ]);
    assert.equal(app.child.exitCode, null, 'kept alive by the message box');
    assert.deepEqual(messages(app.journal()).slice(2), [
      'aucun navigateur compatible trouvé',
      'ouverture dans le navigateur par défaut',
    ]);
    await expectFallback(app);
  });

  test('a browser that cannot start falls back', async (t) => {
    const root = await mkdtemp(join(tmpdir(), 'quorvane-'));
    await mkdir(join(root, 'bin'));
    await writeFile(join(root, 'bin', 'chromium'), '#!/nonexistent/interpreter\n', { mode: 0o755 });
    const app = await startLauncher({ noApp: false, browser: null, root });
    t.after(() => app.stop());
    await until(() => app.stubCalls('zenity').length, 10000, 'message box');
    assert.match(messages(app.journal())[2], /^lancement de la fenêtre impossible : .+/);
    await expectFallback(app);
  });

  test('QUORVANE_NO_APP: no app window even with a browser installed', async (t) => {
    const app = await startLauncher({ noApp: true });
    t.after(() => app.stop());
    await until(() => app.stubCalls('zenity').length, 10000, 'message box');
    assert.deepEqual(app.stubCalls('chromium'), []);
    await expectFallback(app);
  });

  test('message box programs in order, else the terminal', async (t) => {
    const cases = [
      { dialog: 'kdialog', args: (url) => ['--title', 'Quorvane', '--msgbox', fallbackText(url)] },
      {
        dialog: 'xmessage',
        args: (url) => ['-title', 'Quorvane', '-center', '-buttons', 'OK', '-default', 'OK', latin1(fallbackText(url))],
      },
    ];
    for (const c of cases) {
      const app = await startLauncher({ dialog: c.dialog });
      t.after(() => app.stop());
      await until(() => app.stubCalls(c.dialog).length, 5000, c.dialog);
      const args = c.args(app.url).map((a) => Buffer.from(a));
      assert.deepEqual(app.stubRawArgs(c.dialog), [args]);
      app.release(c.dialog);
      assert.equal((await app.exited).code, 0);
    }
    // No dialog program, or no display, and no terminal (a service manager, run.sh < /dev/null):
    // the text goes to standard error and the launcher keeps serving until the watchdog ends it.
    for (const options of [{ dialog: null }, { dialog: 'zenity', env: { DISPLAY: undefined } }]) {
      const bare = await startLauncher({ ...options, opener: false });
      t.after(() => bare.stop());
      await until(() => bare.output().stderr.includes(noBrowserText(bare.url)), 10000, 'text on standard error');
      await sleep(1000);
      assert.equal(bare.child.exitCode, null, 'still serving');
      assert.equal(await ping(bare), 204);
      assert.deepEqual(bare.stubCalls('zenity'), []);
      assert.match(messages(bare.journal()).at(-1), /^ouverture du navigateur par défaut impossible : .+/);
    }
  });
});

describe('no browser at all', { concurrency: true }, () => {
  // The message says so and gives the address, in every message box: zenity and kdialog read
  // UTF-8, xmessage Latin-1.
  const cases = [
    {
      why: 'no app browser, no opener',
      options: { noApp: false, browser: null, opener: false },
      journal: /^ouverture du navigateur par défaut impossible : .+/,
    },
    {
      why: 'no app browser, the opener fails',
      options: { noApp: false, browser: null, opener: 'fails' },
      journal: /^le navigateur par défaut n'a pas ouvert la page \(code 4\)$/,
    },
    {
      why: 'QUORVANE_NO_APP, the opener fails, xmessage',
      options: { opener: 'fails', dialog: 'xmessage' },
      journal: /\(code 4\)$/,
    },
  ];
  for (const c of cases) {
    test(c.why, async (t) => {
      const app = await startLauncher(c.options);
      t.after(() => app.stop());
      const dialog = c.options.dialog ?? 'zenity';
      await until(() => app.stubCalls(dialog).length, 10000, 'message box');
      const [text] = app.stubRawArgs(dialog)[0].slice(-1);
      const want = noBrowserText(app.url);
      assert.deepEqual(text, dialog === 'xmessage' ? latin1(want) : Buffer.from(`--text=${want}`));
      assert.match(messages(app.journal()).at(-1), c.journal);
      app.release(dialog);
      assert.deepEqual(await app.exited, { code: 0, signal: null });
    });
  }

  // xdg-open waits on the browser it started: the page's first heartbeat, or 10 s, tells it opened.
  test('an opener still running has handed the page to a browser', async (t) => {
    for (const { pinged, atLeast, atMost } of [
      { pinged: true, atLeast: 0, atMost: 5000 },
      { pinged: false, atLeast: 9500, atMost: 15000 },
    ]) {
      const app = await startLauncher({ browser: null, noApp: false, opener: 'holds' });
      t.after(() => app.stop());
      const started = Date.now();
      if (pinged) await ping(app);
      await until(() => app.stubCalls('zenity').length, 15000, 'message box');
      const waited = Date.now() - started;
      assert.ok(waited >= atLeast && waited < atMost, `message box after ${waited} ms`);
      assert.deepEqual(app.stubCalls('zenity'), [
        ['--info', '--title=Quorvane', '--no-markup', `--text=${fallbackText(app.url)}`],
      ]);
    }
  });
});
