// Video-site links as a user runs them: real launcher, real chromium, the stand-in
// detection service behind the relay. The sites' metadata endpoints and image hosts
// are answered by request interception with bodies shaped like theirs and real
// JPEGs; every request that leaves the computer is recorded, and anything the
// page has no business fetching is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { useLauncher } from '../support/e2e.mjs';
import { standin } from '../support/standin.mjs';
import { openPage, screenshot, runEnded, errorText, publicUrl, TEST_DOMAIN } from '../support/browser.mjs';
import { axeViolations } from '../support/a11y.mjs';
import { root } from '../../scripts/page-assembly.mjs';

const jpeg = (p) => readFile(join(root, 'tests/fixtures', p));
const PICS = {
  sony: await jpeg('camera/sony-cybershot.jpg'), // 640 × 480
  olympus: await jpeg('camera/olympus-c960.jpg'), // 640 × 480
  ricoh: await jpeg('camera/ricoh-rdc5300.jpg'), // 896 × 600
  flat: await jpeg('quality/cjpeg_custom_flat_table.jpg'), // 640 × 480
  tiny: await jpeg('camera/Canon_40D.jpg'), // 100 × 68
};

const YT_NOTE =
  'Sur YouTube, regarde aussi sous la description : la mention « Contenu modifié ou synthétique » signale une vidéo déclarée comme faite ou retouchée par IA.';
const YT_CAPTION =
  "Probabilité IA de chaque image examinée : la miniature de la vidéo, puis les images que YouTube en extrait. Clique sur une barre pour afficher l'image.";

const env = useLauncher({ generators: null });
let thumbs; // a picture host under a public-looking name: answers with a real redirect, which interception cannot give a fetch

before(async () => {
  thumbs = http.createServer((req, res) => {
    if (req.url === '/v/Abc/x720') return res.writeHead(302, { ...CORS, location: '/v/Abc/x720.jpg' }).end();
    if (req.url === '/v/Abc/x720.jpg')
      return res.writeHead(200, { ...CORS, 'content-type': 'image/jpeg' }).end(PICS.ricoh);
    res.writeHead(404, CORS).end();
  });
  await new Promise((r) => thumbs.listen(0, '127.0.0.1', r));
});

after(() => new Promise((r) => (thumbs ? thumbs.close(r) : r())));

// Answers of the outside world.
const CORS = { 'access-control-allow-origin': '*' };
const answer = {
  json: (body, { delay = 0 } = {}) => ({
    delay,
    status: 200,
    headers: { ...CORS },
    contentType: 'application/json',
    body: JSON.stringify(body),
  }),
  // cors false: the header names another site, so the browser will not let the page read the
  // picture (interception adds a permissive header when there is none at all).
  jpeg: (buf, { cors = true } = {}) => ({
    status: 200,
    headers: { 'access-control-allow-origin': cors ? '*' : 'https://www.youtube.com' },
    contentType: 'image/jpeg',
    body: buf,
  }),
  missing: () => ({ status: 404, headers: { ...CORS }, contentType: 'text/html', body: '<p>404</p>' }),
  hang: () => ({ hang: true }),
};

// A page on the launcher whose requests outside 127.0.0.1 and the test servers are
// answered from `web` (address → answer) and recorded; an address missing from
// `web` is aborted.
async function openWith(web, { keys = true } = {}) {
  const opened = await openPage({ url: env.app.url });
  const outside = [];
  await opened.context.route(
    (u) => u.hostname !== '127.0.0.1' && !u.hostname.endsWith(`.${TEST_DOMAIN}`),
    async (route) => {
      const url = route.request().url();
      outside.push(url);
      const a = web[url];
      if (!a) return route.abort('blockedbyclient');
      if (a.hang) return; // never answered: the page's own stop or time-out has to end it
      if (a.delay) await new Promise((r) => setTimeout(r, a.delay));
      const { delay, hang, ...res } = a;
      await route.fulfill(res).catch(() => {}); // the page may have given up meanwhile
    },
  );
  if (keys) {
    await opened.page.click('#settingsBtn');
    await opened.page.fill('#apiUser', 'user');
    await opened.page.fill('#apiSecret', 'secret');
    await opened.page.click('#settingsBtn');
  }
  return { ...opened, outside };
}

