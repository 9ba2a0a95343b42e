// The analysis of a video link. A direct file or any other page is downloaded
// (download.js) and analysed like a dropped file; a YouTube, Vimeo or Dailymotion
// video is judged from its title and the still images its site publishes
// (site-images.js): repeats dropped, the rest sent to the detection service and
// aggregated like video frames.
//
// The app's services (the list's redraw, the service client, the file analysis,
// the video thumbnail) come in as a context object: this module sits below the
// app layer.
import { pctOf } from '../base/util.js';
import { fmtSize, kindOf } from '../base/format.js';
import { objectUrl } from '../base/types.js';
import { sameLook } from '../base/canvas.js';
import { aggregateFrames, mergeGenerators, mixedFrames, topGenerator } from './frames.js';
import {
  WEAK_SCORE,
  tallied,
  scorePictures,
  scoresOutcome,
  serviceNotes,
  finalSignals,
  judge,
  pickGenerator,
  resultRecord,
} from '../verdict/outcome.js';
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

const THUMB_AI = 0.7; // a thumbnail this high against frames at most WEAK_SCORE, and the reverse
const THUMB_REAL = 0.3;
const SMALL_SIDE = 480;

const YT_CAPTION =
  'Probabilité IA de chaque image examinée : la miniature de la vidéo, puis les images que YouTube en extrait.';
const YT_NOTE =
  'Sur YouTube, regarde aussi sous la description : la mention « Contenu modifié ou synthétique » signale une vidéo déclarée comme faite ou retouchée par IA.';
const NO_IMAGE_SCORED =
  "Aucune image de cette vidéo n'a pu être récupérée : elle est peut-être privée, supprimée ou réservée à certains pays.";
const noImagesNote = (site) =>
  `${site} n'a fourni aucune image de cette vidéo : seul son titre a pu être lu. Télécharge la vidéo et dépose-la dans « Un fichier » pour une vraie analyse.`;
const duplicateNote = (d) =>
  d === 1
    ? "Une image publiée était identique à une autre (souvent la miniature) : elle n'a été analysée qu'une fois."
    : `${d} images publiées étaient identiques à d'autres : chacune n'a été analysée qu'une fois.`;
const missingNote = (m) => `${m} image${m > 1 ? 's' : ''} n'existe${m > 1 ? 'nt' : ''} pas pour cette vidéo.`;
const rejectedNote = (r) =>
  r === 1
    ? "Une image publiée a été refusée par le service d'analyse comme illisible."
    : `${r} images publiées ont été refusées par le service d'analyse comme illisibles.`;

const PHRASES = {
  apart: 'sur les images tirées de la vidéo (la miniature est jugée à part)',
  frames: 'sur les images de la vidéo',
  thumb: 'sur la miniature de la vidéo',
};
const thumbAiNote = (t) =>
  `La miniature semble faite par IA (${t} %), mais pas les images tirées de la vidéo : beaucoup de chaînes utilisent des miniatures créées par IA pour de vraies vidéos. Le verdict porte sur les images de la vidéo.`;
const thumbRealNote = (t) =>
  `Les images tirées de la vidéo semblent générées par IA, mais pas la miniature (${t} %) : une miniature peut être une vraie photo ou un montage ajouté après coup.`;
// What made the pictures weaker evidence, as it happened: small pictures, or
// pictures the page could not read itself (blocked or too slow), which the service
// fetched by their address.
const limitText = (n, site, { small, byAddress }) =>
  `L'analyse porte sur ${n === 1 ? 'une seule image publiée' : `${n} images fixes publiées`} par ${site}, pas sur la vidéo complète. Une miniature peut avoir été retouchée, et ces images sont recompressées${small ? ' et de petite taille' : ''}${byAddress ? ", et certaines n'ont pas pu être lues par l'appli (site qui le refuse, ou trop lent) : le service les a récupérées lui-même" : ''} : pour un verdict plus sûr, analyse le fichier vidéo d'origine.`;

// The scores of a link's pictures: the thumbnail judged apart from the frames
// unless a frame repeated it, the phrase of what was measured, and the remark
// when the thumbnail and the frames disagree.
function siteScores(scored, thumbRepeated) {
  const thumb = scored.find((x) => x.label === 'miniature');
  const apart = !!thumb && !thumbRepeated;
  const frames = (apart ? scored.filter((x) => x !== thumb) : scored).map((x) => x.score);
  const score = aggregateFrames(frames.length ? frames : scored.map((x) => x.score));
  const phrase = frames.length ? (apart ? PHRASES.apart : PHRASES.frames) : PHRASES.thumb;
  let remark = null;
  if (frames.length && apart) {
    if (thumb.score >= THUMB_AI && score <= WEAK_SCORE) remark = thumbAiNote(pctOf(thumb.score));
    else if (thumb.score <= THUMB_REAL && score >= THUMB_AI) remark = thumbRealNote(pctOf(thumb.score));
  }
  return { score, phrase, remark, mixed: mixedFrames(frames), gens: mergeGenerators(scored.map((x) => x.gens)) };
}

