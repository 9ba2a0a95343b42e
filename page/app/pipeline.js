// The analysis of the queued items: `run` walks them one after another,
// `analyzeItem` gathers every check's signals for one file, asks the service when
// keys are set and packs the outcome into the analysis result record, and
// `saveHistory` keeps a short entry of it. A local check that fails contributes
// nothing and leaves one warning naming it.
import { credentialNotice } from '../verdict/credential-notice.js';
import { pctOf, abortErr, isAbort } from '../base/util.js';
import { typedBlob } from '../base/types.js';
import { $, setStatus, showError, clearError } from '../base/dom.js';
import { items, busy, ctl, follow, selected, setSel, setBusy, setCtl, setFollow, setBatch } from '../base/state.js';
import { renderAll, setProgress, renderStage, renderQueue, rebuildStage } from './render.js';
import { makeThumb } from './items.js';
import { readOpts } from './settings.js';
import { callApi, prepareUpload } from './service.js';
import { extractFrames, aggregateFrames, mergeGenerators, mixedFrames, topGenerator } from '../video/frames.js';
import { frameThumb } from './items.js';
import {
  neutraliseCamera,
  serviceNotes,
  finalSignals,
  raiseForThumb,
  conflictSignal,
  pickGenerator,
  extraDetails,
  apiErrorOf,
  isPng,
  meanNoise,
  framesNote,
  enoughFrames,
  heicNote,
  releaseResult,
} from './pipeline-outcome.js';
import { scanMeta } from '../evidence/scan.js';
import { metaSignals, nameSignals, metaTools } from '../evidence/signals.js';
import { looksHeif } from '../evidence/containers.js';
import { fuse, verdictOf } from '../verdict/fusion.js';
import { statsFromSource, pixelSignals, dimSignal, reliabilityNotes } from '../verdict/pixels.js';
import { fileDetails } from '../verdict/details.js';
import { sdWatermark } from '../forensics/watermark.js';
import { decodeHeif } from '../evidence/heif.js';
import { historyEntry, storeEntry, SAVE_FAILED } from '../history/history.js';
import { sourceHints } from '../video/links.js';
import { analyzeC2pa } from '../credentials/manifest.js';
import { verifyC2pa } from '../credentials/verify.js';
import { c2paStatusText, c2paSteps } from '../credentials/steps.js';
import { c2paBefore } from '../forensics/starting-image.js';
import { zoneBlob } from '../forensics/zone.js';
import { analyzeLink } from '../video/link-analysis.js';
import { checkExifThumb } from '../forensics/thumbnail.js';

const STOPPING = 'Arrêt en cours…';
const UNKNOWN_ERROR = 'Erreur inconnue.';
const VIDEO_CUT_SHORT =
  "La vidéo n'a pas pu être lue jusqu'au bout (fichier coupé ou abîmé) : seules les images lues avant ont été analysées.";
// The browser's own reason for a failed read is English and says nothing useful.
const UNREADABLE =
  "Ce fichier n'a pas pu être lu : il a peut-être été déplacé, supprimé ou modifié depuis que tu l'as ajouté.";

// ---- run and stop

export async function run() {
  if (busy) return;
  let todo = items.filter((it) => it.status === 'pending' || it.status === 'error');
  if (!todo.length) {
    const only = selected();
    if (!only) return;
    todo = [only];
  }
  setBusy(true);
  const control = new AbortController();
  setCtl(control);
  try {
    setFollow(true);
    clearError();
    const opts = readOpts(); // once: settings edited mid-run apply to the next run
    setBatch(0, todo.length);
    renderAll();
    for (let i = 0; i < todo.length && !control.signal.aborted; i++) {
      if (await analyzeOne(todo[i], i, opts, control.signal)) break;
    }
  } finally {
    for (const it of items) if (it.status === 'running') it.status = 'pending';
    setBusy(false);
    setCtl(null);
    setProgress(null);
    renderAll();
  }
}

