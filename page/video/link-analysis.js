// The analysis of a video link. A direct file or any other page is downloaded
// (streamed, capped) and analysed like a dropped file; a YouTube, Vimeo or
// Dailymotion video is judged from its title and the still images its site
// publishes: each fetched, its black bars cropped, repeats dropped by their 8 × 8
// look, the rest sent to the detection service and aggregated like video frames.
// Also the two ways in: `addLink` (the link form, a dropped link) and
// `linkFromPaste`.
//
// The app's services (the list's redraw, the run, the service client, the file
// analysis, the video thumbnail) come in as a context object: this module sits
// below the app layer.
import { MAX_ITEMS, MAX_DOWNLOAD, pctOf, abortErr, isAbort } from '../base/util.js';
import { fmtSize, kindOf } from '../base/format.js';
import { objectUrl, safeBlob, listedType, isActiveType } from '../base/types.js';
import { showError, clearError, $ } from '../base/dom.js';
import { items, busy, setSel, setFollow, nextId } from '../base/state.js';
import { aggregateFrames, mergeGenerators, mixedFrames, topGenerator } from './frames.js';
import { fuse, verdictOf } from '../verdict/fusion.js';
import {
  parseLink,
  linkPreview,
  linkLabel,
  linkMeta,
  linkImages,
  linkTextSignals,
  contentBox,
  sameLook,
  lastSegment,
  SITE_NAMES,
  LOCAL_LINK,
} from './links.js';
import { isPublicAddress } from './local-address.js';

// ---- adding a link

const NOT_A_LINK = "Ce n'est pas un lien valide. Copie l'adresse complète de la vidéo (elle commence par https://).";
const TIKTOK =
  "TikTok ne laisse pas les applications récupérer ses vidéos ni leurs images. Dans TikTok, touche « Partager », puis « Enregistrer la vidéo », et dépose le fichier dans « Un fichier ». Regarde aussi si TikTok affiche l'étiquette « Généré par IA » sous la vidéo.";
const closedText = (name) =>
  `${name} ne laisse pas les applications récupérer ses vidéos. Enregistre la vidéo, puis dépose le fichier dans « Un fichier ».`;
const badText = (name) =>
  `Ce lien ${name} ne mène pas à une vidéo précise. Ouvre la vidéo, puis copie l'adresse affichée (ou utilise « Partager », puis « Copier le lien »).`;
const LIST_FULL = `La liste est limitée à ${MAX_ITEMS} éléments. Vide-la avant d'ajouter un lien.`;

// Why a parsed link cannot be queued, or null when it can.
function refusal(link) {
  if (!link) return NOT_A_LINK;
  if (link.site === 'local') return LOCAL_LINK;
  if (link.site === 'closed') return link.name === 'TikTok' ? TIKTOK : closedText(link.name);
  if (link.site === 'bad') return badText(link.name);
  if (items.length >= MAX_ITEMS) return LIST_FULL;
  return null;
}

// ctx: { renderAll, run } of the app.
export function addLink(text, ctx) {
  if (busy) return;
  clearError();
  const link = parseLink(text);
  const why = refusal(link);
  if (why) {
    showError(why);
    return;
  }
  const preview = linkPreview(link);
  items.push({
    id: nextId(),
    kind: 'link',
    link,
    file: null,
    url: preview,
    thumb: preview,
    view: preview ? 'image' : null,
    name: linkLabel(link),
    size: 0,
    status: 'pending',
    result: null,
    error: null,
  });
  setSel(items.length - 1);
  setFollow(true);
  const input = $('linkInput');
  if (input) input.value = '';
  ctx.renderAll();
  ctx.run();
}

const WHOLE_ADDRESS_RE = /^\s*https?:\/\/\S+\s*$/i;
const FIELD_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

// ctx: { setMode, renderAll, run } of the app. True when the paste was taken as a link.
export function linkFromPaste(e, ctx) {
  const text = e?.clipboardData?.getData('text/plain') ?? '';
  if (!text) return false;
  const target = e.target;
  if (target && (FIELD_TAGS.has(target.tagName) || target.isContentEditable)) return false;
  if (!WHOLE_ADDRESS_RE.test(text) || !parseLink(text)) return false;
  e.preventDefault();
  ctx.setMode('link');
  addLink(text, ctx);
  return true;
}

// ---- downloading a file

const DL_BLOCKED =
  "Ce site ne laisse pas l'appli télécharger la vidéo (protection des navigateurs). Télécharge-la toi-même, puis dépose-la dans « Un fichier ».";
