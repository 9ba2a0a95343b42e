// The result panel in a real browser: hand-built analysis results are put on
// an item of the real page (same markup, style sheet and modules as shipped),
// and the page's own renderAll draws them. The only addition is a test entry
// that exposes the run state, bundled here with the page's esbuild.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harnessFile } from '../support/harness.mjs';
import { openPage, closeBrowser, getBrowser, screenshot, fixture } from '../support/browser.mjs';

// The shipped page plus window.__panel (state and renderAll).
const HARNESS = `
  import { items, setSel } from './page/base/state.js';
  import { renderAll } from './page/app/render.js';
  window.__panel = { items, setSel, renderAll };`;

let harness;
let pageUrl;

before(async () => {
  harness = await harnessFile(HARNESS);
  pageUrl = harness.url;
});
after(async () => {
  await closeBrowser();
  await harness?.remove();
});

const FAKE = { kind: 'fake', title: 'Très probablement généré ou modifié par IA' };

function result(over = {}) {
  return {
    verdict: FAKE,
    f: {
      p: 0.93,
      confidence: 'élevée',
      conflict: false,
      conflictKind: null,
      hasApi: true,
      reason: 'genai',
      approx: false,
    },
    signals: [{ g: 'api', w: 2, t: "Service d'analyse en ligne : 93 % de probabilité IA." }],
    frameScores: null,
    frameTimes: null,
    notes: [],
    limits: [],
    details: [{ k: 'Format', v: 'JPEG · 1024 × 1024 pixels' }],
    ops: 1,
    at: Date.UTC(2026, 11, 15, 12, 0),
    fresh: false,
    generator: null,
    apiError: null,
    exifThumb: null,
    c2paBefore: null,
    c2paSteps: [],
    hasC2pa: false,
    ...over,
  };
}

// Puts one done item holding the result into the list, selects it, redraws.
// With picture set, the stage shows a painted canvas as the file's preview; with
// video (base64 bytes of a video file), that video.
function draw(page, res, { name = 'photo.jpg', size = 245760, kind = 'image', picture = null, video = null } = {}) {
  return page.evaluate(
    ({ res, name, size, kind, picture, video }) => {
      const { items, setSel, renderAll } = window.__panel;
      let url = video
        ? URL.createObjectURL(new Blob([Uint8Array.from(atob(video), (c) => c.charCodeAt(0))], { type: 'video/webm' }))
        : null;
      if (picture) {
        const c = document.createElement('canvas');
        c.width = 1024;
        c.height = 683;
        const g = c.getContext('2d');
        const grad = g.createLinearGradient(0, 0, 1024, 683);
        grad.addColorStop(0, picture[0]);
        grad.addColorStop(1, picture[1]);
        g.fillStyle = grad;
        g.fillRect(0, 0, 1024, 683);
        g.fillStyle = 'rgba(255,255,255,.35)';
        g.beginPath();
        g.arc(700, 260, 150, 0, Math.PI * 2);
        g.fill();
        url = c.toDataURL('image/jpeg', 0.9);
      }
      const item = {
        id: Date.now(),
        kind,
        file: null,
        url,
        name,
        size,
        status: 'done',
        result: res,
        error: null,
        thumb: url,
      };
      items.splice(0, items.length, item);
      setSel(0);
      renderAll();
      // What the user sees in the very frame of the drawing.
      const m = document.querySelector('#panel .meter')?.getBoundingClientRect();
      const d = document.querySelector('#panel .meter-dot')?.getBoundingClientRect();
      return {
        score: document.querySelector('#panel .score')?.textContent,
        dot: m && ((d.left + d.width / 2 - m.left) / m.width) * 100,
      };
    },
    { res, name, size, kind, picture, video },
  );
}

const redraw = (page) => page.evaluate(() => window.__panel.renderAll());
const text = (page, sel) => page.locator(`#panel ${sel}`).textContent();
const has = async (page, sel) => (await page.locator(`#panel ${sel}`).count()) > 0;

