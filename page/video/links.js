// Video links: what an address points at (a video of a supported site, a file, a
// closed site, any other page), the still images each site publishes for a video,
// the site's public metadata, and what a title or author declares. Also
// `sourceHints`, which reads where a file came from out of its name and size.
// Pure apart from `fetchJson` and `linkMeta`, which only run when called: node
// tests import this module directly.
import { abortErr } from '../base/util.js';
import { WEIGHTS } from '../evidence/weights.js';
import { isLocalHost, isPublicAddress } from './local-address.js';

export const SITE_NAMES = Object.freeze({
  youtube: 'YouTube',
  vimeo: 'Vimeo',
  dailymotion: 'Dailymotion',
  direct: 'Lien direct',
  page: 'Page web',
});

// What the page says of an address of the user's own computer or network.
export const LOCAL_LINK =
  "Ce lien mène à ton ordinateur ou à ton réseau local : l'appli ne contacte que des sites publics. Copie l'adresse publique de la vidéo (elle commence par https://).";

// Sites that let no application fetch their videos; tried in this order.
export const CLOSED_SITES = Object.freeze([
  { domains: ['tiktok.com'], name: 'TikTok' },
  { domains: ['instagram.com'], name: 'Instagram' },
  { domains: ['facebook.com', 'fb.watch', 'fb.com'], name: 'Facebook' },
  { domains: ['x.com', 'twitter.com'], name: 'X (Twitter)' },
  { domains: ['threads.net', 'threads.com'], name: 'Threads' },
  { domains: ['snapchat.com'], name: 'Snapchat' },
  { domains: ['reddit.com', 'redd.it'], name: 'Reddit' },
  { domains: ['twitch.tv'], name: 'Twitch' },
  { domains: ['linkedin.com'], name: 'LinkedIn' },
]);

// The sites' hosts: where their videos live, where their pictures and metadata are served.
const YT_SHORT = 'youtu.be';
const YT_HOSTS = ['youtube.com', 'youtube-nocookie.com'];
const YT_IMAGES = 'https://i.ytimg.com';
const YT_OEMBED = 'https://www.youtube.com/oembed';
const YT_WATCH = 'https://www.youtube.com/watch';
const VIMEO_HOSTS = ['vimeo.com', 'player.vimeo.com'];
const VIMEO_OEMBED = 'https://vimeo.com/api/oembed.json';
const DM_HOST = 'dailymotion.com';
const DM_SHORT = 'dai.ly';
const DM_API = 'https://api.dailymotion.com';
const DM_THUMBS = 'https://www.dailymotion.com/thumbnail/video';

// Longer text is no address a person copied: browsers and servers refuse such
// lengths anyway, and parsing it would be wasted work.
export const MAX_LINK_CHARS = 8192;

const SCHEME_RE = /^[a-z][a-z0-9+.-]*:/i;
const LEADING_LABEL_RE = /^(www|m|music|mobile)\./;
const YT_SHORT_PATH_RE = /^\/([\w-]{11})/;
const YT_ID_RE = /^[\w-]{11}$/;
const YT_PATH_RE = /^\/(shorts|embed|live|v)\/([\w-]{11})/;
const VIMEO_PATH_RE = /\/(?:video\/)?(\d{5,})/;
const DM_PATH_RE = /\/video\/([a-z0-9]+)/i;
const DM_SHORT_PATH_RE = /^\/([a-z0-9]+)/i;
const DIRECT_VIDEO_RE = /\.(mp4|m4v|mov|webm|ogv|mkv)$/i;
const DIRECT_IMAGE_RE = /\.(jpe?g|png|webp)$/i;

const onDomain = (host, domain) => host === domain || host.endsWith('.' + domain);

