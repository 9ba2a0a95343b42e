// The analysis of one item: `analyzeItem` gathers every check's signals for one
// file, asks the service when keys are set and packs the outcome into the
// analysis result record (verdict/outcome.js); a link goes to the link analysis.
// Each step returns what it found; nothing is shared between them but the
// service tally. A local check that fails contributes nothing and leaves one
// warning naming it.
import { credentialNotice } from '../verdict/credential-notice.js';
import { abortErr, isAbort } from '../base/util.js';
import { typedBlob } from '../base/types.js';
import { rebuildStage, renderStage, renderQueue } from './render.js';
import { makeThumb, frameThumb } from './items.js';
import { callApi, prepareUpload } from './service.js';
import { extractFrames, aggregateFrames, mergeGenerators, mixedFrames, topGenerator } from '../video/frames.js';
import {
  neutraliseCamera,
  serviceNotes,
  finalSignals,
  pickGenerator,
  tallied,
  scorePictures,
  scoresOutcome,
  judge,
  resultRecord,
  extraDetails,
  apiErrorOf,
  isPng,
  meanNoise,
  framesNote,
  enoughFrames,
  heicNote,
  releaseResult,
} from '../verdict/outcome.js';
import { scanMeta } from '../evidence/scan.js';
import { metaSignals, nameSignals, metaTools } from '../evidence/signals.js';
import { looksHeif } from '../evidence/containers.js';
import { statsFromSource, pixelSignals, dimSignal, reliabilityNotes } from '../verdict/pixels.js';
import { fileDetails } from '../verdict/details.js';
import { sdWatermark } from '../forensics/watermark.js';
import { decodeHeif } from '../evidence/heif.js';
import { sourceHints } from '../video/links.js';
import { analyzeC2pa } from '../credentials/manifest.js';
import { verifyC2pa } from '../credentials/verify.js';
import { c2paStatusText, c2paSteps } from '../credentials/steps.js';
import { c2paBefore } from '../forensics/starting-image.js';
import { zoneBlob } from '../forensics/zone.js';
import { analyzeLink } from '../video/link-analysis.js';
import { checkExifThumb } from '../forensics/thumbnail.js';

const VIDEO_CUT_SHORT =
  "La vidéo n'a pas pu être lue jusqu'au bout (fichier coupé ou abîmé) : seules les images lues avant ont été analysées.";
// The browser's own reason for a failed read is English and says nothing useful.
const UNREADABLE =
  "Ce fichier n'a pas pu être lu : il a peut-être été déplacé, supprimé ou modifié depuis que tu l'as ajouté.";

// Where each step of one file's analysis puts the progress bar; a span is
// [start, width] for a step that reports its own fraction.
const PROGRESS = {
  meta: 0.04,
  heic: 0.12,
  watermark: 0.15,
  pixels: 0.2,
  prepare: 0.35,
  service: 0.5,
  zone: 0.8,
  frames: [0.05, 0.4],
  framesOnline: [0.45, 0.55],
};

export async function analyzeItem(item, opts, stop, progress) {
  if (item.kind === 'link') {
    return analyzeLink(item, opts, stop, progress, linkCtx);
  }
  const halt = () => {
    if (stop?.aborted) throw abortErr();
  };
  const file = item.file;
  const isVideo = item.kind === 'video';

  progress('Lecture des métadonnées…', PROGRESS.meta);
  const scan = await readScan(file, isVideo);
  halt();
  const prov = scan?.prov ?? null;
  const signals = [...metaSignals(scan, credentialChecks()), ...nameSignals(file.name)];
  const tally = { ops: 0, dfDropped: false };
  const call = tallied(callApi, tally);
  const ask = (media, name) => call(media, name, opts, stop);

  let found = null;
  try {
    found = isVideo
      ? await videoEvidence(item, signals, opts, stop, progress, ask)
      : await imageEvidence(file, prov, signals, opts, progress, ask, halt, (partial) => (found = partial));
    return packResult(file, isVideo, prov, found, tally);
  } catch (e) {
    // A stopped analysis leaves no result to hold the pictures its checks made.
    releaseResult({
      exifThumb: found?.thumbCheck?.thumb,
      c2paBefore: found?.before?.thumb,
      frameShots: found?.frameShots,
    });
    throw e;
  }
}

// What the link analysis needs of the app: the service, the file analysis of a
// downloaded file, the video thumbnail, and the redraw of the stage and the list.
const linkCtx = {
  callApi,
  analyzeItem,
  makeThumb,
  redraw(rebuild) {
    if (rebuild) rebuildStage();
    renderStage();
    renderQueue();
  },
};

// The Content Credentials functions the readers, signals and file data rows take.
const credentialChecks = () => ({
  analyzeC2pa,
  verifyC2pa,
  c2paStatusText,
});

// Only a file whose bytes cannot be read fails here; the readers absorb the rest.
async function readScan(file, isVideo) {
  try {
    return await scanMeta(file, isVideo, credentialChecks());
  } catch (e) {
    if (isAbort(e)) throw e;
    throw new Error(UNREADABLE, { cause: e });
  }
}