const dlRefused = (status) =>
  `Le site a refusé le téléchargement (erreur ${status}). Vérifie que le lien s'ouvre sans connexion.`;
const DL_PAGE =
  "Ce lien mène à une page web, pas directement à une vidéo, et ce site n'est pas pris en charge. Télécharge la vidéo, puis dépose-la dans « Un fichier ».";
const dlTooBig = (size) =>
  `Cette vidéo est trop lourde pour être téléchargée par l'appli (${size}). Télécharge-la, puis dépose-la dans « Un fichier ».`;
const DL_OVER = `Cette vidéo dépasse ${fmtSize(MAX_DOWNLOAD)} : télécharge-la, puis dépose-la dans « Un fichier ».`;
// The connection broke after the answer began: no rule of the sites, just the network.
const DL_CUT =
  "Le téléchargement s'est interrompu avant la fin (connexion coupée). Réessaie, ou télécharge la vidéo toi-même, puis dépose-la dans « Un fichier ».";

// Size of the pieces a download is gathered in (see readPieces).
const PIECE_BYTES = 16 * 1048576;

const mediaTypeOf = (res) => (res.headers.get('content-type') || '').split(';')[0].trim().toLowerCase();
const isPageType = (type) => type.startsWith('text/') || type.includes('html') || type.includes('json');

// Ends a body nobody will read; a stream already broken has nothing to cancel.
function drop(body) {
  body?.cancel().catch(() => {});
}

// The body as blobs of PIECE_BYTES: the bytes are read into one reused buffer and
// copied into a blob each time it fills, so the page holds one piece in script
// memory and the browser keeps the rest on its side (on disk past its memory
// budget). count(bytes) is told of every chunk and throws to end the download; the
// network stream is then cancelled.
async function readPieces(body, count) {
  const parts = [];
  let buf = new ArrayBuffer(PIECE_BYTES);
  let filled = 0;
  const flush = () => {
    if (filled) parts.push(new Blob([new Uint8Array(buf, 0, filled)]));
    filled = 0;
  };
  let byob = null;
  try {
    byob = body.getReader({ mode: 'byob' });
  } catch {
    // not a byte stream in this browser: chunks come as they are and are copied in
  }
  const reader = byob ?? body.getReader();
  try {
    for (;;) {
      let step;
      if (byob) {
        step = await byob.read(new Uint8Array(buf, filled));
        if (step.value) {
          buf = step.value.buffer; // the buffer comes back, moved, in the view
          filled += step.value.byteLength;
        }
      } else {
        step = await reader.read();
        for (let at = 0; step.value && at < step.value.byteLength;) {
          const n = Math.min(buf.byteLength - filled, step.value.byteLength - at);
          new Uint8Array(buf, filled, n).set(step.value.subarray(at, at + n));
          filled += n;
          at += n;
          if (filled === buf.byteLength) flush();
        }
      }
      if (step.value) count(step.value.byteLength);
      if (filled === buf.byteLength) flush();
      if (step.done) break;
    }
    flush();
    return parts;
  } catch (e) {
    reader.cancel().catch(() => {}); // the body is refused either way
    throw e;
  }
}

// Redirects are followed by the browser, which hides a cross-origin redirect's
// target from the page; the address the answer finally came from is checked
// instead, and an answer from the user's own network is dropped unread.
const landedInside = (res) => !!res.url && !isPublicAddress(res.url);