// Where the meter dot's centre sits, in percent of the meter's width.
const dotAt = (page) =>
  page.evaluate(() => {
    const m = document.querySelector('#panel .meter').getBoundingClientRect();
    const d = document.querySelector('#panel .meter-dot').getBoundingClientRect();
    return ((d.left + d.width / 2 - m.left) / m.width) * 100;
  });

let shared;
async function sharedPage() {
  shared ??= await openPage({ url: pageUrl });
  return shared.page;
}
after(async () => {
  await shared?.close();
});

test('the panel draws its parts in their order', async () => {
  const page = await sharedPage();
  await draw(
    page,
    result({
      generator: { name: 'Midjourney', score: 0.81 },
      apiError: { text: 'Quota dépassé.', kind: 'quota', fatal: true },
      frameScores: [0.2, 0.8],
      frameTimes: [0, 1],
      details: [
        { k: 'Format', v: 'MP4 / MOV' },
        { k: 'Logiciel', v: 'x' },
      ],
    }),
    { kind: 'video', name: 'clip.mp4' },
  );
  const order = await page.evaluate(() =>
    [...document.querySelector('#panel .result').children].map((el) => el.className || el.tagName.toLowerCase()),
  );
  assert.deepEqual(order, [
    'result-file',
    'score-row',
    'meter-wrap',
    'verdict',
    'why',
    'chips',
    'generator',
    'callout warn',
    'h3',
    'frames',
    'frame-times',
    'frames-caption',
    'origin',
    'rows',
    'report-row',
  ]);
  const sections = await page.locator('#panel .rows > details.more > summary').allTextContents();
  assert.deepEqual(sections, [
    'Ce qui a pesé dans le verdict',
    'Données lues dans le fichier',
    'Comment vérifier toi-même',
  ]);
  assert.equal(await page.locator('#panel details.more[open]').count(), 0, 'sections start folded');
  assert.equal(await page.locator('#panel .result-file b').getAttribute('title'), 'clip.mp4');
});

test('score and meter: whole percent, dot kept between 2 % and 98 %', async () => {
  const page = await sharedPage();
  const cases = [
    [0.004, '0', 2],
    [1, '100', 98],
    [0.5, '50', 50],
    [0.976, '98', 98],
  ];
  for (const [p, shown, pos] of cases) {
    await draw(page, result({ f: { ...result().f, p } }));
    assert.equal(await text(page, '.score'), shown, `p ${p}`);
    assert.equal(await page.locator('#panel .meter').getAttribute('aria-label'), `Score IA estimé : ${shown} %`);
    assert.ok(Math.abs((await dotAt(page)) - pos) < 0.5, `p ${p}: dot at ${await dotAt(page)} %, want ${pos} %`);
  }
});

test('a fresh result counts up once and slides its dot; a redraw shows the final state at once', async () => {
  const page = await sharedPage();
  const res = result({ fresh: true, f: { ...result().f, p: 0.87 } });
  const first = await draw(page, res);
  assert.equal(first.score, '0');
  assert.ok(Math.abs(first.dot - 50) < 1, 'the dot starts in the middle');
  await page.waitForFunction(() => document.querySelector('#panel .score').textContent === '87', null, {
    timeout: 10000,
  });
  await page.waitForFunction(
    () => {
      const m = document.querySelector('#panel .meter').getBoundingClientRect();
      const d = document.querySelector('#panel .meter-dot').getBoundingClientRect();
      return Math.abs(((d.left + d.width / 2 - m.left) / m.width) * 100 - 87) < 0.5;
    },
    null,
    { timeout: 10000 },
  );
  assert.equal(await page.evaluate(() => window.__panel.items[0].result.fresh), false, 'drawing clears fresh');
  await redraw(page);
  assert.equal(await text(page, '.score'), '87');
  assert.ok(Math.abs((await dotAt(page)) - 87) < 0.5);

  assert.equal((await draw(page, result({ fresh: true, f: { ...result().f, p: 0.001 } }))).score, '0');
  await page.waitForTimeout(300);
  assert.equal(await text(page, '.score'), '0');
});