const span = ([start, width], x) => start + width * x;

// A video's evidence: its frames' noise, and their scores aggregated.
async function videoEvidence(item, fileSignals, opts, stop, progress, ask) {
  const out = { signals: fileSignals, notes: [] };
  let fr = null;
  try {
    fr = await extractFrames(item.file, opts.frames, (t, x) => progress(t, span(PROGRESS.frames, x)), stop);
  } catch (e) {
    if (isAbort(e)) throw e;
    out.notes.push(`Les images de la vidéo n'ont pas pu être lues : ${e?.message || e}`);
  }
  const frames = fr?.frames || [];
  if (!frames.length) return out;
  frameThumb(item.queued ?? item, frames[0], fr.times[0]); // a downloaded link's file shows on the link
  out.w = fr.W;
  out.h = fr.H;
  const noise = meanNoise(fr.stats);
  if (noise !== null) out.signals = [...out.signals, ...pixelSignals({ noise }, 0.5, true)];
  out.notes.push(framesNote(frames.length, fr.W, fr.H, fr.scenes));
  if (fr.damaged) out.notes.push(VIDEO_CUT_SHORT);
  // Every extracted frame stays reachable from the panel, scored or not.
  out.frameShots = frames.map((blob, i) => ({ time: fr.times[i], url: URL.createObjectURL(blob) }));
  out.frameCuts = fr.cuts ?? [];
  if (!opts.useApi) return out;

  const n = frames.length;
  const run = await scorePictures(
    n,
    async (i) => {
      progress(`Analyse en ligne (${i + 1}/${n})…`, span(PROGRESS.framesOnline, i / n));
      return { answer: await ask(frames[i], `frame${i}.jpg`), t: fr.times?.[i] };
    },
    stop,
  );
  const outcome = scoresOutcome(run, n, enoughFrames);
  out.notes.push(...outcome.notes);
  if (!outcome.scored) return { ...out, apiError: outcome.apiError };
  const scores = run.scored.map((g) => g.score);
  return {
    ...out,
    score: aggregateFrames(scores),
    frameScores: scores,
    frameTimes: run.scored.map((g) => g.t),
    generators: mergeGenerators(run.scored.map((g) => g.gens)),
    deepfake: run.dfMax,
    mixed: mixedFrames(scores),
    serviceStop: outcome.serviceStop,
  };
}

// A picture's evidence: the local checks on its pixels, the service's score and
// the modified zone's. seen(record) is told of the checks' pictures as soon as
// they exist, so that a stop releases them.
async function imageEvidence(file, prov, fileSignals, opts, progress, ask, halt, seen) {
  const out = { signals: fileSignals, notes: [] };
  const { bmp, heic, failure } = await decodePicture(file, prov, progress);
  if (failure) out.heicNote = heicNote(failure);
  try {
    if (bmp) {
      out.w = bmp.width;
      out.h = bmp.height;
      Object.assign(out, await localChecks(file, prov, bmp, heic, out.signals, progress, halt, seen));
    }
    if (opts.useApi) {
      try {
        halt();
        progress("Préparation de l'image…", PROGRESS.prepare);
        const up = await prepareUpload(file, bmp);
        if (up.note) out.notes.push(up.note);
        progress('Analyse par le service en ligne…', PROGRESS.service);
        const a = await ask(up.blob, up.name);
        out.score = a.score;
        out.generators = a.generators ?? null;
        out.deepfake = typeof a.deepfake === 'number' ? a.deepfake : null;
      } catch (e) {
        if (isAbort(e)) throw e;
        out.apiError = apiErrorOf(e);
      }
    }
    const zone = out.thumbCheck?.zone || out.before?.zone || null;
    if (opts.useApi && bmp && zone && !out.apiError) {
      progress('Analyse de la zone modifiée…', PROGRESS.zone);
      try {
        const blob = await zoneBlob(bmp, zone);
        out.zoneScore = (await ask(blob, 'zone.jpg')).score;
      } catch (e) {
        if (isAbort(e)) throw e;
        console.warn('zoneBlob', e); // the zone's score is extra: the verdict stands without it
      }
    }
    return out;
  } finally {
    bmp?.close();
  }
}

// The browser's own decoder first; HEIC photos, which it cannot read, go through
// the HEIF decoder, downloaded on first need. Its failure's kind says why.
async function decodePicture(file, prov, progress) {
  try {
    return { bmp: await createImageBitmap(file), heic: false };
  } catch {
    // not decodable by the browser: maybe HEIC, else judged without pixels
  }
  if (!looksHeif(file) && prov?.format !== 'heif') return { bmp: null, heic: false };
  progress('Lecture de la photo HEIC…', PROGRESS.heic);
  try {
    const canvas = await decodeHeif(file);
    try {
      return { bmp: await createImageBitmap(canvas), heic: true };
    } finally {
      canvas.width = 0; // the full-size canvas weighs as much as the picture
      canvas.height = 0;
    }
  } catch (e) {
    console.warn('decodeHeif', e);
    return { bmp: null, heic: false, failure: e?.kind ?? 'decode' };
  }
}