async function analyseLink(page, url) {
  await page.click('#modeLink');
  await page.fill('#linkInput', url);
  await page.click('#linkGo');
  await runEnded(page);
}

// What the panel shows, folded sections included.
const panel = (page) =>
  page.evaluate(() => {
    const all = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    const dts = all('#panel .kv dt');
    const dds = all('#panel .kv dd');
    return {
      verdict: document.querySelector('#panel .verdict')?.textContent ?? null,
      evidence: all('#panel .evidence:not(.evidence-top) .evidence-text'),
      notes: all('#panel .panel-note'),
      limits: all('#panel .limits li'),
      details: dts.map((k, i) => [k, dds[i]]),
      bars: document.querySelectorAll('#panel .frames .frame-bar').length,
      caption: document.querySelector('#panel .frames-caption')?.textContent ?? null,
      callout: document.querySelector('#panel .callout')?.textContent ?? null,
      name: document.getElementById('fname').textContent,
      size: document.getElementById('fsize').textContent,
      reverse: [...document.querySelectorAll('#panel a')].map((a) => a.href),
    };
  });

// The stage's picture: its address and natural size once loaded.
const stagePicture = (page) =>
  page.evaluate(async () => {
    const img = document.querySelector('#well > img');
    if (!img) return null;
    await img.decode().catch(() => {});
    return { src: img.src, w: img.naturalWidth, h: img.naturalHeight };
  });

// What the service received since `from`: the file name and size of each picture, or the address.
const sent = (from) =>
  env.svc.received.slice(from).map((r) => {
    const media = r.fields.find((f) => f.name === 'media');
    if (media) return { name: media.filename, w: media.dims?.w, h: media.dims?.h };
    return { url: r.fields.find((f) => f.name === 'url')?.value };
  });

// The browser logs refused and missing pictures itself; those lines are the cases, not faults.
const NETWORK_LOG = /^Failed to load resource|blocked by CORS policy/;
const pageErrors = (errors) => errors.filter((e) => !NETWORK_LOG.test(e));

const yt = (id) => (file) => `https://i.ytimg.com/vi/${id}/${file}`;
const NO_IMAGE =
  "Aucune image de cette vidéo n'a pu être récupérée : elle est peut-être privée, supprimée ou réservée à certains pays.";

