// Settings in the real browser: what survives a reload, the sealed secret, the
// operations counter by UTC day, the key test against the stand-in service (through
// the real launcher's relay, and directly from disk), the face-swap setting and the
// heartbeat to the real launcher.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, getBrowser, dropFiles, fixture, routeService, setClock } from '../support/browser.mjs';
import { startStandin } from '../support/standin.mjs';
import { startLauncher } from '../support/launcher.mjs';

const KEYS_BAD = "Clés Sightengine incorrectes. Vérifie l'identifiant et le secret.";
const NEED_KEYS = "Saisis d'abord ton identifiant et ton secret.";
const WAIT_RUN = "Attends la fin de l'analyse en cours.";
const opsLine = (n) =>
  `Opérations utilisées aujourd'hui avec cette appli : ${n} (compteur local remis à zéro chaque jour à minuit UTC).`;

let svc;
before(async () => {
  svc = await startStandin({ user: 'moi', secret: 'chut' });
});
after(async () => {
  await svc?.close();
  await closeBrowser();
});

const jpg = await fixture('camera/Olympus_C8080WZ.jpg');

async function fresh(opts) {
  const context = await (await getBrowser()).newContext({ locale: 'fr-FR', timezoneId: opts?.timezoneId ?? 'UTC' });
  const first = await openPage({ ...opts, context });
  return { context, ...first, close: () => context.close() };
}

const keyResult = (page) =>
  page.evaluate(() => {
    const el = document.getElementById('keyResult');
    return { text: el.textContent, cls: el.className };
  });

async function typeKeys(page, user, secret) {
  if (await page.locator('#settings').isHidden()) await page.click('#settingsBtn');
  await page.fill('#apiUser', user);
  await page.fill('#apiSecret', secret);
}