test('with reduced motion a fresh result shows its number and dot at once', async () => {
  const context = await (
    await getBrowser()
  ).newContext({ viewport: { width: 1180, height: 880 }, reducedMotion: 'reduce', locale: 'fr-FR' });
  const { page, close } = await openPage({ url: pageUrl, context });
  try {
    const shown = await draw(page, result({ fresh: true, f: { ...result().f, p: 0.64 } }));
    assert.equal(shown.score, '64');
    assert.ok(Math.abs(shown.dot - 64) < 0.5);
  } finally {
    await close();
    await context.close();
  }
});

test('chips light one bar per step of confidence and say whether the service took part', async () => {
  const page = await sharedPage();
  const cases = [
    ['faible', false, 1, 'Sans analyse en ligne'],
    ['moyenne', true, 2, 'Analyse en ligne utilisée'],
    ['élevée', true, 3, 'Analyse en ligne utilisée'],
  ];
  for (const [confidence, hasApi, lit, chip] of cases) {
    await draw(page, result({ f: { ...result().f, confidence, hasApi } }));
    assert.equal(await page.locator('#panel .chip-bars .bar.on').count(), lit, confidence);
    assert.deepEqual(await page.locator('#panel .chips > .chip').allTextContents(), [`Fiabilité ${confidence}`, chip]);
  }
});

test('score label and reason line follow the result', async () => {
  const page = await sharedPage();
  const none = { verdict: { kind: 'unknown', title: 'Indéterminé' }, signals: [] };
  const cases = [
    [
      { ...none, f: { ...result().f, p: 0.5, approx: true, hasApi: false } },
      'estimation très approximative, sans analyse en ligne ni preuve forte',
    ],
    [{ onlineVideo: true }, 'de probabilité que cette vidéo soit générée ou modifiée par IA'],
    [{}, 'de probabilité que ce fichier soit généré ou modifié par IA'],
  ];
  for (const [over, label] of cases) {
    await draw(page, result(over));
    assert.equal(await text(page, '.score-label'), label);
  }
  await draw(page, result(cases[0][0]));
  assert.equal(await has(page, '.why'), false, 'an empty reason draws no line');
  await draw(page, result());
  assert.equal(await text(page, '.why'), "Service d'analyse en ligne : 93 % de probabilité IA.");
});

test('generator line: a metadata name already in the reason is not repeated, a scored one always is', async () => {
  const page = await sharedPage();
  const tool = {
    g: 'meta',
    w: 4,
    strong: true,
    key: 'tool:Midjourney',
    t: 'Réglages de génération trouvés dans le fichier : Midjourney.',
  };
  const cases = [
    [{ name: 'midjourney', score: null }, null],
    [{ name: 'Midjourney', score: 0.62 }, 'Générateur le plus probable : Midjourney (62 %)'],
    [{ name: 'Flux', score: null }, "Générateur le plus probable : Flux (d'après les métadonnées du fichier)"],
  ];
  for (const [generator, want] of cases) {
    await draw(page, result({ signals: [tool], generator }));
    if (want === null) assert.equal(await has(page, '.generator'), false, generator.name);
    else assert.equal(await text(page, '.generator'), want);
  }
});