test('YouTube: the thumbnail and three frames are fetched best size first, sent, and the thumbnail is judged apart', async () => {
  const id = 'aBcDeFgHiJk';
  const img = yt(id);
  const link = `https://www.youtube.com/watch?v=${id}&list=PLx&t=42s`;
  const oembed = `https://www.youtube.com/oembed?format=json&url=${encodeURIComponent(`https://www.youtube.com/watch?v=${id}`)}`;
  const web = {
    [oembed]: answer.json({
      title: 'Chat qui danse #aivideo',
      author_name: 'Studio Test',
      author_url: 'https://www.youtube.com/@studiotest',
      type: 'video',
      height: 113,
      width: 200,
      version: '1.0',
      provider_name: 'YouTube',
      provider_url: 'https://www.youtube.com/',
      thumbnail_height: 360,
      thumbnail_width: 480,
      thumbnail_url: img('hqdefault.jpg'),
      html: '<iframe width="200" height="113" src="https://www.youtube.com/embed/x"></iframe>',
    }),
    [img('hqdefault.jpg')]: answer.jpeg(PICS.sony),
    [img('oardefault.jpg')]: answer.missing(),
    [img('maxresdefault.jpg')]: answer.jpeg(PICS.sony),
    [img('oar1.jpg')]: answer.missing(),
    [img('maxres1.jpg')]: answer.missing(),
    [img('hq1.jpg')]: answer.jpeg(PICS.olympus),
    [img('oar2.jpg')]: answer.jpeg(PICS.ricoh),
    [img('oar3.jpg')]: answer.missing(),
    [img('maxres3.jpg')]: answer.jpeg(PICS.flat),
  };
  env.svc.set({ score: (r) => (r.fields.find((f) => f.name === 'media')?.filename === 'image0.jpg' ? 0.9 : 0.2) });
  const from = env.svc.received.length;
  const { page, close, errors, outside } = await openWith(web);
  try {
    await analyseLink(page, link);
    assert.deepEqual(sent(from), [
      { name: 'image0.jpg', w: 640, h: 480 },
      { name: 'image1.jpg', w: 640, h: 480 },
      { name: 'image2.jpg', w: 896, h: 600 },
      { name: 'image3.jpg', w: 640, h: 480 },
    ]);
    const got = await panel(page);
    assert.equal(got.name, 'Chat qui danse #aivideo', 'the title names the item');
    assert.equal(got.size, 'YouTube');
    assert.deepEqual(got.evidence.slice().sort(), [
      'La miniature semble faite par IA (90 %), mais pas les images tirées de la vidéo : beaucoup de chaînes utilisent des miniatures créées par IA pour de vraies vidéos. Le verdict porte sur les images de la vidéo.',
      "Le titre ou l'auteur annonce une vidéo faite par IA (« #aivideo »). C'est une déclaration, pas une preuve.",
      "Service d'analyse en ligne : 20 % de probabilité IA sur les images tirées de la vidéo (la miniature est jugée à part).",
    ]);
    assert.deepEqual(got.notes, [YT_NOTE, 'Cette analyse a consommé 4 opérations sur ton quota.']);
    assert.deepEqual(got.limits, [
      "L'analyse porte sur 4 images fixes publiées par YouTube, pas sur la vidéo complète. Une miniature peut avoir été retouchée, et ces images sont recompressées : pour un verdict plus sûr, analyse le fichier vidéo d'origine.",
    ]);
    assert.deepEqual(got.details, [
      ['Lien', link],
      ['Site', 'YouTube'],
      ['Titre', 'Chat qui danse #aivideo'],
      ['Auteur', 'Studio Test'],
      ['Images examinées', "miniature, image extraite 1, image extraite 2, image extraite 3 (jusqu'à 896×600 pixels)"],
    ]);
    assert.equal(got.bars, 4);
    assert.equal(got.caption, YT_CAPTION);
    assert.ok(
      got.reverse.some((h) => h.includes(encodeURIComponent(img('maxresdefault.jpg')))),
      'reverse search of the winning address',
    );
    assert.match((await stagePicture(page)).src, /^blob:/, 'the stage shows the first published picture');
    const [entry] = JSON.parse(await page.evaluate(() => localStorage.getItem('history')));
    assert.deepEqual(
      { kind: entry.kind, link: entry.link, name: entry.name, api: entry.api },
      { kind: 'link', link, name: 'Chat qui danse #aivideo', api: true },
    );
    // Only the Part's addresses, each image's candidates in order until one gives a picture.
    assert.deepEqual(
      outside.filter((u) => u !== img('hqdefault.jpg')),
      [
        oembed,
        img('oardefault.jpg'),
        img('maxresdefault.jpg'),
        img('oar1.jpg'),
        img('maxres1.jpg'),
        img('hq1.jpg'),
        img('oar2.jpg'),
        img('oar3.jpg'),
        img('maxres3.jpg'),
      ],
    );
    assert.deepEqual(await axeViolations(page), []);
    await screenshot(page, 'link-youtube-1180');
    await page.setViewportSize({ width: 480, height: 880 });
    await screenshot(page, 'link-youtube-480');
    assert.deepEqual(pageErrors(errors), []);
  } finally {
    await close();
  }
});