async function analyzeSite(item, opts, stop, progress, ctx) {
  const link = item.link;
  progress('Lecture des informations de la vidéo…', 0.05);
  const meta = await linkMeta(link, stop);
  if (meta.title) item.name = meta.title;
  const metaThumb = meta.thumb || null;
  const showThumb = !!metaThumb && !item.url;
  if (showThumb) showOnItem(item, metaThumb, 'image');
  ctx.redraw(showThumb);

  const images = linkImages(link, meta);
  const site = SITE_NAMES[link.site];
  const notes = images.length ? [] : [noImagesNote(site)];
  const tally = { ops: 0, dfDropped: false };
  const pics = { publicImage: metaThumb || linkPreview(link) || null, scored: [], missing: 0, dups: 0 };
  let outcome = { scored: false, apiError: null, serviceStop: null, notes: [] };
  if (opts?.useApi) {
    const ask = tallied(ctx.callApi, tally);
    const run = await scoreImages(item, images, opts, stop, progress, ctx, ask, pics);
    pics.scored = run.scored;
    pics.rejected = run.rejected;
    const total = images.length - pics.missing - pics.dups - run.rejected;
    outcome = scoresOutcome(run, total, (n) => n > 0, { text: NO_IMAGE_SCORED, kind: 'other', fatal: false });
    pics.dfMax = run.dfMax;
  }
  const s = outcome.scored ? pics.scored : [];
  const got = s.length ? siteScores(s, pics.thumbRepeated) : null;
  if (pics.dups) notes.push(duplicateNote(pics.dups));
  if (pics.missing && s.length) notes.push(missingNote(pics.missing));
  if (pics.rejected && s.length) notes.push(rejectedNote(pics.rejected));
  notes.push(...outcome.notes);
  if (link.site === 'youtube') notes.push(YT_NOTE);
  notes.push(...serviceNotes(tally.dfDropped, tally.ops));

  const fin = finalSignals(linkTextSignals(meta.title ?? null, meta.author ?? null), {
    score: got?.score ?? null,
    phrase: got?.phrase,
    remarks: [got?.remark],
    mixed: got?.mixed,
    deepfake: pics.dfMax ?? null,
    quietDeepfake: true,
  });
  const small = s.length > 0 && pics.minSide < SMALL_SIDE;
  const byAddress = s.length > 0 && pics.byAddress;
  const degraded = s.length > 0 && (byAddress || !pics.kept?.length || small);
  const limits = s.length ? [limitText(s.length, site, { small, byAddress })] : [];
  const { f, verdict, signals } = judge(fin.signals, { score: fin.score, deepfake: pics.dfMax ?? null, degraded });

  const details = [
    { k: 'Lien', v: link.url },
    { k: 'Site', v: site },
  ];
  if (meta.title) details.push({ k: 'Titre', v: meta.title });
  if (meta.author) details.push({ k: 'Auteur', v: meta.author });
  if (s.length) {
    const size = pics.largest ? ` (jusqu'à ${pics.largest.w}×${pics.largest.h} pixels)` : '';
    details.push({ k: 'Images examinées', v: s.map((x) => x.label).join(', ') + size });
  }

  return resultRecord({
    verdict,
    f,
    signals,
    frameScores: s.length > 1 ? s.map((x) => x.score) : null,
    // Addresses are made only for the chart's pictures: the result releases them.
    frameViews: s.length > 1 ? s.map((x) => (typeof x.media === 'string' ? x.media : objectUrl(x.media))) : null,
    framesCaption: link.site === 'youtube' ? YT_CAPTION : null,
    notes,
    limits,
    details,
    ops: tally.ops,
    onlineVideo: true,
    publicImage: pics.publicImage,
    generator: pickGenerator(f.p, topGenerator(got?.gens ?? null), []),
    apiError: outcome.apiError,
    serviceStop: outcome.serviceStop,
  });
}

// Each published image in turn: fetched, cropped, compared with those kept, sent.
// pics gathers what the pictures were: missing, repeated, sent by address, sizes.
function scoreImages(item, images, opts, stop, progress, ctx, ask, pics) {
  const n = images.length;
  pics.kept = []; // { look, label }
  pics.minSide = Infinity;
  pics.largest = null;
  return scorePictures(
    n,
    async (i) => {
      const k = i + 1;
      const image = images[i];
      progress(`Récupération des images (${k}/${n})…`, 0.1 + (0.9 * i) / n);
      const got = await fetchImage(image.srcs, stop);
      if (got.missing) {
        pics.missing++;
        return null;
      }
      let media;
      if (got.bmp) {
        const prep = await prepareImage(got.bmp, got.blob);
        const twin = pics.kept.find((x) => sameLook(x.look, prep.look));
        if (twin) {
          pics.dups++;
          if (twin.label === 'miniature') pics.thumbRepeated = true;
          return null;
        }
        pics.kept.push({ look: prep.look, label: image.label });
        media = prep.blob;
        if (k === 1) {
          pics.publicImage = got.src;
          showOnItem(item, objectUrl(prep.blob), 'image');
          ctx.redraw(true);
        }
        pics.minSide = Math.min(pics.minSide, prep.w, prep.h);
        if (!pics.largest || prep.w * prep.h > pics.largest.w * pics.largest.h) pics.largest = { w: prep.w, h: prep.h };
      } else {
        media = image.srcs[image.srcs.length - 1]; // the service fetches what the page may not read
        pics.byAddress = true;
      }
      progress(`Analyse en ligne (${k}/${n})…`, 0.1 + (0.9 * (k - 0.5)) / n);
      const answer = await ask(media, `image${i}.jpg`, opts, stop);
      return { answer, label: image.label, media };
    },
    stop,
  );
}