test('settings and the secret survive a reload; the stored secret is sealed', async () => {
  const { page, context, errors, close } = await fresh();
  try {
    await page.click('#settingsBtn');
    assert.equal(await page.locator('#settingsBtn').getAttribute('aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'apiUser');
    await page.fill('#apiUser', ' moi ');
    // Typed key by key: many writes in flight; the last one must win.
    await page.locator('#apiSecret').pressSequentially('s3cr3t-Clé', { delay: 0 });
    await page.selectOption('#frames', '16');
    await page.check('#deepfake');
    await page.waitForFunction(() => /^v1\./.test(localStorage.getItem('apiSecret') || ''));
    await page.waitForTimeout(300); // let the queued writes finish

    const stored = await page.evaluate(() => ({ ...localStorage }));
    assert.equal(stored.apiUser, ' moi ', 'the identifier as typed');
    assert.equal(stored.frames, '16');
    assert.equal(stored.deepfake, '1');
    assert.ok(!JSON.stringify(stored).includes('s3cr3t'), 'no clear secret anywhere in storage');

    await page.reload();
    assert.equal(await page.inputValue('#apiUser'), ' moi ');
    await page.waitForFunction(() => document.getElementById('apiSecret').value !== '');
    assert.equal(await page.inputValue('#apiSecret'), 's3cr3t-Clé');
    assert.equal(await page.inputValue('#frames'), '16');
    assert.ok(await page.isChecked('#deepfake'));
    assert.ok(await page.locator('#settings').isHidden(), 'settings start closed');

    // A fresh IV for every write: the same secret twice gives two different sealed texts.
    await page.click('#settingsBtn');
    const sealed = [];
    for (const v of ['x', 'same', 'x', 'same']) {
      await page.fill('#apiSecret', v);
      await page.waitForTimeout(150);
      sealed.push(await page.evaluate(() => localStorage.getItem('apiSecret')));
    }
    assert.notEqual(sealed[1], sealed[3]);

    // A tampered value, or a lost key, leaves the field empty.
    await page.evaluate(() => {
      const [v, iv, ct] = localStorage.getItem('apiSecret').split('.');
      const bytes = Uint8Array.from(atob(ct), (c) => c.charCodeAt(0));
      bytes[0] ^= 1;
      localStorage.setItem('apiSecret', [v, iv, btoa(String.fromCharCode(...bytes))].join('.'));
    });
    await page.reload();
    await page.waitForTimeout(300);
    assert.equal(await page.inputValue('#apiSecret'), '');

    await page.click('#settingsBtn');
    await page.fill('#apiSecret', 'encore');
    await page.waitForTimeout(200);
    await page.evaluate(
      () =>
        new Promise((r) => {
          const q = indexedDB.deleteDatabase('quorvane');
          q.onsuccess = q.onerror = q.onblocked = r;
        }),
    );
    const other = await context.newPage();
    await other.goto(page.url());
    await other.waitForTimeout(300);
    assert.equal(await other.inputValue('#apiSecret'), '');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a stored frames value outside the options leaves the select without a choice', async () => {
  const { page, close } = await fresh();
  try {
    for (const [value, index] of [
      ['12', -1],
      ['4', 0],
      ['', 1],
    ]) {
      await page.evaluate((v) => localStorage.setItem('frames', v), value);
      await page.reload();
      assert.equal(
        await page.evaluate(() => document.getElementById('frames').selectedIndex),
        index,
        `stored "${value}"`,
      );
    }
  } finally {
    await close();
  }
});

test('the operations counter resets at UTC midnight, not at local midnight', async () => {
  // Kiritimati is UTC+14: its midnight comes at 10:00 UTC.
  const { page, close } = await fresh({ timezoneId: 'Pacific/Kiritimati', clockAt: '2026-03-01T09:30:00Z' });
  try {
    await page.evaluate(() => localStorage.setItem('ops', JSON.stringify({ day: '2026-03-01', n: 7 })));
    await page.reload();
    assert.equal(await page.locator('#ops').textContent(), opsLine(7));

    await setClock(page, '2026-03-01T10:30:00Z'); // local day already 2 March
    await page.click('#settingsBtn');
    assert.equal(await page.locator('#ops').textContent(), opsLine(7));

    await setClock(page, '2026-03-02T00:00:05Z');
    await page.click('#settingsBtn');
    await page.click('#settingsBtn'); // reopening rewrites the line, no call needed
    assert.equal(await page.locator('#ops').textContent(), opsLine(0));
    await page.reload();
    assert.equal(await page.locator('#ops').textContent(), opsLine(0));
  } finally {
    await close();
  }
});

test('key test through the launcher: missing, bad and good keys', async () => {
  const app = await startLauncher({ env: { QUORVANE_UPSTREAM: svc.url } });
  const { page, errors, close } = await fresh({ url: app.url });
  try {
    const cases = [
      { user: 'moi', secret: '', want: { text: NEED_KEYS, cls: 'key-result bad' }, sent: 0 },
      { user: 'moi', secret: 'faux', want: { text: KEYS_BAD, cls: 'key-result bad' }, sent: 1 },
      {
        user: ' moi ',
        secret: 'chut',
        want: { text: 'Clés valides : le service répond (1 opération utilisée).', cls: 'key-result ok' },
        sent: 1,
        ops: 1,
      },
      {
        user: 'moi',
        secret: 'chut',
        operations: 2,
        want: { text: 'Clés valides : le service répond (2 opérations utilisées).', cls: 'key-result ok' },
        sent: 1,
        ops: 3,
      },
      {
        user: 'moi',
        secret: 'chut',
        operations: 0,
        want: { text: 'Clés valides : le service répond.', cls: 'key-result ok' },
        sent: 1,
        ops: 3,
      },
    ];
    for (const c of cases) {
      svc.set({ operations: c.operations ?? 1 });
      const before = svc.received.length;
      await typeKeys(page, c.user, c.secret);
      await page.click('#keyTest');
      await page.waitForFunction(
        () =>
          !document.getElementById('keyTest').disabled &&
          document.getElementById('keyResult').textContent !== 'Vérification en cours…',
      );
      assert.deepEqual(await keyResult(page), c.want, `${c.user}/${c.secret}`);
      assert.equal(svc.received.length - before, c.sent);
      if (c.ops !== undefined) assert.equal(await page.locator('#ops').textContent(), opsLine(c.ops));
    }
    const last = svc.received.at(-1);
    const field = (name) => last.fields.find((f) => f.name === name);
    assert.equal(field('models').value, 'genai');
    assert.equal(field('media').filename, 'controle.jpg');
    assert.deepEqual(field('media').dims, { w: 512, h: 512 });
    assert.deepEqual(
      errors.filter((e) => !/Failed to load resource/.test(e)),
      [],
    );
  } finally {
    await close();
    await app.stop();
  }
});

test('key test during a run says to wait, without colour, and sends nothing', async () => {
  const { page, context, close } = await fresh();
  await routeService(context, svc.url);
  try {
    await typeKeys(page, 'moi', 'chut');
    await dropFiles(page, [jpg]);
    svc.push({ hang: true });
    const sent = [];
    page.on('request', (r) => {
      if (r.url().includes('/1.0/check.json')) sent.push(r.url());
    });
    // The run's own call is counted before the key test: the status can say "en ligne"
    // a moment before that request leaves.
    const runCall = page.waitForRequest((r) => r.url().includes('/1.0/check.json'), { timeout: 20000 });
    await page.click('#go');
    await page.waitForFunction(() => !document.getElementById('stop').hidden);
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('service en ligne'), null, {
      timeout: 20000,
    });
    await runCall;
    const during = sent.length;
    // While a run is in progress the list, the mode and the picker stay as they are.
    await dropFiles(page, [{ ...jpg, name: 'refusé.jpg' }]);
    assert.ok(await page.locator('#queue').isHidden(), 'no file added');
    assert.ok(await page.locator('#modeLink').isDisabled());
    assert.ok(await page.locator('#add').isHidden());
    assert.ok(await page.locator('#stage').evaluate((el) => el.classList.contains('scanning')));
    await page.click('#keyTest');
    assert.deepEqual(await keyResult(page), { text: WAIT_RUN, cls: 'key-result' });
    await page.waitForTimeout(1500);
    assert.equal(sent.length, during, 'no request for the key test');
    await page.click('#stop');
    await page.waitForFunction(() => document.getElementById('stop').hidden);
  } finally {
    await close();
  }
});

test('changing the face-swap setting after a plan refusal asks for face-swap again', async () => {
  svc.set({ models: ['genai'], operations: 1 });
  const { page, context, close } = await fresh();
  await routeService(context, svc.url);
  const models = () => svc.received.map((r) => r.fields.find((f) => f.name === 'models')?.value);
  const analyse = async () => {
    await page.click('#go');
    await page.waitForFunction(
      () => document.getElementById('stop').hidden && document.getElementById('panel').childElementCount > 0,
      null,
      { timeout: 30000 },
    );
  };
  try {
    await typeKeys(page, 'moi', 'chut');
    await page.check('#deepfake');
    await dropFiles(page, [jpg]);
    const start = svc.received.length;
    await analyse();
    assert.deepEqual(models().slice(start), ['genai,deepfake', 'genai'], 'refused once, then without face-swap');
    await analyse();
    assert.deepEqual(models().slice(start + 2), ['genai'], 'not asked again');
    await page.uncheck('#deepfake');
    await page.check('#deepfake');
    await analyse();
    assert.deepEqual(models().slice(start + 3, start + 4), ['genai,deepfake'], 'asked again after the change');
  } finally {
    svc.set({ models: ['genai', 'deepfake'] });
    await close();
  }
});

test('heartbeat: served by the launcher the page pings at start and every 2 s; from disk never', async () => {
  const app = await startLauncher();
  const context = await (await getBrowser()).newContext();
  try {
    const served = await context.newPage();
    const pings = [];
    served.on('response', (r) => {
      if (new URL(r.url()).pathname === '/ping')
        pings.push({ t: Date.now(), status: r.status(), app: r.headers()['x-app'] });
    });
    const t0 = Date.now();
    await served.goto(app.url);
    await served.waitForTimeout(4600);
    await served.close();
    assert.ok(pings.length >= 3 && pings.length <= 4, `${pings.length} pings`);
    assert.ok(
      pings.every((p) => p.status === 204 && p.app === 'quorvane'),
      'answered by the launcher',
    );
    assert.ok(pings[0].t - t0 < 1500, 'one at start');
    for (let i = 1; i < pings.length; i++) {
      const gap = pings[i].t - pings[i - 1].t;
      assert.ok(gap > 1500 && gap < 2600, `gap ${gap}`);
    }

    const { page, close } = await openPage({ context });
    const seen = [];
    page.on('request', (r) => seen.push(r.url()));
    await page.waitForTimeout(2500);
    assert.deepEqual(seen, []);
    await close();
  } finally {
    await context.close();
    await app.stop();
  }
});