// A link record, or null when the text is no usable web address. Addresses with a
// user name or password in them are refused too: the browser will not fetch them,
// and "https://youtube.com@elsewhere.example/" is a classic disguise. An address
// of this computer or the local network, in any spelling, is a "local" record:
// refused with LOCAL_LINK, never fetched.
export function parseLink(text) {
  const raw = String(text ?? '').trim();
  if (!raw || raw.length > MAX_LINK_CHARS || /\s/.test(raw)) return null;
  let u;
  try {
    u = new URL(SCHEME_RE.test(raw) ? raw : 'https://' + raw);
  } catch {
    return null;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
  if (u.username || u.password) return null;
  if (isLocalHost(u.hostname)) return { url: u.href, host: u.hostname.toLowerCase(), site: 'local' };
  const host = u.hostname.toLowerCase().replace(LEADING_LABEL_RE, '');
  if (!host.includes('.')) return null;
  const base = { url: u.href, host };
  const path = u.pathname;

  if (host === YT_SHORT) {
    const m = YT_SHORT_PATH_RE.exec(path);
    if (m) return { ...base, site: 'youtube', id: m[1] };
  } else if (YT_HOSTS.includes(host)) {
    const v = u.searchParams.get('v');
    if (v !== null && YT_ID_RE.test(v)) return { ...base, site: 'youtube', id: v };
    const m = YT_PATH_RE.exec(path);
    if (m) return { ...base, site: 'youtube', id: m[2], short: m[1] === 'shorts' };
    return { ...base, site: 'bad', name: 'YouTube' };
  } else if (VIMEO_HOSTS.includes(host)) {
    const m = VIMEO_PATH_RE.exec(path);
    return m ? { ...base, site: 'vimeo', id: m[1] } : { ...base, site: 'bad', name: 'Vimeo' };
  } else if (host === DM_HOST) {
    const m = DM_PATH_RE.exec(path);
    if (m) return { ...base, site: 'dailymotion', id: m[1] };
  } else if (host === DM_SHORT) {
    const m = DM_SHORT_PATH_RE.exec(path);
    if (m) return { ...base, site: 'dailymotion', id: m[1] };
  }

  const closed = CLOSED_SITES.find((row) => row.domains.some((d) => onDomain(host, d)));
  if (closed) return { ...base, site: 'closed', name: closed.name };
  if (DIRECT_VIDEO_RE.test(path)) return { ...base, site: 'direct', media: 'video' };
  if (DIRECT_IMAGE_RE.test(path)) return { ...base, site: 'direct', media: 'image' };
  return { ...base, site: 'page' };
}

const THUMB_LABEL = 'miniature';
const FRAME_LABELS = ['image extraite 1', 'image extraite 2', 'image extraite 3'];

// The still images a site publishes for the video, each with its candidate
// addresses, best first.
export function linkImages(link, meta) {
  const thumb = meta?.thumb || null;
  if (link?.site === 'youtube') {
    const dir = `${YT_IMAGES}/vi/${link.id}/`;
    const sizes = ['default', '1', '2', '3'];
    const labels = [THUMB_LABEL, ...FRAME_LABELS];
    return sizes.map((n, i) => ({
      srcs: [`${dir}oar${n}.jpg`, `${dir}maxres${n}.jpg`, `${dir}hq${n}.jpg`],
      label: labels[i],
    }));
  }
  if (link?.site === 'dailymotion') {
    return [{ srcs: [thumb || `${DM_THUMBS}/${link.id}`], label: THUMB_LABEL }];
  }
  return thumb ? [{ srcs: [thumb], label: THUMB_LABEL }] : [];
}

export function linkPreview(link) {
  if (link?.site === 'youtube') return `${YT_IMAGES}/vi/${link.id}/hqdefault.jpg`;
  if (link?.site === 'dailymotion') return `${DM_THUMBS}/${link.id}`;
  if (link?.site === 'direct' && link.media === 'image') return link.url;
  return null;
}

// The last non-empty segment of the address before any query or fragment.
export function lastSegment(url) {
  const clean = String(url ?? '').split(/[?#]/)[0];
  const seg = clean.split('/').filter(Boolean).pop() ?? '';
  try {
    return decodeURIComponent(seg);
  } catch {
    return seg; // not valid percent-encoding: shown as written
  }
}

export function linkLabel(link) {
  if (link.site === 'direct' || link.site === 'page') {
    const seg = lastSegment(link.url);
    return seg && seg !== link.host ? seg : link.host;
  }
  const name = SITE_NAMES[link.site] ?? link.name ?? link.host;
  return `${link.short ? 'Short' : 'Vidéo'} ${name}`;
}

// What a title or author says of itself; tried in this order.
export const AI_DECLARED = Object.freeze([
  /(?<![\p{L}'’])(ai|ia)[ -]?(generated|g[ée]n[ée]r[ée]e?s?)(?!\p{L})/iu,
  /g[ée]n[ée]r[ée]e?s? (par|avec) (l['’])?(ia|intelligence artificielle)/iu,
  /(made|created|generated) (with|by|using) (ai|artificial intelligence)/i,
  /#(ai|ia)(video|vid[ée]o|art|generated|film|animation|movie|short|shorts)?(?!\p{L})/iu,
  /(?<![\p{L}'’])ai (video|film|movie|short|animation|art)(?!\p{L})/iu,
  /vid[ée]o (ia|ai|g[ée]n[ée]r[ée]e)(?!\p{L})/iu,
  /\bdeepfake\b/i,
]);

// Video generators a title may name: key looked for as a whole word, shown name.
export const VIDEO_TOOLS = Object.freeze([
  ['sora', 'Sora'],
  ['veo', 'Veo'],
  ['kling', 'Kling'],
  ['runway', 'Runway'],
  ['pika', 'Pika'],
  ['luma', 'Luma'],
  ['hailuo', 'Hailuo'],
  ['minimax', 'MiniMax'],
  ['seedance', 'Seedance'],
  ['hunyuan', 'Hunyuan'],
  ['midjourney', 'Midjourney'],
  ['wan 2', 'Wan'],
  ['vidu', 'Vidu'],
]);

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const TOOL_RES = VIDEO_TOOLS.map(([key, name]) => [new RegExp(`(?<!\\p{L})${escapeRe(key)}(?!\\p{L})`, 'u'), name]);

export function linkTextSignals(title, author) {
  const parts = [title, author].filter((s) => typeof s === 'string' && s.trim());
  if (!parts.length) return [];
  const text = parts.join(' · ');
  for (const re of AI_DECLARED) {
    const m = re.exec(text);
    if (m) {
      return [
        {
          g: 'meta',
          w: WEIGHTS.linkDeclared,
          t: `Le titre ou l'auteur annonce une vidéo faite par IA (« ${m[0].trim()} »). C'est une déclaration, pas une preuve.`,
        },
      ];
    }
  }
  const low = text.toLowerCase();
  const hit = TOOL_RES.find(([re]) => re.test(low));
  if (!hit) return [];
  return [
    {
      g: 'meta',
      w: WEIGHTS.linkTool,
      t: `Le titre mentionne ${hit[1]}, un outil de génération de vidéos : simple mention, cela ne prouve rien.`,
    },
  ];
}

// Where a file came from, read from its name; first match wins.
export const SOURCE_RULES = Object.freeze([
  {
    re: /^(screenshot|screen shot|capture d.{1,2}[ée]cran|capture(\s*\(\d+\))?\.(png|jpe?g)$)/i,
    kind: 'screen',
    label: "capture d'écran",
  },
  {
    re: /^(screen[ _-]?recording|enregistrement de l.{1,2}[ée]cran|rpreplay|screenrecorder|screen-\d{8})/i,
    kind: 'screenrec',
    label: "enregistrement d'écran",
  },
  { re: /^((img|vid|aud|ptt)-\d{8}-wa\d{3,}|whatsapp (image|video))/i, kind: 'app', label: 'WhatsApp' },
  { re: /^(photo|video)_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}/i, kind: 'app', label: 'Telegram' },
  { re: /^(fb_img_\d{6,}|received_\d{6,})/i, kind: 'app', label: 'Facebook ou Messenger' },
  { re: /^snapchat-\d{5,}/i, kind: 'app', label: 'Snapchat' },
  { re: /^signal-\d{4}-\d{2}-\d{2}/i, kind: 'app', label: 'Signal' },
  { re: /^(ssstik|snaptik|musicaldown|savetik|tikmate|tiktok[ _-])/i, kind: 'dl', label: 'TikTok' },
]);

export const SCREEN_SIZES = Object.freeze([
  '1920x1080',
  '2560x1440',
  '3840x2160',
  '1366x768',
  '1536x864',
  '1440x900',
  '1600x900',
  '1680x1050',
  '1280x800',
  '2560x1600',
  '2880x1800',
  '3024x1964',
  '3456x2234',
  '2736x1824',
  '2256x1504',
  '1170x2532',
  '1179x2556',
  '1284x2778',
  '1290x2796',
  '1125x2436',
  '1242x2688',
  '828x1792',
  '750x1334',
  '1206x2622',
  '1320x2868',
  '1080x2400',
  '1080x2340',
  '1080x2412',
  '1080x2460',
  '1440x3200',
  '1440x3088',
  '720x1600',
]);
const SCREEN_SET = new Set(SCREEN_SIZES);

const SCREEN_WHAT = { screen: "une capture d'écran", screenrec: "un enregistrement d'écran" };

const HINTS = {
  screen: (row) => ({
    label: row.label,
    degraded: true,
    notes: [
      `D'après son nom, ce fichier est ${SCREEN_WHAT[row.kind]} : les données et la signature d'origine sont perdues, et l'écran ajoute ses propres défauts. Le résultat est moins fiable : si possible, analyse le fichier d'origine.`,
    ],
  }),
  app: (row) => ({
    label: `reçu par ${row.label}`,
    degraded: false,
    notes: [
      `D'après son nom, ce fichier est passé par ${row.label} : l'application efface les métadonnées et recompresse le fichier. L'absence de trace d'IA ne prouve donc rien.`,
    ],
  }),
  dl: () => ({
    label: 'téléchargé depuis TikTok',
    degraded: false,
    notes: [
      "D'après son nom, ce fichier a été téléchargé depuis TikTok : les métadonnées d'origine ont été retirées. Regarde aussi si TikTok affichait l'étiquette « Généré par IA » sous la vidéo.",
    ],
  }),
};
HINTS.screenrec = HINTS.screen;

const NO_HINT = () => ({ label: null, degraded: false, notes: [] });

export function sourceHints(fileName, { isVideo = false, png = false, cam = false, w, h } = {}) {
  const base = String(fileName ?? '')
    .split(/[/\\]/)
    .pop()
    .trim();
  const row = SOURCE_RULES.find((r) => r.re.test(base));
  if (row) return HINTS[row.kind](row);
  const known = Number.isInteger(w) && Number.isInteger(h) && w > 0 && h > 0;
  if (!isVideo && png && !cam && known && (SCREEN_SET.has(`${w}x${h}`) || SCREEN_SET.has(`${h}x${w}`))) {
    return {
      label: "peut-être une capture d'écran",
      degraded: false,
      notes: [
        `Image PNG aux dimensions d'un écran courant (${w}×${h}), sans données d'appareil photo : c'est peut-être une capture d'écran, qui efface les traces d'origine.`,
      ],
    };
  }
  return NO_HINT();
}

export const META_TIMEOUT_MS = 8000;

// GET of a JSON document without cookies or credentials; null for anything but a
// successful JSON answer within the time-out (the stop also gives null: the caller
// checks its signal).
export async function fetchJson(url, stop, timeoutMs = META_TIMEOUT_MS) {
  const ctl = new AbortController();
  const onStop = () => ctl.abort();
  if (stop?.aborted) ctl.abort();
  else stop?.addEventListener('abort', onStop, { once: true });
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  try {
    const res = await fetch(url, { credentials: 'omit', referrerPolicy: 'no-referrer', signal: ctl.signal });
    if (!res.ok) return null;
    return JSON.parse(await res.text());
  } catch {
    return null; // offline, refused across origins, timed out, stopped or not JSON: no metadata
  } finally {
    clearTimeout(timer);
    stop?.removeEventListener('abort', onStop);
  }
}

// Where each site answers for a video's title, author and thumbnail.
const META_URLS = {
  youtube: (link) => `${YT_OEMBED}?format=json&url=${encodeURIComponent(`${YT_WATCH}?v=${link.id}`)}`,
  vimeo: (link) => `${VIMEO_OEMBED}?width=1280&url=${encodeURIComponent(link.url)}`,
  dailymotion: (link) =>
    `${DM_API}/video/${encodeURIComponent(link.id)}?fields=title,owner.screenname,thumbnail_720_url`,
};

const usable = (v) => (typeof v === 'string' && v.trim() ? v.trim() : null);

// A thumbnail is shown and fetched: only a public web address will do (a site's
// answer must not point the page at the user's own network).
function webAddress(v) {
  const s = usable(v);
  return s && isPublicAddress(s) ? new URL(s).href : null;
}

export async function linkMeta(link, stop) {
  const urlOf = META_URLS[link?.site];
  if (!urlOf) return {};
  const json = await fetchJson(urlOf(link), stop);
  if (stop?.aborted) throw abortErr();
  if (!json || typeof json !== 'object' || Array.isArray(json)) return {};
  return {
    title: usable(json.title),
    author: usable(json.author_name) ?? usable(json['owner.screenname']),
    thumb: link.site === 'youtube' ? null : (webAddress(json.thumbnail_url) ?? webAddress(json.thumbnail_720_url)),
  };
}