test('call-outs: a credentials error opens the settings, other errors only explain', async () => {
  const page = await sharedPage();
  await draw(
    page,
    result({
      apiError: { text: 'Clés refusées par le service. Vérifie-les dans Réglages.', kind: 'credentials', fatal: true },
    }),
  );
  assert.equal(
    await text(page, '.callout.warn p'),
    "L'analyse en ligne n'a pas abouti : Clés refusées par le service. Vérifie-les dans Réglages. Le verdict repose uniquement sur les indices locaux.",
  );
  assert.equal(await page.locator('#settings').isHidden(), true);
  await page.locator('#panel .callout button', { hasText: 'Ouvrir les réglages' }).click();
  assert.equal(await page.locator('#settings').isVisible(), true);
  await page.evaluate(() => {
    document.getElementById('settings').hidden = true;
  });

  await draw(page, result({ apiError: { text: 'Service injoignable.', kind: 'network', fatal: true } }));
  assert.equal(await page.locator('#panel .callout button').count(), 0);
});

test('without keys the call-out offers to add them, and a redraw after entering them drops it', async () => {
  const page = await sharedPage();
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('apiUser').value, document.getElementById('apiSecret').value]),
    ['', ''],
  );
  const local = result({
    f: { ...result().f, hasApi: false, approx: false },
    signals: [{ g: 'meta', w: 4, strong: true, key: 'decl:ai', t: 'Déclaré IA.' }],
  });
  await draw(page, local);
  assert.equal(
    await text(page, '.callout p'),
    "Ce verdict vient des traces écrites dans le fichier. Pour contrôler aussi les pixels, ajoute tes clés puis relance l'analyse.",
  );
  await page.locator('#panel .callout button', { hasText: 'Ajouter mes clés' }).click();
  assert.equal(await page.locator('#settings').isVisible(), true);
  await page.fill('#apiUser', 'user1');
  assert.equal(await has(page, '.callout'), true, 'half a pair of keys is not enough');
  await redraw(page);
  assert.equal(await has(page, '.callout'), true);
  await page.fill('#apiSecret', 'secret1');
  await redraw(page);
  assert.equal(await has(page, '.callout'), false);
  await page.fill('#apiUser', '');
  await page.fill('#apiSecret', '');
  await page.evaluate(() => {
    document.getElementById('settings').hidden = true;
  });
});

test('frame bars without times or views are not clickable', async () => {
  const page = await sharedPage();
  await draw(page, result({ frameScores: [0.1, 0.5, 0.95] }), { kind: 'video', name: 'clip.mp4' });
  assert.equal(await page.locator('#panel .frames .frame-bar').count(), 3);
  assert.equal(await page.locator('#panel .frames button').count(), 0);
  assert.equal(
    await text(page, '.frames-caption'),
    "Probabilité IA de chaque image extraite, dans l'ordre de la vidéo.",
  );
  assert.deepEqual(
    await page.locator('#panel .frame-bar').evaluateAll((els) => els.map((e) => [e.title, e.style.height])),
    [
      ['Image 1 : 10 % IA', '10%'],
      ['Image 2 : 50 % IA', '50%'],
      ['Image 3 : 95 % IA', '95%'],
    ],
  );
});

