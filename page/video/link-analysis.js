// The analysis of a video link. A direct file or any other page is downloaded
// (download.js) and analysed like a dropped file; a YouTube, Vimeo or Dailymotion
// video is judged from its title and the still images its site publishes
// (site-images.js): repeats dropped, the rest sent to the detection service and
// aggregated like video frames.
//
// The app's services (the list's redraw, the service client, the file analysis,
// the video thumbnail) come in as a context object: this module sits below the
// app layer.
import { pctOf, abortErr, isAbort } from '../base/util.js';
import { fmtSize, kindOf } from '../base/format.js';
import { objectUrl } from '../base/types.js';
import { sameLook } from '../base/canvas.js';
import { aggregateFrames, mergeGenerators, mixedFrames, topGenerator } from './frames.js';
import { fuse, verdictOf } from '../verdict/fusion.js';
import { linkPreview, linkMeta, linkImages, linkTextSignals, SITE_NAMES } from './links.js';
import { downloadMedia, NOT_MEDIA } from './download.js';
import { fetchImage, prepareImage } from './site-images.js';

// ---- the analysis of a link

const BY_SITE = new Set(['youtube', 'vimeo', 'dailymotion']);

// ctx: { callApi, analyzeItem, makeThumb, redraw(rebuildStage) } of the app.
export async function analyzeLink(item, opts, stop, progress, ctx) {
  if (BY_SITE.has(item.link?.site)) return analyzeSite(item, opts, stop, progress, ctx);
  return analyzeDownload(item, opts, stop, progress, ctx);
}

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
  if (!kind) throw new Error(NOT_MEDIA);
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
