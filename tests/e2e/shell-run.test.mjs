// What the shell shows while a run is in progress and once it has ended: the
// locked list and controls, the progress line and bar, the running panel, then
// the two-column layout with verdict bars and the quiet "analyse again" button.
// Real launcher, real chromium, the stand-in service behind the relay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { standin } from '../support/standin.mjs';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, fixture, dropFiles, statusText, runEnded } from '../support/browser.mjs';

const env = useLauncher({ user: 'user', secret: 'secret' });

// The state of every control the shell locks or redraws, read in one go.
const shell = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      stage: $('stage').className,
      go: $('go').hidden ? 'hidden' : $('go').className,
      stop: !$('stop').hidden,
      add: !$('add').hidden,
      clear: !$('clear').hidden,
      removable: document.querySelectorAll('#queue .thumb-x').length,
      locked: ['modeFile', 'modeLink', 'linkGo'].map((id) => $(id).disabled),
      lenses: !$('lenses').hidden,
      solo: $('grid').classList.contains('solo'),
      flush: $('go').parentElement.classList.contains('flush'),
      badges: [...document.querySelectorAll('#queue .thumb-badge')].map((b) => b.textContent),
      bars: [...document.querySelectorAll('#queue .thumb')].map((t) => t.dataset.v ?? null),
      selected: document.querySelector('#queue .thumb.is-selected .thumb-main')?.getAttribute('aria-label') ?? null,
    };
  });

test('during a run the list and its controls are locked and the progress shows; after it the verdicts show', async () => {
  const photos = await Promise.all(['camera/Olympus_C8080WZ.jpg', 'camera/Canon_40D.jpg'].map((p) => fixture(p)));
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    await page.click('#settingsBtn');
    await page.fill('#apiUser', 'user');
    await page.fill('#apiSecret', 'secret');
    await dropFiles(page, photos);

    // The first upload never gets an answer: the run stays on the first file.
    env.svc.push({ hang: true });
    const sent = env.svc.received.length;
    await page.click('#go');
    await page.waitForFunction(
      () => document.getElementById('status').textContent === 'Fichier 1 sur 2 : Analyse par le service en ligne…',
    );
    assert.deepEqual(await shell(page), {
      stage: 'stage has-media scanning',
      go: 'hidden',
      stop: true,
      add: false,
      clear: false,
      removable: 0,
      locked: [true, true, true],
      lenses: false,
      solo: true,
      flush: false,
      badges: ['…', ''],
      bars: [null, null],
      selected: 'Olympus_C8080WZ.jpg',
    });
    // The running panel repeats the step without the file counter.
    assert.equal(await page.locator('#panel .panel-title').textContent(), 'Analyse en cours');
    assert.equal(await page.locator('#liveText').textContent(), 'Analyse par le service en ligne…');
    const width = await page.locator('#progressBar').evaluate((el) => parseFloat(el.style.width));
    assert.ok(width > 0 && width <= 50, `first of two files: ${width}% of the bar`);

    // Nothing changes the list or the mode meanwhile.
    await dropFiles(page, [{ ...photos[0], name: 'en-trop.jpg' }]);
    await page.locator('#modeLink').dispatchEvent('click');
    assert.equal(await page.locator('#queue .thumb').count(), 2);
    assert.equal(await page.locator('#modeFile').getAttribute('aria-selected'), 'true');

    await page.click('#stop');
    await runEnded(page);
    assert.deepEqual((await shell(page)).badges, ['', ''], 'a stopped file is pending again');
    assert.equal(
      await page.locator('#panel').textContent(),
      'Pas encore analysé. Clique sur « Analyser » pour obtenir le verdict.',
    );

    // A full run: the selection follows the running file, so the last one stays selected.
    env.svc.push(standin.ok(0.95), standin.ok(0.05));
    await page.click('#go');
    await runEnded(page);
    assert.equal(env.svc.received.length, sent + 3);
    const done = await shell(page);
    assert.deepEqual(
      { ...done, badges: undefined, bars: undefined },
      {
        stage: 'stage has-media',
        go: 'btn btn-quiet',
        stop: false,
        add: true,
        clear: true,
        removable: 2,
        locked: [false, false, false],
        lenses: true, // a picture is selected and nothing runs
        solo: false,
        flush: true,
        badges: undefined,
        bars: undefined,
        selected: `Canon_40D.jpg : ${await page
          .locator('#panel .verdict')
          .innerText()
          .then((t) => t.trim())}`,
      },
    );
    for (const b of done.badges) assert.match(b, /^\d+%$/);
    for (const v of done.bars) assert.ok(['fake', 'real', 'unknown'].includes(v), `verdict bar ${v}`);
    assert.equal(await page.locator('#go').textContent(), 'Analyser à nouveau');
    assert.equal(await statusText(page), '');
    assert.ok(await page.locator('#progress').isHidden());
    assert.equal(await page.locator('#progressBar').evaluate((el) => el.style.width), '0%');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