export async function downloadMedia(link, stop, progress) {
  if (!isPublicAddress(link.url)) throw new Error(LOCAL_LINK);
  let res;
  try {
    res = await fetch(link.url, { credentials: 'omit', referrerPolicy: 'no-referrer', signal: stop });
  } catch (e) {
    if (stop?.aborted || isAbort(e)) throw abortErr();
    throw new Error(DL_BLOCKED, { cause: e });
  }
  if (landedInside(res)) {
    drop(res.body);
    throw new Error(LOCAL_LINK);
  }
  if (!res.ok) {
    drop(res.body);
    throw new Error(dlRefused(res.status));
  }
  const type = mediaTypeOf(res);
  if (isPageType(type)) {
    drop(res.body);
    throw new Error(DL_PAGE);
  }
  // An SVG or other markup named like a picture is no picture the page reads.
  if (isActiveType(type)) {
    drop(res.body);
    throw new Error(NO_KIND);
  }
  const declared = Number(res.headers.get('content-length')) || 0;
  if (declared > MAX_DOWNLOAD) {
    drop(res.body);
    throw new Error(dlTooBig(fmtSize(declared)));
  }

  let total = 0;
  let shown = '';
  const count = (n) => {
    total += n;
    if (total > MAX_DOWNLOAD) throw new Error(DL_OVER);
    // Reported when the text changes, not for each of thousands of chunks.
    const x = declared > 0 ? Math.min(1, total / declared) : 0;
    const text =
      declared > 0 ? `Téléchargement de la vidéo (${pctOf(x)} %)…` : `Téléchargement de la vidéo (${fmtSize(total)})…`;
    if (text !== shown) progress(text, x);
    shown = text;
  };
  let parts;
  try {
    parts = await readPieces(res.body, count);
  } catch (e) {
    if (stop?.aborted || isAbort(e)) throw abortErr();
    if (total > MAX_DOWNLOAD) throw e;
    throw new Error(DL_CUT, { cause: e });
  }
  const name = lastSegment(link.url) || 'video';
  // Only a type the page analyses is kept (see types.js); otherwise the name decides.
  return new File(parts, name, { type: listedType(type) });
}

// ---- published images

const MIN_W = 200; // smaller pictures are placeholders, not published images
const MIN_H = 150;
// A picture that has not come in this time counts as blocked: it is then sent to
// the service by its address, as for one the browser may not read.
const IMAGE_TIMEOUT_MS = 20000;

// One GET under its own control: the caller's stop or the time-out ends it.
async function fetchBlob(src, stop) {
  const ctl = new AbortController();
  const onStop = () => ctl.abort();
  stop?.addEventListener('abort', onStop, { once: true });
  const timer = setTimeout(() => ctl.abort(), IMAGE_TIMEOUT_MS);
  try {
    if (!isPublicAddress(src)) return { status: 'missing' };
    const res = await fetch(src, { credentials: 'omit', referrerPolicy: 'no-referrer', signal: ctl.signal });
    if (!res.ok || landedInside(res)) {
      drop(res.body);
      return { status: 'missing' };
    }
    // The site's declared type is not kept: the bytes get a type of the page's list.
    return { status: 'ok', blob: safeBlob(await res.blob(), '') };
  } catch (e) {
    if (stop?.aborted) throw abortErr();
    return { status: 'blocked', error: e };
  } finally {
    clearTimeout(timer);
    stop?.removeEventListener('abort', onStop);
  }
}

// The first candidate that gives a usable picture: { blob, bmp, src }; else
// { missing: true }, or {} when a candidate was blocked on the way.
export async function fetchImage(srcs, stop) {
  let blocked = false;
  for (const src of srcs || []) {
    if (stop?.aborted) throw abortErr();
    const got = await fetchBlob(src, stop);
    if (got.status === 'blocked') blocked = true;
    if (got.status !== 'ok') continue;
    let bmp;
    try {
      bmp = await createImageBitmap(got.blob);
    } catch {
      continue; // not a picture (an error page with a success status): next candidate
    }
    if (bmp.width >= MIN_W && bmp.height >= MIN_H) return { blob: got.blob, bmp, src };
    bmp.close();
  }
  return blocked ? {} : { missing: true };
}

const ANALYSIS_W = 160;
const LOOK_SIDE = 8;
const CROP_QUALITY = 0.95;