// One item of a run; true when the run must end here (stop or fatal service error).
async function analyzeOne(item, i, opts, signal) {
  setBatch(i);
  item.status = 'running';
  item.error = null;
  releaseResult(item.result); // its pictures go with it, also from memory
  item.result = null;
  if (follow) {
    const at = items.indexOf(item);
    if (at >= 0) setSel(at);
  }
  renderAll();
  let end = false;
  try {
    // Once stopped, a step still winding down must not cover "Arrêt en cours…".
    const report = (text, fraction) => {
      if (!signal.aborted) setProgress(text, fraction);
    };
    const result = await analyzeItem(item, opts, signal, report);
    item.result = result;
    item.status = 'done';
    saveHistory(item);
    announce(`${item.name} : ${result.verdict.title}, ${pctOf(result.f.p)} % de probabilité IA.`);
    // A fatal service error ends the run even when enough frames of a video were
    // scored before it: the next item would only meet it again.
    const fatal = result.apiError?.fatal ? result.apiError : result.serviceStop;
    if (fatal) {
      showError(fatal.text);
      end = true;
    }
  } catch (e) {
    if (isAbort(e)) {
      item.status = 'pending';
      end = true;
    } else {
      item.status = 'error';
      item.error = e?.message || UNKNOWN_ERROR;
    }
  }
  renderAll();
  return end;
}

function announce(text) {
  const box = $('announce');
  if (box) box.textContent = text;
}

// The Stop button: every wait of the run rejects with the stop error; the status
// line says so until the run has wound up.
export function stopRun() {
  if (ctl) ctl.abort();
  setStatus(STOPPING);
}

// The result on screen never depends on the history: a write the storage refuses
// (full, or off in a private window) is said, never thrown.
export function saveHistory(item) {
  let kept = false;
  try {
    kept = storeEntry(historyEntry(item));
  } catch (e) {
    console.warn('saveHistory', e);
  }
  if (!kept) showError(SAVE_FAILED);
}

// ---- one file

