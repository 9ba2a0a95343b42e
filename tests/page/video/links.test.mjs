import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  parseLink,
  linkLabel,
  linkImages,
  linkPreview,
  linkTextSignals,
  sourceHints,
  fetchJson,
  linkMeta,
  SITE_NAMES,
  SCREEN_SIZES,
  MAX_LINK_CHARS,
  LOCAL_LINK,
} from '../../../page/video/links.js';
import { isLocalHost, isPublicAddress } from '../../../page/video/local-address.js';

const ID = 'dQw4w9WgXcQ';

// Addresses as people copy them from apps and address bars, and what they are.
// [text, site, id or name or media, label]
const ADDRESSES = [
  // YouTube
  [`https://www.youtube.com/watch?v=${ID}`, 'youtube', ID, 'Vidéo YouTube'],
  [`youtube.com/watch?v=${ID}&t=42s`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://www.youtube.com/watch?app=desktop&v=${ID}&list=PL123&index=2&pp=ygUF`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://www.youtube.com/watch?v=${ID}&v=AAAAAAAAAAA`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://m.youtube.com/watch?v=${ID}&feature=share`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://music.youtube.com/watch?v=${ID}&si=abc`, 'youtube', ID, 'Vidéo YouTube'],
  [`HTTPS://WWW.YOUTUBE.COM/watch?v=${ID}`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://youtu.be/${ID}?si=Xy1_z&t=90`, 'youtube', ID, 'Vidéo YouTube'],
  [`  https://youtu.be/${ID}\n`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://www.youtube.com/shorts/${ID}?feature=share`, 'youtube', ID, 'Short YouTube'],
  [`https://youtube.com/shorts/${ID}extra`, 'youtube', ID, 'Short YouTube'],
  [`https://www.youtube.com/embed/${ID}?start=10`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://www.youtube-nocookie.com/embed/${ID}`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://www.youtube.com/live/${ID}?si=1`, 'youtube', ID, 'Vidéo YouTube'],
  [`https://www.youtube.com/v/${ID}`, 'youtube', ID, 'Vidéo YouTube'],
  ['https://www.youtube.com/watch?v=dQw4w9WgXc', 'bad', 'YouTube'],
  ['https://www.youtube.com/playlist?list=PLrAXtmErZgOeiKm4sgNOknGvNjby9efdf', 'bad', 'YouTube'],
  ['https://www.youtube.com/@SomeChannel/videos', 'bad', 'YouTube'],
  ['https://www.youtube.com/', 'bad', 'YouTube'],
  ['https://youtu.be/', 'page', null, 'youtu.be'],
  [`https://www.m.youtube.com/watch?v=${ID}`, 'page', null, 'watch'], // one label only
  // Vimeo
  ['https://vimeo.com/123456789', 'vimeo', '123456789', 'Vidéo Vimeo'],
  ['https://vimeo.com/channels/staffpicks/987654321?share=copy', 'vimeo', '987654321', 'Vidéo Vimeo'],
  ['https://vimeo.com/123456789/a1b2c3d4e5', 'vimeo', '123456789', 'Vidéo Vimeo'],
  ['https://player.vimeo.com/video/12345?h=abc&autoplay=1', 'vimeo', '12345', 'Vidéo Vimeo'],
  ['https://vimeo.com/1234', 'bad', 'Vimeo'],
  ['https://vimeo.com/', 'bad', 'Vimeo'],
  // Dailymotion
  ['https://www.dailymotion.com/video/x8abc12?playlist=x6hynp', 'dailymotion', 'x8abc12', 'Vidéo Dailymotion'],
  ['https://dai.ly/x8abc12', 'dailymotion', 'x8abc12', 'Vidéo Dailymotion'],
  ['https://www.dailymotion.com/us', 'page', null, 'us'],
  // closed sites
  ['https://www.tiktok.com/@someone/video/7300000000000000000?lang=fr', 'closed', 'TikTok'],
  ['https://vm.tiktok.com/ZMabcdef/', 'closed', 'TikTok'],
  ['https://www.instagram.com/reel/Cabcdef/?igsh=xyz', 'closed', 'Instagram'],
  ['https://fb.watch/abcDEF/', 'closed', 'Facebook'],
  ['https://m.facebook.com/watch/?v=123', 'closed', 'Facebook'],
  ['https://x.com/someone/status/1700000000000000000', 'closed', 'X (Twitter)'],
  ['https://mobile.twitter.com/someone/status/1', 'closed', 'X (Twitter)'],
  ['https://www.threads.net/@someone/post/Cabc', 'closed', 'Threads'],
  ['https://www.threads.com/@someone/post/Cabc', 'closed', 'Threads'],
  ['https://www.snapchat.com/spotlight/abc', 'closed', 'Snapchat'],
  ['https://redd.it/abc123', 'closed', 'Reddit'],
  ['https://old.reddit.com/r/videos/comments/abc/', 'closed', 'Reddit'],
  ['https://clips.twitch.tv/SomeClip', 'closed', 'Twitch'],
  ['https://www.linkedin.com/posts/someone_activity-1', 'closed', 'LinkedIn'],
  ['https://nottiktok.com/video.mp4', 'direct', 'video', 'video.mp4'], // the name inside a longer label
  ['https://tiktok.com.example.org/a', 'page', null, 'a'],
  // files and pages
  ['https://cdn.example.org/media/Clip%20final.MP4?token=abc#t=3', 'direct', 'video', 'Clip final.MP4'],
  ['https://example.org/a/photo.jpeg', 'direct', 'image', 'photo.jpeg'],
  ['https://example.org/a.webm/', 'page', null, 'a.webm'],
  ['https://example.org/watch?file=clip.mp4', 'page', null, 'watch'],
  ['https://example.org/articles/ia/', 'page', null, 'ia'],
  ['https://www.example.org', 'page', null, 'www.example.org'],
  ['https://example.org:8443', 'page', null, 'example.org:8443'],
  ['http://Example.ORG/', 'page', null, 'example.org'],
  ['https://exämple.fr/vidéo.mp4', 'direct', 'video', 'vidéo.mp4'],
  ['https://example.org/bad%E0%A4%A.mp4', 'direct', 'video', 'bad%E0%A4%A.mp4'],
  ['http://93.184.215.14:8080/clip.mp4', 'direct', 'video', 'clip.mp4'],
  ['https://172.32.0.1/a', 'page', null, 'a'], // just past the private 172.16/12
  ['https://localhost.example.org/a', 'page', null, 'a'],
];

test('parseLink and linkLabel on addresses as people copy them', () => {
  for (const [text, site, what, label] of ADDRESSES) {
    const link = parseLink(text);
    assert.ok(link, text);
    assert.equal(link.site, site, text);
    if (['youtube', 'vimeo', 'dailymotion'].includes(site)) assert.equal(link.id, what, text);
    if (site === 'closed' || site === 'bad') assert.equal(link.name, what, text);
    if (site === 'direct') assert.equal(link.media, what, text);
    if (label) assert.equal(linkLabel(link), label, text);
  }
});

test('parseLink: the record normalises the address and the host', () => {
  assert.deepEqual(parseLink(`youtube.com/watch?v=${ID}`), {
    url: `https://youtube.com/watch?v=${ID}`,
    host: 'youtube.com',
    site: 'youtube',
    id: ID,
  });
  assert.deepEqual(parseLink('HTTPS://MUSIC.YouTube.com/shorts/' + ID), {
    url: `https://music.youtube.com/shorts/${ID}`,
    host: 'youtube.com',
    site: 'youtube',
    id: ID,
    short: true,
  });
  assert.equal(parseLink(`https://youtube.com/embed/${ID}`).short, false);
  assert.equal(parseLink('https://exämple.fr/').host, 'xn--exmple-cua.fr');
});

test('parseLink refuses what is no web address, and addresses that hide or smuggle something', () => {
  const refused = [
    '',
    '   ',
    null,
    undefined,
    'https://example.org/a b.mp4',
    'voir https://youtu.be/' + ID,
    'javascript:alert(1)',
    'JavaScript:fetch("//x.example")',
    'data:video/mp4;base64,AAAA',
    'data:text/html,<script>alert(1)</script>',
    'file:///C:/Users/moi/video.mp4',
    'file://server/share/clip.mp4',
    'ftp://example.org/clip.mp4',
    'mailto:moi@example.org',
    'blob:https://example.org/1234',
    'example.org:8080/clip.mp4', // a host and a port without scheme reads as a scheme of its own
    'localhost:3000',
    'https://intranet/clip.mp4',
    'https://user:pass@example.org/clip.mp4',
    'https://www.youtube.com@evil.example/watch?v=' + ID,
    'https://:secret@example.org/',
    'https://exa mple.org',
    'https://example.org/' + 'a'.repeat(100 * 1024),
  ];
  for (const text of refused) assert.equal(parseLink(text), null, String(text).slice(0, 80));
  const longest = 'https://example.org/' + 'a'.repeat(MAX_LINK_CHARS - 20);
  assert.equal(parseLink(longest)?.site, 'page', 'an address at the limit still counts');
});

// Every way of writing an address of this computer or the local network.
const INWARD = [
  'http://127.0.0.1:8080/admin.mp4',
  'http://localhost/clip.mp4',
  'localhost./clip.mp4',
  'https://api.localhost/x.mp4',
  'http://2130706433/x.mp4', // decimal
  'http://017700000001/x.mp4', // octal, whole
  'http://0177.0.0.1/x.mp4', // octal, dotted
  'http://0x7f000001/x.mp4', // hex, whole
  'http://0x7f.1/x.mp4', // hex, short
  'http://127.1/x.mp4', // short form
  'http://127.000.000.001/x.mp4',
  'http://127。0。0。1/x.mp4', // ideographic full stops
  'http://%31%32%37.0.0.1/x.mp4', // percent-encoded
  '127.0.0.1/x.mp4', // no scheme
  'http://0/x.mp4', // unspecified
  'http://0.0.0.0:8000/',
  'http://10.1.2.3/x.mp4',
  'http://172.16.0.1/x.mp4',
  'http://172.31.255.255/x.mp4',
  'http://192.168.1.1/cgi-bin/reboot.mp4',
  'http://3232235777/', // 192.168.1.1 in decimal
  'http://169.254.169.254/latest/meta-data/',
  'http://100.64.0.1/',
  'http://255.255.255.255/',
  'https://[::1]/clip.mp4',
  'http://[0:0:0:0:0:0:0:1]/',
  'http://[::]/',
  'http://[::ffff:127.0.0.1]/x.mp4', // IPv4-mapped
  'http://[::ffff:7f00:1]/x.mp4',
  'http://[::ffff:192.168.1.1]/',
  'http://[::127.0.0.1]/', // IPv4-compatible
  'http://[64:ff9b::a9fe:a9fe]/', // NAT64 of 169.254.169.254
  'http://[2002:c0a8:101::1]/', // 6to4 of 192.168.1.1
  'http://[fe80::1]/',
  'http://[fd12:3456::1]/',
  'http://[fc00::1]/',
  'http://printer.local/scan.jpg',
  'http://router.home.arpa/',
  'http://db.internal/x.mp4',
];

test('parseLink marks every spelling of a local address as "local", which the page refuses', () => {
  for (const text of INWARD) {
    const link = parseLink(text);
    assert.equal(link?.site, 'local', text);
    assert.ok(!isPublicAddress(link.url), text);
  }
  assert.match(LOCAL_LINK, /^Ce lien mène à ton ordinateur ou à ton réseau local/);
});

test('isLocalHost and isPublicAddress: the edges of each block, and what is not a web address', () => {
  const local = [
    '127.255.255.255',
    '10.255.255.255',
    '172.16.0.0',
    '192.168.255.255',
    '169.254.0.1',
    '0.1.2.3',
    '224.0.0.1',
    '[::1]',
    'localhost',
    'LOCALHOST.',
    '',
  ];
  const outside = [
    '126.255.255.255',
    '11.0.0.0',
    '172.15.255.255',
    '172.32.0.0',
    '192.167.255.255',
    '169.253.255.255',
    '100.128.0.0',
    '1.1.1.1',
    '[2001:db8::1]',
    '[::ffff:8.8.8.8]',
    '[2002:808:808::]',
    'example.org',
    'localhost.example.org',
    'local.example.org',
  ];
  for (const host of local) assert.equal(isLocalHost(host), true, host);
  for (const host of outside) assert.equal(isLocalHost(host), false, host);
  for (const bad of [
    'javascript:alert(1)',
    'ftp://example.org/a',
    'https://u:p@example.org/',
    'pas une adresse',
    null,
  ]) {
    assert.equal(isPublicAddress(bad), false, String(bad));
  }
  assert.equal(isPublicAddress('https://i.ytimg.com/vi/x/hq1.jpg'), true);
});

test('linkImages and linkPreview: each site publishes its images in the order that matters', () => {
  const yt = parseLink(`https://youtu.be/${ID}`);
  const images = linkImages(yt, null);
  assert.deepEqual(
    images.map((i) => i.label),
    ['miniature', 'image extraite 1', 'image extraite 2', 'image extraite 3'],
  );
  assert.deepEqual(images[0].srcs, [
    `https://i.ytimg.com/vi/${ID}/oardefault.jpg`,
    `https://i.ytimg.com/vi/${ID}/maxresdefault.jpg`,
    `https://i.ytimg.com/vi/${ID}/hqdefault.jpg`,
  ]);
  assert.deepEqual(images[3].srcs, [
    `https://i.ytimg.com/vi/${ID}/oar3.jpg`,
    `https://i.ytimg.com/vi/${ID}/maxres3.jpg`,
    `https://i.ytimg.com/vi/${ID}/hq3.jpg`,
  ]);
  assert.deepEqual(
    linkImages(yt, { thumb: 'https://elsewhere.example/t.jpg' }),
    images,
    'YouTube ignores any thumbnail',
  );
  assert.equal(linkPreview(yt), `https://i.ytimg.com/vi/${ID}/hqdefault.jpg`);

  const dm = parseLink('https://dai.ly/x8abc12');
  assert.deepEqual(linkImages(dm, {}), [
    { srcs: ['https://www.dailymotion.com/thumbnail/video/x8abc12'], label: 'miniature' },
  ]);
  assert.deepEqual(linkImages(dm, { thumb: 'https://s1.dmcdn.net/v/x720' }), [
    { srcs: ['https://s1.dmcdn.net/v/x720'], label: 'miniature' },
  ]);
  assert.equal(linkPreview(dm), 'https://www.dailymotion.com/thumbnail/video/x8abc12');

  const vimeo = parseLink('https://vimeo.com/123456789');
  assert.deepEqual(linkImages(vimeo, {}), []);
  assert.deepEqual(linkImages(vimeo, { thumb: 'https://i.vimeocdn.com/video/1_1280.jpg' }), [
    { srcs: ['https://i.vimeocdn.com/video/1_1280.jpg'], label: 'miniature' },
  ]);
  assert.equal(linkPreview(vimeo), null);

  const img = parseLink('https://example.org/a/photo.png?x=1');
  assert.equal(linkPreview(img), 'https://example.org/a/photo.png?x=1');
  assert.equal(linkPreview(parseLink('https://example.org/clip.mp4')), null);
  assert.equal(linkPreview(parseLink('https://example.org/')), null);
  assert.deepEqual(SITE_NAMES, {
    youtube: 'YouTube',
    vimeo: 'Vimeo',
    dailymotion: 'Dailymotion',
    direct: 'Lien direct',
    page: 'Page web',
  });
});

test('linkTextSignals: a declaration weighs 1.2, a mention of a video generator 0.4, nothing else counts', () => {
  const declared = (m) =>
    `Le titre ou l'auteur annonce une vidéo faite par IA (« ${m} »). C'est une déclaration, pas une preuve.`;
  const mention = (n) =>
    `Le titre mentionne ${n}, un outil de génération de vidéos : simple mention, cela ne prouve rien.`;
  const cases = [
    [['Mon film #aivideo', null], 1.2, declared('#aivideo')],
    [['Chat qui danse (AI generated)', null], 1.2, declared('AI generated')],
    [['Vidéo générée par l’IA : un chat', null], 1.2, declared('générée par l’IA')],
    [['Un chat', 'Studio IA-générée'], 1.2, declared('IA-générée')],
    [['Made with AI: cats', null], 1.2, declared('Made with AI')],
    [['Best AI video ever', null], 1.2, declared('AI video')],
    [['Une vidéo IA de chats', null], 1.2, declared('vidéo IA')],
    [['Deepfake de Tom', null], 1.2, declared('Deepfake')],
    [['Test de Sora 2', null], 0.4, mention('Sora')],
    [['Clip fait avec Google Veo 3 et Kling', null], 0.4, mention('Veo')],
    [['Wan 2.1 test', null], 0.4, mention('Wan')],
    [[null, 'Runway Studios'], 0.4, mention('Runway')],
    [['Soraya danse', null], null],
    [['Fair generated report', null], null], // "ai" inside a word
    [['Paris by night', 'Said'], null],
    [['   ', null], null],
    [[null, null], null],
  ];
  for (const [[title, author], w, t] of cases) {
    const got = linkTextSignals(title, author);
    if (w === null) {
      assert.deepEqual(got, [], String(title));
      continue;
    }
    assert.deepEqual(got, [{ g: 'meta', w, t }], String(title));
  }
});

test('sourceHints: screenshots, screen recordings, messaging apps and downloaders by name; PNG at a screen size', () => {
  const screenNote = (what) =>
    `D'après son nom, ce fichier est ${what} : les données et la signature d'origine sont perdues, et l'écran ajoute ses propres défauts. Le résultat est moins fiable : si possible, analyse le fichier d'origine.`;
  const appNote = (app) =>
    `D'après son nom, ce fichier est passé par ${app} : l'application efface les métadonnées et recompresse le fichier. L'absence de trace d'IA ne prouve donc rien.`;
  const cases = [
    ['Screenshot 2024-05-01.png', "capture d'écran", true, screenNote("une capture d'écran")],
    ['C:\\Users\\moi\\Images\\Capture d’écran 2024-01-01 101010.png', "capture d'écran", true],
    ['capture (3).JPG', "capture d'écran", true],
    ['capture du chat.jpg', null, false],
    [
      'Screen Recording 2024-02-02 at 10.00.00.mov',
      "enregistrement d'écran",
      true,
      screenNote("un enregistrement d'écran"),
    ],
    ['RPReplay_Final1700000000.MP4', "enregistrement d'écran", true],
    ['IMG-20240101-WA0001.jpg', 'reçu par WhatsApp', false, appNote('WhatsApp')],
    ['dossier/WhatsApp Video 2024-01-01 at 10.00.00.mp4', 'reçu par WhatsApp', false],
    ['photo_2024-03-04_10-11-12.jpg', 'reçu par Telegram', false, appNote('Telegram')],
    ['FB_IMG_1700000000000.jpg', 'reçu par Facebook ou Messenger', false],
    ['Snapchat-123456789.mp4', 'reçu par Snapchat', false],
    ['signal-2024-01-01-101010.jpeg', 'reçu par Signal', false],
    [
      'ssstik.io_1700000000.mp4',
      'téléchargé depuis TikTok',
      false,
      "D'après son nom, ce fichier a été téléchargé depuis TikTok : les métadonnées d'origine ont été retirées. Regarde aussi si TikTok affichait l'étiquette « Généré par IA » sous la vidéo.",
    ],
    ['  /tmp/TikTok_video.mp4  ', 'téléchargé depuis TikTok', false],
    ['vacances.jpg', null, false],
  ];
  for (const [name, label, degraded, note] of cases) {
    const got = sourceHints(name, { isVideo: /\.(mp4|mov)\s*$/i.test(name) });
    assert.equal(got.label, label, name);
    assert.equal(got.degraded, degraded, name);
    assert.equal(got.notes.length, label ? 1 : 0, name);
    if (note) assert.equal(got.notes[0], note, name);
  }

  const png = { isVideo: false, png: true, cam: false };
  assert.deepEqual(sourceHints('dessin.png', { ...png, w: 1170, h: 2532 }), {
    label: "peut-être une capture d'écran",
    degraded: false,
    notes: [
      "Image PNG aux dimensions d'un écran courant (1170×2532), sans données d'appareil photo : c'est peut-être une capture d'écran, qui efface les traces d'origine.",
    ],
  });
  assert.equal(sourceHints('x.png', { ...png, w: 2532, h: 1170 }).label, "peut-être une capture d'écran", 'turned');
  const empty = { label: null, degraded: false, notes: [] };
  assert.deepEqual(sourceHints('dessin.png', { ...png, cam: true, w: 1170, h: 2532 }), empty, 'camera data');
  assert.deepEqual(sourceHints('dessin.jpg', { ...png, png: false, w: 1920, h: 1080 }), empty, 'not a PNG');
  assert.deepEqual(sourceHints('clip.png', { ...png, isVideo: true, w: 1920, h: 1080 }), empty, 'a video');
  assert.deepEqual(sourceHints('dessin.png', { ...png, w: 1921, h: 1080 }), empty);
  assert.deepEqual(sourceHints('dessin.png', png), empty, 'size unknown');
  assert.deepEqual(sourceHints(undefined), empty);
  assert.equal(SCREEN_SIZES.length, 32);
  for (const size of SCREEN_SIZES) {
    const [w, h] = size.split('x').map(Number);
    assert.equal(sourceHints('a.png', { ...png, w, h }).label, "peut-être une capture d'écran", size);
  }
});

// A local server answering by path: /ok JSON, /missing 404, /text not JSON, /slow late, /array JSON list.
async function jsonServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, cookie: req.headers.cookie, auth: req.headers.authorization });
    const routes = {
      '/ok': () => res.writeHead(200, { 'content-type': 'application/json' }).end('{"title":"T"}'),
      '/missing': () => res.writeHead(404).end('{"error":"not found"}'),
      '/text': () => res.writeHead(200, { 'content-type': 'text/html' }).end('<html>'),
      '/slow': () => setTimeout(() => res.writeHead(200).end('{"late":true}'), 600),
      '/slowbody': () => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.write('{"title":');
        setTimeout(() => res.end('"late"}'), 600);
      },
    };
    (routes[req.url] ?? routes['/missing'])();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, seen, close: () => new Promise((r) => server.close(r)) };
}