function canvasOf(w, h) {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(w, h);
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

// Gray values (0.299 R + 0.587 G + 0.114 B) of a region of the picture drawn at w × h.
function grayOf(bmp, [sx, sy, sw, sh], w, h) {
  const c = canvasOf(w, h);
  const g = c.getContext('2d', { willReadFrequently: true });
  g.imageSmoothingQuality = 'high'; // an average of the region, not a few sampled pixels
  g.drawImage(bmp, sx, sy, sw, sh, 0, 0, w, h);
  const px = g.getImageData(0, 0, w, h).data;
  const out = new Float32Array(w * h);
  for (let i = 0; i < out.length; i++) out[i] = 0.299 * px[4 * i] + 0.587 * px[4 * i + 1] + 0.114 * px[4 * i + 2];
  c.width = c.height = 0;
  return out;
}

async function encodeJpeg(c) {
  if (c.convertToBlob) return c.convertToBlob({ type: 'image/jpeg', quality: CROP_QUALITY });
  return new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', CROP_QUALITY));
}

// The picture without black bars, its look and its size; the bitmap is released.
export async function prepareImage(bmp, blob) {
  try {
    const W = bmp.width;
    const H = bmp.height;
    const n = Math.min(ANALYSIS_W, W);
    const m = Math.max(1, Math.round((H * n) / W));
    const box = contentBox(grayOf(bmp, [0, 0, W, H], n, m), n, m);
    const rect = [Math.round(box.x * W), Math.round(box.y * H), Math.round(box.w * W), Math.round(box.h * H)];
    const look = Array.from(grayOf(bmp, rect, LOOK_SIDE, LOOK_SIDE));
    if (box.x === 0 && box.y === 0 && box.w === 1 && box.h === 1) return { blob, look, w: W, h: H };
    const [x, y, w, h] = rect;
    const c = canvasOf(w, h);
    let crop = null;
    try {
      c.getContext('2d').drawImage(bmp, x, y, w, h, 0, 0, w, h);
      crop = await encodeJpeg(c);
    } catch (e) {
      console.warn('prepareImage', e); // the uncropped picture is still worth sending
    } finally {
      c.width = c.height = 0;
    }
    return { blob: crop || blob, look, w, h };
  } finally {
    bmp.close();
  }
}

// ---- the analysis of a link

const BY_SITE = new Set(['youtube', 'vimeo', 'dailymotion']);

// ctx: { callApi, analyzeItem, makeThumb, redraw(rebuildStage) } of the app.
export async function analyzeLink(item, opts, stop, progress, ctx) {
  if (BY_SITE.has(item.link?.site)) return analyzeSite(item, opts, stop, progress, ctx);
  return analyzeDownload(item, opts, stop, progress, ctx);
}

const NO_KIND = 'Ce lien ne mène ni à une image ni à une vidéo lisible.';
const downloadedNote = (size) => `Fichier téléchargé depuis le lien (${size}), puis analysé comme un fichier déposé.`;

const release = (url) => {
  if (typeof url === 'string' && url.startsWith('blob:')) URL.revokeObjectURL(url);
};

// The item shows a new picture; object addresses it no longer uses are released.
function showOnItem(item, url, view, thumb = url) {
  const old = [item.url, item.thumb];
  item.url = url;
  item.thumb = thumb;
  item.view = view;
  for (const u of new Set(old)) if (u !== url && u !== thumb) release(u);
}

async function analyzeDownload(item, opts, stop, progress, ctx) {
  const link = item.link;
  progress('Téléchargement de la vidéo…', 0.02);
  const file = await downloadMedia(link, stop, (t, x) => progress(t, 0.02 + 0.28 * x));
  const kind = kindOf(file);
  if (!kind) throw new Error(NO_KIND);
  item.size = file.size;
  const url = objectUrl(file);
  showOnItem(item, url, kind, kind === 'image' ? url : null);
  if (kind === 'video') ctx.makeThumb(item, file);
  ctx.redraw(true);
  // Analysed as a dropped file; what the analysis shows (the first usable frame) goes on the link's item.
  const dropped = { kind, file, queued: item };
  const result = await ctx.analyzeItem(dropped, opts, stop, (t, x) => progress(t, 0.3 + 0.7 * x));
  result.notes = [downloadedNote(fmtSize(file.size)), ...(result.notes || [])];
  result.details = [{ k: 'Lien', v: link.url }, ...(result.details || [])];
  if (kind === 'image') result.publicImage = link.url;
  return result;
}

const STRONG = 0.6;
const WEAK = 0.4;
const THUMB_AI = 0.7; // a thumbnail this high against frames at most WEAK, and the reverse
const THUMB_REAL = 0.3;
const SMALL_SIDE = 480;
const GEN_MIN_SCORE = 0.35;

const YT_CAPTION =
  'Probabilité IA de chaque image examinée : la miniature de la vidéo, puis les images que YouTube en extrait.';
const YT_NOTE =
  'Sur YouTube, regarde aussi sous la description : la mention « Contenu modifié ou synthétique » signale une vidéo déclarée comme faite ou retouchée par IA.';
const DF_DROPPED_NOTE = "Ton offre n'inclut pas la détection de visages truqués : cette option a été ignorée.";
const NO_IMAGE_SCORED =
  "Aucune image de cette vidéo n'a pu être récupérée : elle est peut-être privée, supprimée ou réservée à certains pays.";
const noImagesNote = (site) =>
  `${site} n'a fourni aucune image de cette vidéo : seul son titre a pu être lu. Télécharge la vidéo et dépose-la dans « Un fichier » pour une vraie analyse.`;
const duplicateNote = (d) =>
  d === 1
    ? "Une image publiée était identique à une autre (souvent la miniature) : elle n'a été analysée qu'une fois."
    : `${d} images publiées étaient identiques à d'autres : chacune n'a été analysée qu'une fois.`;
const missingNote = (m) => `${m} image${m > 1 ? 's' : ''} n'existe${m > 1 ? 'nt' : ''} pas pour cette vidéo.`;
const opsNote = (o) => `Cette analyse a consommé ${o} opération${o > 1 ? 's' : ''} sur ton quota.`;

const PHRASES = {
  apart: 'sur les images tirées de la vidéo (la miniature est jugée à part)',
  frames: 'sur les images de la vidéo',
  thumb: 'sur la miniature de la vidéo',
};
const thumbAiNote = (t) =>
  `La miniature semble faite par IA (${t} %), mais pas les images tirées de la vidéo : beaucoup de chaînes utilisent des miniatures créées par IA pour de vraies vidéos. Le verdict porte sur les images de la vidéo.`;
const thumbRealNote = (t) =>
  `Les images tirées de la vidéo semblent générées par IA, mais pas la miniature (${t} %) : une miniature peut être une vraie photo ou un montage ajouté après coup.`;
const limitText = (n, site, degraded) =>
  `L'analyse porte sur ${n === 1 ? 'une seule image publiée' : `${n} images fixes publiées`} par ${site}, pas sur la vidéo complète. Une miniature peut avoir été retouchée, et ces images sont recompressées${degraded ? ' et de petite taille' : ''} : pour un verdict plus sûr, analyse le fichier vidéo d'origine.`;

const errorOf = (e) => ({ text: e.message || String(e), kind: e.kind || 'other', fatal: !!e.fatal });

async function analyzeSite(item, opts, stop, progress, ctx) {
  const link = item.link;
  progress('Lecture des informations de la vidéo…', 0.05);
  const meta = await linkMeta(link, stop);
  if (meta.title) item.name = meta.title;
  const metaThumb = meta.thumb || null;
  const showThumb = !!metaThumb && !item.url;
  if (showThumb) showOnItem(item, metaThumb, 'image');
  ctx.redraw(showThumb);

  const titleSignals = linkTextSignals(meta.title ?? null, meta.author ?? null);
  const images = linkImages(link, meta);
  const site = SITE_NAMES[link.site];
  const notes = images.length ? [] : [noImagesNote(site)];
  const run = {
    publicImage: metaThumb || linkPreview(link) || null,
    scored: [], // { score, gens, label, view }
    kept: [], // { look, label }
    missing: 0,
    dups: 0,
    thumbRepeated: false,
    byAddress: false,
    minSide: Infinity,
    largest: null,
    ops: 0,
    dfDropped: false,
    dfMax: null,
    lastErr: null,
  };
  const looped = !!opts?.useApi && images.length > 0;
  if (looped) await scoreImages(item, images, opts, stop, progress, ctx, run);

  const s = run.scored;
  let agg = null;
  let phrase = null;
  let thumbNote = null;
  let mixed = null;
  let merged = null;
  let apiError = null;
  if (s.length) {
    const thumb = s.find((x) => x.label === 'miniature');
    const apart = !!thumb && !run.thumbRepeated;
    const frames = (apart ? s.filter((x) => x !== thumb) : s).map((x) => x.score);
    agg = aggregateFrames(frames.length ? frames : s.map((x) => x.score));
    merged = mergeGenerators(s.map((x) => x.gens));
    phrase = frames.length ? (apart ? PHRASES.apart : PHRASES.frames) : PHRASES.thumb;
    if (frames.length && apart) {
      if (thumb.score >= THUMB_AI && agg <= WEAK) thumbNote = thumbAiNote(pctOf(thumb.score));
      else if (thumb.score <= THUMB_REAL && agg >= THUMB_AI) thumbNote = thumbRealNote(pctOf(thumb.score));
    }
    mixed = mixedFrames(frames);
  } else if (looped) {
    apiError = run.lastErr ? errorOf(run.lastErr) : { text: NO_IMAGE_SCORED, kind: 'other', fatal: false };
  }
  if (run.dups) notes.push(duplicateNote(run.dups));
  if (run.missing && s.length) notes.push(missingNote(run.missing));
  if (run.dfDropped) notes.push(DF_DROPPED_NOTE);
  if (link.site === 'youtube') notes.push(YT_NOTE);
  if (run.ops > 0) notes.push(opsNote(run.ops));

  const signals = [...titleSignals];
  if (agg !== null) {
    const w = agg >= STRONG ? 2 : agg <= WEAK ? -2 : 0;
    signals.push({ g: 'api', w, t: `Service d'analyse en ligne : ${pctOf(agg)} % de probabilité IA ${phrase}.` });
  }
  if (thumbNote) signals.push({ g: 'note', w: 0, t: thumbNote });
  if (mixed) signals.push(mixed);
  if (run.dfMax !== null && run.dfMax >= STRONG) {
    signals.push({
      g: 'api',
      w: 1.5,
      t: `Détection de visages truqués : ${pctOf(run.dfMax)} % (échange de visage ou visage modifié par IA).`,
    });
  }

  const degraded = s.length > 0 && (run.byAddress || run.kept.length === 0 || run.minSide < SMALL_SIDE);
  const limits = s.length ? [limitText(s.length, site, degraded)] : [];
  const f = fuse(signals, agg, run.dfMax, { degraded });
  const verdict = verdictOf(f);
  const guess = topGenerator(merged);
  const generator = f.p >= STRONG && guess && guess.score >= GEN_MIN_SCORE ? guess : null;

  const details = [
    { k: 'Lien', v: link.url },
    { k: 'Site', v: site },
  ];
  if (meta.title) details.push({ k: 'Titre', v: meta.title });
  if (meta.author) details.push({ k: 'Auteur', v: meta.author });
  if (s.length) {
    const size = run.largest ? ` (jusqu'à ${run.largest.w}×${run.largest.h} pixels)` : '';
    details.push({ k: 'Images examinées', v: s.map((x) => x.label).join(', ') + size });
  }

  return {
    verdict,
    f,
    signals,
    frameScores: s.length > 1 ? s.map((x) => x.score) : null,
    frameTimes: null,
    // Addresses are made only for the chart's pictures: the result releases them.
    frameViews: s.length > 1 ? s.map((x) => (typeof x.media === 'string' ? x.media : objectUrl(x.media))) : null,
    framesCaption: link.site === 'youtube' ? YT_CAPTION : null,
    notes,
    limits,
    details,
    ops: run.ops,
    at: Date.now(),
    fresh: true,
    exifThumb: null,
    c2paBefore: null,
    c2paSteps: [],
    hasC2pa: false,
    onlineVideo: true,
    publicImage: run.publicImage,
    generator,
    apiError,
  };
}

// Each published image in turn: fetched, cropped, compared with those kept, sent.
async function scoreImages(item, images, opts, stop, progress, ctx, run) {
  const n = images.length;
  for (let k = 1; k <= n; k++) {
    const image = images[k - 1];
    if (stop?.aborted) throw abortErr();
    progress(`Récupération des images (${k}/${n})…`, 0.1 + (0.9 * (k - 1)) / n);
    const got = await fetchImage(image.srcs, stop);
    if (got.missing) {
      run.missing++;
      continue;
    }
    let media;
    if (got.bmp) {
      const prep = await prepareImage(got.bmp, got.blob);
      const twin = run.kept.find((x) => sameLook(x.look, prep.look));
      if (twin) {
        run.dups++;
        if (twin.label === 'miniature') run.thumbRepeated = true;
        continue;
      }
      run.kept.push({ look: prep.look, label: image.label });
      media = prep.blob;
      if (k === 1) {
        run.publicImage = got.src;
        showOnItem(item, objectUrl(prep.blob), 'image');
        ctx.redraw(true);
      }
      run.minSide = Math.min(run.minSide, prep.w, prep.h);
      if (!run.largest || prep.w * prep.h > run.largest.w * run.largest.h) run.largest = { w: prep.w, h: prep.h };
    } else {
      media = image.srcs[image.srcs.length - 1]; // the service fetches what the page may not read
      run.byAddress = true;
    }
    progress(`Analyse en ligne (${k}/${n})…`, 0.1 + (0.9 * (k - 0.5)) / n);
    try {
      const a = await ctx.callApi(media, `image${k - 1}.jpg`, opts, stop);
      run.ops += a.ops || 0;
      if (a.dfFallback) run.dfDropped = true;
      run.scored.push({ score: a.score, gens: a.generators, label: image.label, media });
      if (typeof a.deepfake === 'number') run.dfMax = run.dfMax === null ? a.deepfake : Math.max(run.dfMax, a.deepfake);
    } catch (e) {
      if (isAbort(e)) throw e;
      if (e?.kind === 'media') run.missing++;
      else run.lastErr = e;
      if (e?.fatal) break;
    }
  }
}
