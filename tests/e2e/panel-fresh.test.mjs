// The score's count-up and the meter's slide as a user sees them after a real run:
// the real launcher and the stand-in service, the score and the dot sampled at every
// animation frame (what the previous frame painted), through the whole run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useLauncher } from '../support/e2e.mjs';
import { openPage, getBrowser, fixture, dropFiles, runEnded } from '../support/browser.mjs';

const env = useLauncher({ user: 'user', secret: 'secret', score: 0.99 });

const PHOTOS = ['camera/Olympus_C8080WZ.jpg', 'camera/Canon_40D.jpg', 'camera/sony-cybershot.jpg'];

// Starts sampling the panel's number and the dot's place (percent of the meter) at
// every frame; take() returns the samples since the last call.
async function sampler(page) {
  await page.evaluate(() => {
    window.__samples = [];
    const tick = () => {
      const score = document.querySelector('#panel .score');
      const m = document.querySelector('#panel .meter')?.getBoundingClientRect();
      const d = document.querySelector('#panel .meter-dot')?.getBoundingClientRect();
      if (score && m && d) {
        window.__samples.push({
          n: Number(score.textContent),
          dot: Math.round(((d.left + d.width / 2 - m.left) / m.width) * 100),
        });
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return () => page.evaluate(() => window.__samples.splice(0));
}

async function keys(page) {
  await page.click('#settingsBtn');
  await page.fill('#apiUser', 'user');
  await page.fill('#apiSecret', 'secret');
  await page.click('#settingsBtn');
}

// Runs what is pending and returns the samples until the animation has had time to end.
async function runAndSample(page, take) {
  await take();
  await page.click('#go');
  await runEnded(page);
  await page.waitForTimeout(1500);
  return take();
}

// The painted numbers rise from below the final value to it, never back down; the
// dot leaves the middle and ends at its place.
function assertCountUp(samples, what) {
  assert.ok(samples.length > 3, `${what}: frames were painted`);
  const final = samples.at(-1);
  const first = samples.findIndex((s) => s.n < final.n);
  assert.ok(first >= 0, `${what}: a number below ${final.n} was painted (${samples.map((s) => s.n).join(' ')})`);
  const rising = samples.slice(first).map((s) => s.n);
  assert.deepEqual(
    rising,
    [...rising].sort((a, b) => a - b),
    `${what}: counts up`,
  );
  if (Math.abs(final.dot - 50) > 20) {
    assert.ok(
      samples.slice(first).some((s) => Math.abs(s.dot - 50) < 10),
      `${what}: the dot was seen near the middle`,
    );
  }
  return final;
}

test('the count-up is painted after a run and after a batch, once per result', async () => {
  const { page, close, errors } = await openPage({ url: env.app.url });
  try {
    await keys(page);
    const take = await sampler(page);
    await dropFiles(page, [await fixture(PHOTOS[0])]);
    const final = assertCountUp(await runAndSample(page, take), 'one file');
    assert.equal(await page.locator('#panel .score').textContent(), String(final.n));

    // A later redraw (the mode switch redraws everything) shows the final state at once.
    await page.click('#modeLink');
    await page.click('#modeFile');
    await page.waitForTimeout(400);
    assert.ok(
      (await take()).every((s) => s.n === final.n && s.dot === final.dot),
      'no count-up on a redraw',
    );

    // A batch: the last file counts up when the run ends.
    await dropFiles(page, await Promise.all(PHOTOS.slice(1).map((p) => fixture(p))));
    assertCountUp(await runAndSample(page, take), 'end of a batch');
    assert.equal(
      await page.locator('#queue .thumb.is-selected .thumb-main').getAttribute('title'),
      'sony-cybershot.jpg',
    );

    // The batch's other file was drawn over before any paint: its first sight counts up,
    // the second shows the final number at once.
    await page.locator('#queue .thumb-main[title="Canon_40D.jpg"]').click();
    await page.waitForTimeout(1500);
    const canon = assertCountUp(await take(), 'first sight of an earlier file of the batch');
    await page.locator('#queue .thumb-main[title="Olympus_C8080WZ.jpg"]').click();
    await page.waitForTimeout(400);
    await take();
    await page.locator('#queue .thumb-main[title="Canon_40D.jpg"]').click();
    await page.waitForTimeout(400);
    const after = await take();
    const shown = after.slice(after.findIndex((s) => s.n !== final.n || s.dot !== final.dot));
    assert.ok(
      shown.every((s) => s.n === canon.n && s.dot === canon.dot),
      `seen once: shown at once (${shown.map((s) => s.n).join(' ')})`,
    );
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('with reduced motion the final number and place are painted at once', async () => {
  const context = await (
    await getBrowser()
  ).newContext({ viewport: { width: 1180, height: 880 }, reducedMotion: 'reduce', locale: 'fr-FR' });
  const { page, close } = await openPage({ url: env.app.url, context });
  try {
    await keys(page);
    const take = await sampler(page);
    await dropFiles(page, [await fixture(PHOTOS[0])]);
    const samples = await runAndSample(page, take);
    const final = samples.at(-1);
    assert.ok(samples.length > 3);
    assert.ok(
      samples.every((s) => s.n === final.n && s.dot === final.dot),
      samples.map((s) => `${s.n}@${s.dot}`).join(' '),
    );
  } finally {
    await close();
    await context.close();
  }
});