test('a fresh video result selects and shows its highest bar; clicks and keys move the selection', async () => {
  const page = await sharedPage();
  const clip = (await fixture('video/vp9.webm')).buffer.toString('base64');
  await draw(page, result({ fresh: true, frameScores: [0.3, 0.9, 0.9], frameTimes: [0.5, 2.5, 4.25] }), {
    kind: 'video',
    name: 'clip.webm',
    video: clip,
  });
  const marks = () =>
    page.locator('#panel .frame-bar').evaluateAll((els) => els.map((e) => e.classList.contains('is-on')));
  // The preview video, paused at the bar's time once it shows that frame.
  const shownAt = (t) =>
    page.waitForFunction((t) => {
      const v = document.querySelector('#well > video');
      return v && v.paused && v.currentTime === t && !v.seeking && v.readyState >= 2;
    }, t);
  assert.deepEqual(await marks(), [false, true, false]);
  await shownAt(2.5);
  assert.equal(
    await page.locator('#panel .frame-bar').nth(1).getAttribute('aria-label'),
    'Image 2 : 90 % IA (à 0:03), afficher cette image',
  );
  assert.match(await text(page, '.frames-caption'), / Clique sur une barre pour afficher l'image\.$/);

  // A playing preview is paused on the frame of the bar clicked.
  await page.evaluate(() => document.querySelector('#well > video').play());
  await page.locator('#panel .frame-bar').nth(2).click();
  await shownAt(4.25);
  assert.deepEqual(await marks(), [false, false, true]);
  await page.locator('#panel .frame-bar').nth(0).focus();
  await page.keyboard.press('Enter');
  await shownAt(0.5);
  assert.deepEqual(await marks(), [true, false, false]);
  await page.locator('#panel .frame-bar').nth(2).focus();
  await page.keyboard.press(' ');
  await shownAt(4.25);
  assert.deepEqual(await marks(), [false, false, true]);
  assert.equal(await page.evaluate(() => window.__panel.items[0].result.frameSel), 2);
  await screenshot(page, 'panel-video-frames');

  // A redraw keeps the chosen bar and moves the preview by itself no more.
  await page.evaluate(() => {
    document.querySelector('#well > video').currentTime = 1;
  });
  await shownAt(1);
  await redraw(page);
  assert.deepEqual(await marks(), [false, false, true]);
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => document.querySelector('#well > video').currentTime), 1);
});

test('published images of a link are clickable through their views', async () => {
  const page = await sharedPage();
  await draw(
    page,
    result({
      fresh: true,
      onlineVideo: true,
      frameScores: [0.7, 0.2],
      frameViews: ['https://i.example/a.jpg', 'https://i.example/b.jpg'],
      framesCaption: 'Probabilité IA de chaque image publiée.',
    }),
    { kind: 'link', name: 'Vidéo' },
  );
  assert.equal(await page.locator('#panel .frames button').count(), 2);
  assert.equal(
    await text(page, '.frames-caption'),
    "Probabilité IA de chaque image publiée. Clique sur une barre pour afficher l'image.",
  );
  assert.deepEqual(
    await page.locator('#panel .frame-bar').evaluateAll((els) => els.map((e) => e.classList.contains('is-on'))),
    [true, false],
  );
});

test('evidence is sorted by weight and tagged; limits and notes follow', async () => {
  const page = await sharedPage();
  await draw(
    page,
    result({
      signals: [
        { g: 'heur', w: 0.2, t: 'Petit indice.' },
        { g: 'meta', w: -1.5, t: 'Appareil photo.' },
        { g: 'api', w: 2, t: 'Service : 93 %.' },
        { g: 'note', w: 0, t: 'Remarque.' },
        { g: 'meta', w: 1.5, t: 'Filigrane partiel.' },
      ],
      limits: ['Image de petite taille.'],
      notes: ['Note A.', 'Note B.'],
    }),
  );
  const rows = await page
    .locator('#panel .rows .evidence li')
    .evaluateAll((els) =>
      els.map((li) => [
        li.className,
        li.querySelector('.evidence-tag').textContent,
        li.querySelector('.evidence-text').textContent,
      ]),
    );
  assert.deepEqual(rows, [
    ['ai', 'Plutôt IA', 'Service : 93 %.'],
    ['real', 'Plutôt authentique', 'Appareil photo.'],
    ['ai', 'Plutôt IA', 'Filigrane partiel.'],
    ['', 'À savoir', 'Petit indice.'],
    ['', 'À savoir', 'Remarque.'],
  ]);
  assert.deepEqual(await page.locator('#panel .limits li').allTextContents(), ['Image de petite taille.']);
  assert.deepEqual(await page.locator('#panel .panel-note').allTextContents(), ['Note A.', 'Note B.']);
  await draw(page, result({ signals: [] }));
  assert.deepEqual(await page.locator('#panel .evidence li').allTextContents(), [
    'Aucun indice exploitable dans ce fichier.',
  ]);
  assert.equal(await has(page, '.limits'), false);
});