// A 640 × 480 JPEG of the photo with black bars of 60 rows above and below, made by the browser.
async function letterboxed(page) {
  const b64 = await page.evaluate(async (src) => {
    const bytes = Uint8Array.from(atob(src), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    const c = new OffscreenCanvas(640, 480);
    const g = c.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(0, 0, 640, 480);
    g.drawImage(bmp, 0, 60, 640, 360);
    const out = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
    let s = '';
    for (const x of out) s += String.fromCharCode(x);
    return btoa(s);
  }, PICS.ricoh.toString('base64'));
  return Buffer.from(b64, 'base64');
}

test('YouTube: black bars cropped, a repeated frame not sent, a small one missing, an unreadable one sent by address', async () => {
  const id = 'Zyx-wvu_tsr';
  const img = yt(id);
  const link = `https://youtu.be/${id}?si=share`;
  const web = {
    [img('hqdefault.jpg')]: answer.jpeg(PICS.sony),
    [img('oar2.jpg')]: answer.jpeg(PICS.tiny),
    [img('maxres2.jpg')]: answer.jpeg(PICS.tiny),
    [img('hq2.jpg')]: answer.jpeg(PICS.tiny),
    [img('oar3.jpg')]: answer.jpeg(PICS.flat, { cors: false }),
    [img('maxres3.jpg')]: answer.missing(),
    [img('hq3.jpg')]: answer.jpeg(PICS.flat, { cors: false }),
  };
  // No metadata answer at all (the oEmbed request is refused): the analysis goes on without it.
  env.svc.set({ score: (r) => (r.fields.find((f) => f.name === 'media') ? 0.8 : 0.6) });
  const from = env.svc.received.length;
  const { page, close, outside } = await openWith(web);
  try {
    const bars = await letterboxed(page);
    web[img('oardefault.jpg')] = answer.jpeg(bars);
    web[img('oar1.jpg')] = answer.jpeg(bars);
    await analyseLink(page, link);
    assert.deepEqual(sent(from), [{ name: 'image0.jpg', w: 640, h: 360 }, { url: img('hq3.jpg') }]);
    const got = await panel(page);
    assert.equal(got.name, 'Vidéo YouTube');
    assert.deepEqual(got.evidence, ["Service d'analyse en ligne : 75 % de probabilité IA sur les images de la vidéo."]);
    assert.deepEqual(got.notes, [
      "Une image publiée était identique à une autre (souvent la miniature) : elle n'a été analysée qu'une fois.",
      "1 image n'existe pas pour cette vidéo.",
      YT_NOTE,
      'Cette analyse a consommé 2 opérations sur ton quota.',
    ]);
    assert.deepEqual(got.limits, [
      "L'analyse porte sur 2 images fixes publiées par YouTube, pas sur la vidéo complète. Une miniature peut avoir été retouchée, et ces images sont recompressées et de petite taille, et certaines n'ont pas pu être lues par l'appli (site qui le refuse, ou trop lent) : le service les a récupérées lui-même : pour un verdict plus sûr, analyse le fichier vidéo d'origine.",
    ]);
    assert.deepEqual(got.details, [
      ['Lien', link],
      ['Site', 'YouTube'],
      ['Images examinées', "miniature, image extraite 3 (jusqu'à 640×360 pixels)"],
    ]);
    assert.equal(got.bars, 2);
    const shown = await stagePicture(page);
    assert.deepEqual(
      [shown.src.slice(0, 5), shown.w, shown.h],
      ['blob:', 640, 360],
      'the preview is the cropped picture',
    );
    assert.ok(
      outside.includes(
        `https://www.youtube.com/oembed?format=json&url=${encodeURIComponent(`https://www.youtube.com/watch?v=${id}`)}`,
      ),
    );
  } finally {
    await close();
  }
});

// A YouTube link whose four published images are four different pictures, each at
// its first address; the service's answers are scripted per image.
async function fourImages(id, replies) {
  const img = yt(id);
  const web = {
    [img('hqdefault.jpg')]: answer.jpeg(PICS.sony),
    [img('oardefault.jpg')]: answer.jpeg(PICS.sony),
    [img('oar1.jpg')]: answer.jpeg(PICS.olympus),
    [img('oar2.jpg')]: answer.jpeg(PICS.ricoh),
    [img('oar3.jpg')]: answer.jpeg(PICS.flat),
  };
  const from = env.svc.received.length;
  env.svc.push(...replies);
  const opened = await openWith(web);
  await analyseLink(opened.page, `https://youtu.be/${id}`);
  return { ...opened, from };
}

test('YouTube: a fatal service error after the thumbnail scored is shown, ends the loop and stands beside the score', async () => {
  const { page, close, from } = await fourImages('FaTaL000001', [standin.ok(0.9), standin.fail('usage_limit')]);
  try {
    assert.equal(env.svc.received.length - from, 2, 'nothing sent after the quota error');
    assert.equal(env.svc.pending(), 0);
    assert.match(await errorText(page), /^Quota Sightengine atteint\./, 'the quota message is shown');
    const got = await panel(page);
    assert.deepEqual(got.evidence, [
      "Service d'analyse en ligne : 90 % de probabilité IA sur la miniature de la vidéo.",
    ]);
    assert.ok(got.notes.includes('1 images sur 4 ont pu être analysées en ligne.'), got.notes.join('\n'));
  } finally {
    await close();
  }
});

test('YouTube: a failed image after a score is counted, and one the service cannot read is said as refused', async () => {
  const { page, close, from } = await fourImages('PaRtIaL0001', [
    standin.ok(0.7),
    standin.fail('argument_error'),
    standin.fail('media_error'),
    standin.ok(0.65),
  ]);
  try {
    assert.equal(env.svc.received.length - from, 4);
    assert.equal(await errorText(page), null, 'no failure here ends the run');
    const got = await panel(page);
    assert.deepEqual(got.notes, [
      "Une image publiée a été refusée par le service d'analyse comme illisible.",
      '2 images sur 3 ont pu être analysées en ligne.',
      YT_NOTE,
      'Cette analyse a consommé 2 opérations sur ton quota.',
    ]);
    assert.equal(got.callout, null);
  } finally {
    await close();
  }
});

test('YouTube without keys: judged on the title alone, nothing fetched but the metadata and the preview', async () => {
  const id = 'AAAAAAAAAAA';
  const img = yt(id);
  const oembed = `https://www.youtube.com/oembed?format=json&url=${encodeURIComponent(`https://www.youtube.com/watch?v=${id}`)}`;
  const web = {
    [oembed]: answer.json({ title: 'Test de Sora 2', author_name: 'Labo', thumbnail_url: img('hqdefault.jpg') }),
    [img('hqdefault.jpg')]: answer.jpeg(PICS.sony),
  };
  const from = env.svc.received.length;
  const { page, close, errors, outside } = await openWith(web, { keys: false });
  try {
    await analyseLink(page, `https://www.youtube.com/shorts/${id}`);
    const got = await panel(page);
    assert.equal(env.svc.received.length, from, 'nothing sent to the service');
    assert.deepEqual(got.evidence, [
      'Le titre mentionne Sora, un outil de génération de vidéos : simple mention, cela ne prouve rien.',
    ]);
    assert.deepEqual(got.notes, [YT_NOTE]);
    assert.deepEqual(got.limits, []);
    assert.equal(got.bars, 0);
    assert.match(
      got.callout,
      /^Pour une vidéo en ligne, seul le service en ligne peut examiner les images : sans tes clés, l'appli n'a lu que le titre de la vidéo\./,
    );
    assert.deepEqual([...new Set(outside)].sort(), [img('hqdefault.jpg'), oembed]);
    assert.deepEqual(pageErrors(errors), []);
  } finally {
    await close();
  }
});

test('Vimeo whose metadata comes too late, then Dailymotion with its API answer and a redirected thumbnail', async () => {
  const vimeoLink = 'https://vimeo.com/channels/staffpicks/123456789';
  const vimeoMeta = `https://vimeo.com/api/oembed.json?width=1280&url=${encodeURIComponent(vimeoLink)}`;
  const dmMeta = 'https://api.dailymotion.com/video/x8abc12?fields=title,owner.screenname,thumbnail_720_url';
  const thumb = `${publicUrl(thumbs, 'thumbs')}/v/Abc/x720`;
  const web = {
    [vimeoMeta]: answer.json(
      { title: 'Trop tard', thumbnail_url: 'https://i.vimeocdn.com/video/1-d_1280' },
      { delay: 20000 },
    ),
    [dmMeta]: answer.json({
      title: '  Un voyage en train  ',
      'owner.screenname': 'Rail TV',
      thumbnail_720_url: thumb,
    }),
    'https://www.dailymotion.com/thumbnail/video/x8abc12': answer.jpeg(PICS.sony),
  };
  env.svc.set({ score: 0.3 });
  const from = env.svc.received.length;
  const { page, close, errors, outside } = await openWith(web);
  try {
    const t0 = Date.now();
    await analyseLink(page, vimeoLink);
    assert.ok(Date.now() - t0 < 20000, 'the metadata time-out (8 s) ended the wait');
    let got = await panel(page);
    assert.equal(got.name, 'Vidéo Vimeo');
    assert.deepEqual(got.notes, [
      "Vimeo n'a fourni aucune image de cette vidéo : seul son titre a pu être lu. Télécharge la vidéo et dépose-la dans « Un fichier » pour une vraie analyse.",
    ]);
    assert.equal(
      got.callout,
      `L'analyse en ligne n'a pas abouti : ${NO_IMAGE} Le verdict repose uniquement sur les indices locaux.`,
      'with keys, a link with nothing to send says so in the warning box',
    );
    assert.equal(env.svc.received.length, from);

    // Every object address the next analysis makes is released with its item.
    await page.evaluate(() => {
      const live = new Set();
      const [make, release] = [URL.createObjectURL, URL.revokeObjectURL];
      URL.createObjectURL = (o) => {
        const u = make(o);
        live.add(u);
        return u;
      };
      URL.revokeObjectURL = (u) => {
        live.delete(u);
        release(u);
      };
      window.__liveUrls = live;
    });
    await analyseLink(page, 'https://dai.ly/x8abc12');
    got = await panel(page);
    assert.deepEqual(sent(from), [{ name: 'image0.jpg', w: 896, h: 600 }]);
    assert.equal(got.name, 'Un voyage en train');
    assert.equal(got.size, 'Dailymotion');
    assert.deepEqual(got.evidence, [
      "Service d'analyse en ligne : 30 % de probabilité IA sur la miniature de la vidéo.",
    ]);
    assert.deepEqual(got.notes, ['Cette analyse a consommé 1 opération sur ton quota.']);
    assert.deepEqual(got.limits, [
      "L'analyse porte sur une seule image publiée par Dailymotion, pas sur la vidéo complète. Une miniature peut avoir été retouchée, et ces images sont recompressées : pour un verdict plus sûr, analyse le fichier vidéo d'origine.",
    ]);
    assert.deepEqual(got.details, [
      ['Lien', 'https://dai.ly/x8abc12'],
      ['Site', 'Dailymotion'],
      ['Titre', 'Un voyage en train'],
      ['Auteur', 'Rail TV'],
      ['Images examinées', "miniature (jusqu'à 896×600 pixels)"],
    ]);
    assert.equal(got.bars, 0, 'one score draws no chart');
    assert.ok(got.reverse.some((h) => h.includes(encodeURIComponent(thumb))));
    assert.ok(outside.includes(vimeoMeta) && outside.includes(dmMeta));
    assert.ok(
      outside.every((u) => u in web),
      `nothing else fetched: ${outside.filter((u) => !(u in web))}`,
    );
    await page.click('#clear');
    assert.deepEqual(
      await page.evaluate(() => [...window.__liveUrls]),
      [],
      'no address left after the list is emptied',
    );
    assert.deepEqual(pageErrors(errors), []);
  } finally {
    await close();
  }
});

test('a stop while a published image hangs puts the link back to waiting', async () => {
  const id = 'hangHANG123';
  const img = yt(id);
  const web = { [img('hqdefault.jpg')]: answer.jpeg(PICS.sony), [img('oardefault.jpg')]: answer.hang() };
  const { page, close } = await openWith(web);
  try {
    await page.click('#modeLink');
    await page.fill('#linkInput', `https://youtu.be/${id}`);
    await page.click('#linkGo');
    await page.waitForFunction(() =>
      /Récupération des images \(1\/4\)/.test(document.getElementById('status').textContent),
    );
    await page.click('#stop');
    await runEnded(page);
    assert.equal(
      await page.locator('#panel .note').textContent(),
      'Pas encore analysé. Clique sur « Analyser » pour obtenir le verdict.',
    );
    assert.equal(await page.locator('#go').textContent(), 'Analyser le lien');
  } finally {
    await close();
  }
});