// Checks on the decoded picture; each one that fails is skipped. Returns the
// signals with the checks' own, the hidden thumbnail's finding and the starting
// image's.
async function localChecks(file, prov, bmp, heic, fileSignals, progress, halt, seen) {
  let signals = [...fileSignals];
  const dim = dimSignal(
    bmp.width,
    bmp.height,
    signals.some((s) => s.cam),
  );
  if (dim) signals.push(dim);

  const thumbCheck = await optional('checkExifThumb', () => checkExifThumb(file, bmp));
  seen({ thumbCheck });
  if (thumbCheck?.signal) signals.push(thumbCheck.signal);
  signals = neutraliseCamera(signals, thumbCheck);
  halt();

  const before = await optional('c2paBefore', () => c2paBefore(prov, bmp));
  seen({ thumbCheck, before });
  if (before?.signal) signals.push(before.signal);
  halt();

  // The decoder of HEIC photos alters the pixels the watermark lives in.
  if (!heic) {
    progress("Recherche d'un filigrane invisible…", PROGRESS.watermark);
    const wm = await optional('sdWatermark', () => sdWatermark(file, bmp));
    if (wm) signals.push(wm);
    halt();
  }

  progress('Analyse des pixels…', PROGRESS.pixels);
  const px = await optional('pixelSignals', () => pixelSignals(statsFromSource(bmp, bmp.width, bmp.height), 1, false));
  if (px) signals.push(...px);
  return { signals, thumbCheck, before };
}

// A local check that fails contributes nothing, and says so once in the console.
async function optional(name, check) {
  try {
    return (await check()) ?? null;
  } catch (e) {
    if (isAbort(e)) throw e;
    console.warn(name, e);
    return null;
  }
}

// ---- the analysis result record

function packResult(file, isVideo, prov, ev, tally) {
  const fileSignals = ev.signals;
  const hasCam = fileSignals.some((s) => s.cam);
  const notes = [...ev.notes, ...serviceNotes(tally.dfDropped, tally.ops)];
  const fin = finalSignals(fileSignals, ev);
  if (ev.heicNote) notes.push(ev.heicNote);

  const size = ev.w && ev.h ? { w: ev.w, h: ev.h } : {};
  const rel = reliabilityNotes({ isVideo, ...size, quality: prov?.quality ?? null });
  const hint = sourceHints(file.name, { isVideo, png: isPng(file), cam: hasCam, ...size });
  const limits = [...rel.notes, ...(hint?.notes || [])];
  const degraded = !!(rel.degraded || hint?.degraded);

  const { f, verdict, signals } = judge(fin.signals, {
    score: fin.score,
    deepfake: ev.deepfake ?? null,
    degraded,
    thumbCheck: ev.thumbCheck,
  });

  const guess = topGenerator(ev.generators ?? null);
  const generator = pickGenerator(f.p, guess, metaTools(fileSignals));
  const details = [
    ...(fileDetails({ prov, w: ev.w ?? null, h: ev.h ?? null, ...credentialChecks() }) || []),
    ...extraDetails(hint, ev.thumbCheck, ev.before),
  ];
  const strong = signals.some((s) => s.strong);

  return resultRecord({
    verdict,
    f,
    signals,
    frameScores: ev.frameScores ?? null,
    frameTimes: ev.frameTimes ?? null,
    frameShots: ev.frameShots ?? null,
    frameCuts: ev.frameCuts ?? null,
    notes,
    ops: tally.ops,
    exifThumb: ev.thumbCheck?.thumb ?? null,
    c2paBefore: ev.before
      ? { url: ev.before.thumb?.url, canvas: ev.before.thumb?.canvas, title: ev.before.title }
      : null,
    c2paSteps: stepsWithUrls(prov),
    details,
    hasC2pa: prov?.c2pa?.present === true,
    credNotice: credentialNotice(prov?.c2pa, prov?.c2paCheck),
    limits: fin.score === null && strong ? [] : limits,
    generator,
    apiError: ev.apiError ?? null,
    serviceStop: ev.serviceStop ?? null,
  });
}

// Credential steps with each embedded thumbnail turned into an object URL that
// lives as long as the result.
function stepsWithUrls(prov) {
  if (!prov?.c2pa) return [];
  let steps;
  try {
    steps = c2paSteps(prov.c2pa, prov.c2paCheck ?? null);
  } catch (e) {
    console.warn('c2paSteps', e);
    return [];
  }
  return (steps || []).map(({ thumb, ...step }) => ({
    ...step,
    // The type a thumbnail declares comes from the file: it counts only when listed (types.js).
    thumbUrl: thumb?.bytes ? URL.createObjectURL(typedBlob([thumb.bytes], thumb.mime)) : null,
  }));
}