export async function analyzeItem(item, opts, stop, progress) {
  if (item.kind === 'link') {
    return analyzeLink(item, opts, stop, progress, linkCtx);
  }
  const halt = () => {
    if (stop?.aborted) throw abortErr();
  };
  const file = item.file;
  const isVideo = item.kind === 'video';

  progress('Lecture des métadonnées…', 0.04);
  const scan = await readScan(file, isVideo);
  halt();
  const prov = scan?.prov ?? null;
  const ev = {
    signals: [...metaSignals(scan, credentialChecks()), ...nameSignals(file.name)],
    notes: [],
    ops: 0,
    dfDropped: false,
    score: null,
    generators: null,
    deepfake: null,
    mixed: null,
    zoneScore: null,
    apiError: null,
    serviceStop: null,
    w: null,
    h: null,
    frameScores: null,
    frameTimes: null,
    frameShots: null,
    frameCuts: null,
    thumbCheck: null,
    before: null,
    heicNote: null,
  };
  const ask = async (media, name) => {
    const answer = await callApi(media, name, opts, stop);
    ev.ops += answer.ops || 0;
    if (answer.dfFallback) ev.dfDropped = true;
    return answer;
  };

  try {
    if (isVideo) await videoEvidence(item, opts, stop, progress, ev, ask);
    else await imageEvidence(file, prov, opts, progress, ev, ask, halt);
    return packResult(file, isVideo, prov, ev);
  } catch (e) {
    // A stopped analysis leaves no result to hold the pictures its checks made.
    releaseResult({ exifThumb: ev.thumbCheck?.thumb, c2paBefore: ev.before?.thumb, frameShots: ev.frameShots });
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

async function videoEvidence(item, opts, stop, progress, ev, ask) {
  let fr = null;
  try {
    fr = await extractFrames(item.file, opts.frames, (t, x) => progress(t, 0.05 + 0.4 * x), stop);
  } catch (e) {
    if (isAbort(e)) throw e;
    ev.notes.push(`Les images de la vidéo n'ont pas pu être lues : ${e?.message || e}`);
  }
  const frames = fr?.frames || [];
  if (!frames.length) return;
  frameThumb(item.queued ?? item, frames[0], fr.times[0]); // a downloaded link's file shows on the link
  ev.w = fr.W;
  ev.h = fr.H;
  const noise = meanNoise(fr.stats);
  if (noise !== null) ev.signals.push(...pixelSignals({ noise }, 0.5, true));
  ev.notes.push(framesNote(frames.length, fr.W, fr.H, fr.scenes));
  // Every extracted frame stays reachable from the panel, scored or not.
  ev.frameShots = frames.map((blob, i) => ({ time: fr.times[i], url: URL.createObjectURL(blob) }));
  ev.frameCuts = fr.cuts ?? [];
  if (fr.damaged) ev.notes.push(VIDEO_CUT_SHORT);
  if (!opts.useApi) return;

  const n = frames.length;
  const got = [];
  let lastErr = null;
  let dfMax = null;
  for (let i = 0; i < n; i++) {
    if (stop?.aborted) throw abortErr();
    progress(`Analyse en ligne (${i + 1}/${n})…`, 0.45 + (0.55 * i) / n);
    try {
      const a = await ask(frames[i], `frame${i}.jpg`);
      got.push({ score: a.score, gens: a.generators, t: fr.times?.[i] });
      if (typeof a.deepfake === 'number') dfMax = dfMax === null ? a.deepfake : Math.max(dfMax, a.deepfake);
    } catch (e) {
      if (isAbort(e)) throw e;
      lastErr = e;
      if (e?.fatal) break;
    }
  }
  if (!enoughFrames(got.length, n)) {
    ev.apiError = apiErrorOf(lastErr);
    return;
  }
  const scores = got.map((g) => g.score);
  ev.score = aggregateFrames(scores);
  ev.frameScores = scores;
  ev.frameTimes = got.map((g) => g.t);
  ev.generators = mergeGenerators(got.map((g) => g.gens));
  ev.deepfake = dfMax;
  ev.mixed = mixedFrames(scores);
  if (got.length < n) ev.notes.push(`${got.length} images sur ${n} ont pu être analysées en ligne.`);
  if (lastErr?.fatal) ev.serviceStop = apiErrorOf(lastErr);
}

async function imageEvidence(file, prov, opts, progress, ev, ask, halt) {
  const { bmp, heic } = await decodePicture(file, prov, progress, ev);
  try {
    if (bmp) {
      ev.w = bmp.width;
      ev.h = bmp.height;
      await localChecks(file, prov, bmp, heic, progress, ev, halt);
    }
    if (opts.useApi) {
      try {
        halt();
        progress("Préparation de l'image…", 0.35);
        const up = await prepareUpload(file, bmp);
        if (up.note) ev.notes.push(up.note);
        progress('Analyse par le service en ligne…', 0.5);
        const a = await ask(up.blob, up.name);
        ev.score = a.score;
        ev.generators = a.generators ?? null;
        ev.deepfake = typeof a.deepfake === 'number' ? a.deepfake : null;
      } catch (e) {
        if (isAbort(e)) throw e;
        ev.apiError = apiErrorOf(e);
      }
    }
    const zone = ev.thumbCheck?.zone || ev.before?.zone || null;
    if (opts.useApi && bmp && zone && !ev.apiError) {
      progress('Analyse de la zone modifiée…', 0.8);
      try {
        const blob = await zoneBlob(bmp, zone);
        ev.zoneScore = (await ask(blob, 'zone.jpg')).score;
      } catch (e) {
        if (isAbort(e)) throw e;
        console.warn('zoneBlob', e); // the zone's score is extra: the verdict stands without it
      }
    }
  } finally {
    bmp?.close();
  }
}

// The browser's own decoder first; HEIC photos, which it cannot read, go through
// the HEIF decoder, downloaded on first need. Its failure says why, in the note.
async function decodePicture(file, prov, progress, ev) {
  try {
    return { bmp: await createImageBitmap(file), heic: false };
  } catch {
    // not decodable by the browser: maybe HEIC, else judged without pixels
  }
  if (!looksHeif(file) && prov?.format !== 'heif') return { bmp: null, heic: false };
  progress('Lecture de la photo HEIC…', 0.12);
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
    ev.heicNote = heicNote(e?.kind);
    return { bmp: null, heic: false };
  }
}

// Checks on the decoded picture; each one that fails is skipped.
async function localChecks(file, prov, bmp, heic, progress, ev, halt) {
  const dim = dimSignal(
    ev.w,
    ev.h,
    ev.signals.some((s) => s.cam),
  );
  if (dim) ev.signals.push(dim);

  ev.thumbCheck = await optional('checkExifThumb', () => checkExifThumb(file, bmp));
  if (ev.thumbCheck?.signal) ev.signals.push(ev.thumbCheck.signal);
  ev.signals = neutraliseCamera(ev.signals, ev.thumbCheck);
  halt();

  ev.before = await optional('c2paBefore', () => c2paBefore(prov, bmp));
  if (ev.before?.signal) ev.signals.push(ev.before.signal);
  halt();

  // The decoder of HEIC photos alters the pixels the watermark lives in.
  if (!heic) {
    progress("Recherche d'un filigrane invisible…", 0.15);
    const wm = await optional('sdWatermark', () => sdWatermark(file, bmp));
    if (wm) ev.signals.push(wm);
    halt();
  }

  progress('Analyse des pixels…', 0.2);
  const px = await optional('pixelSignals', () => pixelSignals(statsFromSource(bmp, ev.w, ev.h), 1, false));
  if (px) ev.signals.push(...px);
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

function packResult(file, isVideo, prov, ev) {
  const fileSignals = ev.signals;
  const hasCam = fileSignals.some((s) => s.cam);
  const notes = [...ev.notes, ...serviceNotes(ev.dfDropped, ev.ops)];
  const fin = finalSignals(fileSignals, ev);
  const signals = fin.signals;
  if (ev.heicNote) notes.push(ev.heicNote);

  const size = ev.w && ev.h ? { w: ev.w, h: ev.h } : {};
  const rel = reliabilityNotes({ isVideo, ...size, quality: prov?.quality ?? null });
  const hint = sourceHints(file.name, { isVideo, png: isPng(file), cam: hasCam, ...size });
  const limits = [...rel.notes, ...(hint?.notes || [])];
  const degraded = !!(rel.degraded || hint?.degraded);

  let f = fuse(signals, fin.score, ev.deepfake, { degraded });
  f = raiseForThumb(f, ev.thumbCheck);
  const info = conflictSignal(f);
  if (info) signals.push(info);
  const verdict = verdictOf(f);

  const guess = topGenerator(ev.generators);
  const generator = pickGenerator(f.p, guess, metaTools(fileSignals));
  const details = [
    ...(fileDetails({ prov, w: ev.w, h: ev.h, ...credentialChecks() }) || []),
    ...extraDetails(hint, ev.thumbCheck, ev.before),
  ];
  const strong = signals.some((s) => s.strong);

  return {
    verdict,
    f,
    signals,
    frameScores: ev.frameScores,
    frameTimes: ev.frameTimes,
    frameShots: ev.frameShots,
    frameCuts: ev.frameCuts,
    notes,
    ops: ev.ops,
    at: Date.now(),
    fresh: true,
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
    apiError: ev.apiError,
    // A fatal service error met after enough frames were scored: the scores
    // stand, and the run ends after this item as for any fatal error.
    serviceStop: ev.serviceStop,
  };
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