test('fetchJson: the parsed answer, else null for errors, non-JSON, a late answer or a stop', async () => {
  const srv = await jsonServer();
  try {
    assert.deepEqual(await fetchJson(`${srv.base}/ok`), { title: 'T' });
    assert.equal(await fetchJson(`${srv.base}/missing`), null);
    assert.equal(await fetchJson(`${srv.base}/text`), null);
    let t0 = Date.now();
    assert.equal(await fetchJson(`${srv.base}/slow`, null, 150), null);
    assert.ok(Date.now() - t0 < 500, 'the time-out ends the wait');
    t0 = Date.now();
    assert.equal(await fetchJson(`${srv.base}/slowbody`, null, 150), null, 'the time-out covers the body');
    assert.ok(Date.now() - t0 < 500);
    const stop = new AbortController();
    setTimeout(() => stop.abort(), 50);
    t0 = Date.now();
    assert.equal(await fetchJson(`${srv.base}/slow`, stop.signal), null);
    assert.ok(Date.now() - t0 < 500, 'a stop ends the wait');
    assert.equal(await fetchJson(`${srv.base}/ok`, stop.signal), null, 'already stopped');
    assert.equal(await fetchJson('http://127.0.0.1:1/'), null, 'nobody listening');
    assert.ok(srv.seen.every((r) => !r.cookie && !r.auth));
  } finally {
    await srv.close();
  }
});

test("linkMeta keeps no thumbnail that a site's answer points at the user's own network", async () => {
  const real = globalThis.fetch;
  const answers = [
    ['http://192.168.1.1/t.jpg', 'http://[::ffff:a9fe:a9fe]/t.jpg', null],
    ['http://2130706433/t.jpg', 'https://i.vimeocdn.com/video/1_720', 'https://i.vimeocdn.com/video/1_720'],
  ];
  try {
    for (const [thumbnail_url, thumbnail_720_url, kept] of answers) {
      globalThis.fetch = async () => new Response(JSON.stringify({ title: 'T', thumbnail_url, thumbnail_720_url }));
      const meta = await linkMeta(parseLink('https://vimeo.com/123456'), null);
      assert.equal(meta.thumb, kept, thumbnail_url);
    }
  } finally {
    globalThis.fetch = real;
  }
});