test('file data shows from two rows on, with the hidden thumbnail, the starting image and the credentials link', async () => {
  const page = await sharedPage();
  const titles = () => page.locator('#panel .rows > details > summary').allTextContents();
  await draw(page, result({ details: [{ k: 'Format', v: 'PNG' }], hasC2pa: true }));
  assert.ok(!(await titles()).includes('Données lues dans le fichier'));
  await draw(
    page,
    result({
      details: [
        { k: 'Format', v: 'JPEG' },
        { k: 'Appareil photo', v: 'Canon EOS 40D' },
      ],
      exifThumb: { url: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' },
      c2paBefore: { url: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', title: 'plage.jpg' },
      hasC2pa: true,
    }),
  );
  assert.ok((await titles()).includes('Données lues dans le fichier'));
  assert.deepEqual(await page.locator('#panel .kv > *').allTextContents(), [
    'Format',
    'JPEG',
    'Appareil photo',
    'Canon EOS 40D',
  ]);
  assert.deepEqual(await page.locator('#panel figure figcaption').allTextContents(), [
    'Vignette cachée dans le fichier, enregistrée à la prise de vue.',
    'Image de départ enregistrée dans les identifiants de contenu (C2PA) : « plage.jpg ».',
  ]);
  assert.deepEqual(await page.locator('#panel figure img').evaluateAll((els) => els.map((e) => e.alt)), [
    'Vignette cachée dans le fichier',
    'Image de départ (identifiants de contenu)',
  ]);
  const verify = page.locator('#panel a', { hasText: 'contentcredentials.org/verify' });
  assert.equal(await verify.getAttribute('href'), 'https://contentcredentials.org/verify');
  await draw(
    page,
    result({
      onlineVideo: true,
      details: [
        { k: 'Site', v: 'YouTube' },
        { k: 'Titre', v: 'Clip' },
      ],
    }),
    { kind: 'link' },
  );
  assert.ok((await titles()).includes('Informations sur la vidéo'));
});

test('credential history lists the steps, oldest first, with what each declared', async () => {
  const page = await sharedPage();
  await draw(
    page,
    result({
      c2paSteps: [
        {
          when: '2024-03-05T10:00:00Z',
          who: 'Adobe Firefly',
          signer: 'Adobe Inc.',
          from: [],
          title: 'gen.jpg',
          actions: ['Créé'],
          types: [{ cls: 'ai', label: 'Généré par IA' }],
          thumbUrl: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=',
        },
        {
          when: 'pas une date',
          who: '',
          signer: null,
          from: ['gen.jpg', 'fond.jpg'],
          title: '',
          actions: [],
          types: [],
          thumbUrl: null,
        },
      ],
    }),
  );
  const steps = await page
    .locator('#panel .step')
    .evaluateAll((els) => els.map((li) => [...li.children].map((c) => [c.className, c.textContent || c.alt])));
  assert.deepEqual(steps, [
    [
      ['step-head', 'Étape 1 · 05/03/2024 10:00'],
      ['step-who', 'Adobe Firefly · signé par « Adobe Inc. »'],
      ['step-sub', 'Fichier : gen.jpg'],
      ['step-sub', 'Actions : Créé'],
      ['step-sub step-ai', 'Origine déclarée : Généré par IA'],
      ['step-thumb', "Image à l'étape 1"],
    ],
    [
      ['step-head', 'Dernière étape'],
      ['step-who', 'Logiciel non indiqué · sans signataire lisible'],
      ['step-sub', 'À partir de : gen.jpg, fond.jpg'],
    ],
  ]);
  assert.match(await text(page, '.more-lead'), /^Chaque étape a été enregistrée/);
});

test('links to other sites open a new window without opener or referrer', async () => {
  const page = await sharedPage();
  const addr = 'https://i.example.com/v.jpg?a=1&b=2';
  await draw(
    page,
    result({
      publicImage: addr,
      hasC2pa: true,
      details: [
        { k: 'a', v: '1' },
        { k: 'b', v: '2' },
      ],
    }),
    { kind: 'link' },
  );
  const links = await page.locator('#panel a').evaluateAll((els) => els.map((a) => [a.href, a.target, a.rel]));
  assert.ok(links.length >= 8);
  for (const [href, target, rel] of links) {
    assert.match(href, /^https:\/\//);
    assert.equal(target, '_blank', href);
    assert.deepEqual(rel.split(' ').sort(), ['noopener', 'noreferrer'], href);
  }
  const search = await page
    .locator('#panel .copy-row a')
    .evaluateAll((els) => els.map((a) => [a.textContent, new URL(a.href).searchParams.get('url')]));
  assert.deepEqual(
    search.map(([l]) => l),
    ['Google Lens', 'TinEye', 'Bing', 'Yandex'],
  );
  assert.equal(search[0][1], addr);

  await draw(page, result());
  assert.deepEqual(await page.locator('#panel .copy-row a').allTextContents(), ['Google Images', 'TinEye', 'Bing']);
  assert.deepEqual(await page.locator('#panel .copy-row button').allTextContents(), ["Copier l'image"]);
});

test('report row: the copy button copies the report of the shown result; the PDF button opens printing', async () => {
  const page = await sharedPage();
  await page.evaluate(() => {
    window.__printed = 0;
    window.print = () => {
      window.__printed++;
    };
  });
  await draw(page, result({ generator: { name: 'Flux', score: 0.7 } }), { name: 'a.jpg', size: 1000 });
  await page.locator('#panel .report-row button', { hasText: 'Enregistrer en PDF' }).click();
  assert.equal(await page.evaluate(() => window.__printed), 1);
  assert.equal(
    await page.locator('#panel .report-row button').nth(1).getAttribute('title'),
    "Ouvre l'impression : choisis « Enregistrer au format PDF » comme imprimante.",
  );
  const copy = page.locator('#panel .report-row button', { hasText: 'Copier le rapport' });
  assert.equal(await copy.isVisible(), true);
});

test('copyText: clipboard API, else the copy command, else "Copie impossible" for 2200 ms', async () => {
  const cases = [
    ['clipboard API', '', 'Rapport copié'],
    [
      'copy command when the API refuses',
      'navigator.clipboard.writeText = () => Promise.reject(new Error("refusé"));',
      'Rapport copié',
    ],
    [
      'both refuse',
      'navigator.clipboard.writeText = () => Promise.reject(new Error("refusé")); document.execCommand = () => false;',
      'Copie impossible',
    ],
  ];
  for (const [name, breakIt, label] of cases) {
    const context = await (await getBrowser()).newContext({ viewport: { width: 1180, height: 880 } });
    const failing = label === 'Copie impossible';
    const { page, close } = await openPage({
      url: pageUrl,
      context,
      ...(failing ? { clockAt: Date.UTC(2026, 11, 15, 12) } : {}),
    });
    try {
      await page.evaluate((code) => {
        (0, eval)(code);
      }, breakIt);
      await draw(page, result());
      const button = page.locator('#panel .report-row button').first();
      if (failing) await page.clock.pauseAt(Date.UTC(2026, 11, 15, 12, 1));
      await button.click();
      for (let i = 0; i < 100 && (await button.textContent()) === 'Copier le rapport'; i++)
        await new Promise((r) => setTimeout(r, 50));
      assert.equal(await button.textContent(), label, name);
      assert.equal(
        (await page.locator('#panel textarea').count()) + (await page.locator('body > textarea').count()),
        0,
        `${name}: no text area left behind`,
      );
      if (label === 'Rapport copié') {
        // What landed on the clipboard, pasted into a text field.
        await page.evaluate(() => {
          const t = document.createElement('textarea');
          t.id = 'pasteHere';
          document.body.append(t);
          t.focus();
        });
        await page.keyboard.press('Control+V');
        const pastedText = await page.locator('#pasteHere').inputValue();
        assert.ok(pastedText.startsWith("Quorvane : rapport d'analyse\n\nFichier : photo.jpg (240 Ko)\n"), name);
        assert.ok(pastedText.endsWith('\nEstimation automatique, pas une preuve.'), name);
      } else {
        await page.clock.runFor(2100);
        assert.equal(await button.textContent(), label, 'still shown before 2200 ms');
        await page.clock.runFor(200);
        assert.equal(await button.textContent(), 'Copier le rapport');
      }
    } finally {
      await close();
      await context.close();
    }
  }
});

test('screenshots of a fake, a real and an unknown verdict', async () => {
  const page = await sharedPage();
  const shots = {
    fake: [
      result({
        verdict: FAKE,
        signals: [
          {
            g: 'meta',
            w: 4,
            strong: true,
            key: 'tool:Stable Diffusion',
            t: "Réglages de génération d'images trouvés dans le fichier : Stable Diffusion.",
          },
          { g: 'api', w: 2, t: "Service d'analyse en ligne : 97 % de probabilité IA." },
          { g: 'meta', w: 0, t: "Aucune donnée d'appareil photo dans le fichier." },
        ],
        f: { ...result().f, p: 0.97 },
        generator: { name: 'Stable Diffusion', score: 0.91 },
        details: [
          { k: 'Format', v: 'PNG · 512 × 512 pixels' },
          { k: 'Champs texte', v: 'parameters' },
          { k: 'Prompt trouvé dans le fichier', v: 'a photograph of an old stone church on a quiet italian square' },
        ],
        notes: ['Cette analyse a consommé 1 opération sur ton quota.'],
      }),
      { name: 'eglise-sd.png', picture: ['#c9b59a', '#4d6a8f'] },
    ],
    real: [
      result({
        verdict: { kind: 'real', title: 'Très probablement authentique' },
        signals: [
          {
            g: 'meta',
            w: -1.5,
            cam: true,
            key: 'exif',
            t: "Données d'appareil photo complètes (Canon EOS 40D, réglages, date de prise de vue).",
          },
          { g: 'api', w: -2, t: "Service d'analyse en ligne : 4 % de probabilité IA." },
          { g: 'heur', w: -0.3, t: 'Bruit naturel de type capteur photo (indice faible).' },
        ],
        f: { ...result().f, p: 0.03 },
        details: [
          { k: 'Format', v: 'JPEG · 3888 × 2592 pixels' },
          { k: 'Appareil photo', v: 'Canon EOS 40D · 09/10/2008 14:22' },
        ],
      }),
      { name: 'IMG_2041.JPG', size: 3870000, picture: ['#6e8b5e', '#d8cfa8'] },
    ],
    unknown: [
      result({
        verdict: { kind: 'unknown', title: 'Indéterminé' },
        signals: [],
        f: {
          p: 0.5,
          confidence: 'faible',
          conflict: false,
          conflictKind: null,
          hasApi: false,
          reason: 'genai',
          approx: true,
        },
        details: [{ k: 'Format', v: 'WebP · 800 × 600 pixels' }],
      }),
      { name: 'capture.webp', size: 48000, picture: ['#8a8a8a', '#e9e9e7'] },
    ],
  };
  for (const [kind, [res, opts]] of Object.entries(shots)) {
    await draw(page, res, opts);
    await page.waitForTimeout(700); // the aura fades over 0.6 s
    const path = await screenshot(page, `panel-${kind}`);
    assert.ok(path.endsWith(`panel-${kind}.png`));
  }
  // The same fake result with every section unfolded.
  await draw(page, shots.fake[0], shots.fake[1]);
  await page.locator('#panel details.more').evaluateAll((els) =>
    els.forEach((d) => {
      d.open = true;
    }),
  );
  await page.waitForTimeout(700);
  await screenshot(page, 'panel-fake-open');
});
