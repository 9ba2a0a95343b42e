// The outcome of one analysis, for files and links alike, as pure functions: the
// loop that sends pictures to the service one after another and what its scores
// give (the service error, the stop of the run, the partial note), the notes
// about the service, the service's own signals, the thumbnail and conflict
// adjustments of the fusion, the generator to show and the analysis result record.
// No DOM, so node tests run them on plain records.
import { pctOf, abortErr, isAbort } from '../base/util.js';
import { WEIGHTS } from '../evidence/weights.js';
import { fuse, verdictOf, undecidedScore } from './fusion.js';

const DF_DROPPED_NOTE = "Ton offre n'inclut pas la détection de visages truqués : cette option a été ignorée.";

const CONFLICT_REAL =
  "Des identifiants de contenu vérifiés indiquent une vraie photo, mais le service en ligne dit l'inverse : vérifie l'origine du fichier.";
const CONFLICT_FAKE =
  "Un marqueur d'IA est présent mais le service en ligne dit l'inverse : vérifie l'origine du fichier.";

// Added to camera signals that the hidden thumbnail contradicts.
export const CAM_SPOOF_TAIL = " Elles ne correspondent pas à l'image (voir la vignette cachée).";
export const CAM_EDITED_TAIL =
  " Elles décrivent la photo d'origine : l'image a été modifiée depuis (voir la vignette cachée).";

// A HEIC photo judged on its metadata alone: why its pixels could not be read.
const HEIC_CAUSES = {
  offline: "le lecteur n'a pas pu être téléchargé (pas de connexion ?).",
  blocked: 'le téléchargement du lecteur a été refusé (pare-feu, proxy ou bloqueur de contenu ?).',
  integrity:
    "le lecteur téléchargé n'est pas la version attendue : il a été écarté par sécurité (connexion filtrée ou modifiée ?).",
  start: "le lecteur n'a pas pu démarrer dans ce navigateur.",
  decode: "le fichier semble abîmé, ou d'une variante que le lecteur ne sait pas décoder.",
};
const HEIC_TAIL =
  ' Seules ses métadonnées ont été examinées. Pour une analyse complète, convertis-la en JPEG (Photos de Windows : « Enregistrer sous »).';

export const heicNote = (kind) =>
  `Cette photo HEIC n'a pas pu être lue : ${HEIC_CAUSES[kind] ?? HEIC_CAUSES.decode}${HEIC_TAIL}`;

const UNDECIDED_TAIL = ' Sans avis : entre 40 et 60 %, le service ne tranche pas.';

export const STRONG_SCORE = 0.6; // service, zone and face-swap scores from here on point to AI
export const WEAK_SCORE = 0.4; // service and zone scores up to here point to a real capture
const THUMB_FLOOR = 0.45; // least probability when the hidden thumbnail shows a change
const GEN_MIN_P = 0.6; // a generator is named only for a verdict leaning to AI
const GEN_MIN_SCORE = 0.35;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Camera data describes the picture that the thumbnail shows, not this one: it
// keeps its place in the evidence but no longer counts, so it can no longer be
// conclusive either (a weightless "strong" camera record would still lift the
// confidence and silence the pixel hints).
export function neutraliseCamera(signals, thumbCheck) {
  if (!thumbCheck?.spoof && !thumbCheck?.edited) return signals;
  const tail = thumbCheck.spoof ? CAM_SPOOF_TAIL : CAM_EDITED_TAIL;
  return signals.map((s) => (s.cam ? { ...s, w: 0, strong: false, t: s.t + tail } : s));
}

export function serviceNotes(dfDropped, ops) {
  const notes = [];
  if (dfDropped) notes.push(DF_DROPPED_NOTE);
  if (ops > 0) notes.push(`Cette analyse a consommé ${ops} opération${ops > 1 ? 's' : ''} sur ton quota.`);
  return notes;
}

// A service call that counts, on tally, the operations used and a fallback from
// the face-swap plan.
export function tallied(call, tally) {
  return async (...args) => {
    const answer = await call(...args);
    tally.ops += answer.ops || 0;
    if (answer.dfFallback) tally.dfDropped = true;
    return answer;
  };
}

// Each of count pictures in turn through the service: send(i) resolves
// { answer, ...what to keep } or null when picture i had nothing to send. A stop
// passes on; a picture the service refused as unreadable is counted apart; a fatal
// error (keys, quota, network) ends the loop, since every next call would meet it.
export async function scorePictures(count, send, stop) {
  const run = { scored: [], rejected: 0, lastErr: null, mediaErr: null, fatal: null, dfMax: null };
  for (let i = 0; i < count; i++) {
    if (stop?.aborted) throw abortErr();
    let got;
    try {
      got = await send(i);
    } catch (e) {
      if (isAbort(e)) throw e;
      if (e?.kind === 'media') {
        run.rejected++;
        run.mediaErr = e;
      } else run.lastErr = e;
      if (e?.fatal) {
        run.fatal = e;
        break;
      }
      continue;
    }
    if (!got) continue;
    const { answer, ...kept } = got;
    run.scored.push({ ...kept, score: answer.score, gens: answer.generators });
    if (isNum(answer.deepfake)) run.dfMax = run.dfMax === null ? answer.deepfake : Math.max(run.dfMax, answer.deepfake);
  }
  return run;
}

// What a scoring loop over total pictures gives, whatever the pictures were: with
// too few scores (enough(scored, total) false), the service error to show (the
// last one met, else fallback); with enough, a fatal error met on the way still
// ends the run after this item (serviceStop), and the pictures that got no score
// are said.
export function scoresOutcome(run, total, enough, fallback = null) {
  const n = run.scored.length;
  if (!enough(n, total)) {
    return {
      scored: false,
      apiError: apiErrorOf(run.lastErr) ?? fallback ?? apiErrorOf(run.mediaErr),
      serviceStop: null,
      notes: [],
    };
  }
  const notes = n < total ? [`${n} images sur ${total} ont pu être analysées en ligne.`] : [];
  return { scored: true, apiError: null, serviceStop: apiErrorOf(run.fatal), notes };
}

// The service's weight for a score.
const serviceWeight = (score) =>
  score >= STRONG_SCORE ? WEIGHTS.service.ai : score <= WEAK_SCORE ? WEIGHTS.service.real : WEIGHTS.service.unsure;

// The evidence's signals followed by the service's, in the fixed order: overall
// score (with what it was measured on, for a link), remarks on the scores (the
// thumbnail judged apart), disagreement note, modified zone, face-swap. A
// conclusive finding makes the pixel heuristics moot. A zone that looks AI-made
// lifts the service score to its own, since a small retouch is diluted in the
// whole picture's score. quietDeepfake: a face-swap score under the threshold adds
// nothing (a link's published pictures rarely show faces to judge).
export function finalSignals(
  fileSignals,
  {
    score = null,
    phrase = null,
    remarks = [],
    mixed = null,
    zoneScore = null,
    deepfake = null,
    quietDeepfake = false,
  } = {},
) {
  const strong = fileSignals.some((s) => s.strong);
  const signals = strong ? fileSignals.filter((s) => s.g !== 'heur') : [...fileSignals];
  let fusedScore = isNum(score) ? score : null;
  if (isNum(score)) {
    const on = phrase ? ` ${phrase}` : '';
    const t = `Service d'analyse en ligne : ${pctOf(score)} % de probabilité IA${on}.`;
    const w = serviceWeight(score);
    signals.push(undecidedScore(score) ? { g: 'api', w, t: t + UNDECIDED_TAIL, undecided: true } : { g: 'api', w, t });
  }
  for (const t of remarks) if (t) signals.push({ g: 'note', w: WEIGHTS.thumbVsFrames, t });
  if (mixed) signals.push(mixed);
  if (isNum(zoneScore)) {
    const head = `La zone modifiée, analysée seule par le service en ligne : ${pctOf(zoneScore)} % de probabilité IA`;
    if (zoneScore >= STRONG_SCORE) {
      signals.push({
        g: 'api',
        w: WEIGHTS.zone.ai,
        t: `${head}. Elle a probablement été retouchée ou ajoutée par IA.`,
      });
      fusedScore = Math.max(fusedScore ?? 0, zoneScore);
    } else {
      const tail =
        zoneScore <= WEAK_SCORE ? ' : elle ne semble pas faite par IA (retouche classique ?), sans certitude' : '';
      signals.push({ g: 'note', w: WEIGHTS.zone.note, t: `${head}${tail}.` });
    }
  }
  if (isNum(deepfake) && !(quietDeepfake && deepfake < STRONG_SCORE)) {
    signals.push(
      deepfake >= STRONG_SCORE
        ? {
            g: 'api',
            w: WEIGHTS.deepfake.ai,
            t: `Détection de visages truqués : ${pctOf(deepfake)} % (échange de visage ou visage modifié par IA).`,
          }
        : {
            g: 'api',
            w: WEIGHTS.deepfake.none,
            t: `Aucun visage truqué détecté (${pctOf(deepfake)} %). Ce contrôle ne cherche que les échanges de visage : il ne prouve pas que le fichier est authentique.`,
          },
    );
  }
  return { signals, score: fusedScore };
}

// A hidden thumbnail that shows an edit or another picture is evidence of a
// change that no detector weighs: the result may not read as a clear "authentic".
export function raiseForThumb(f, thumbCheck) {
  if (!(thumbCheck?.edited || thumbCheck?.spoof) || !(f.p < THUMB_FLOOR)) return f;
  return { ...f, p: THUMB_FLOOR, confidence: f.confidence === 'élevée' ? 'moyenne' : f.confidence };
}

export function conflictSignal(f) {
  if (!f.conflict) return null;
  return { g: 'info', w: WEIGHTS.conflict, t: f.conflictKind === 'real' ? CONFLICT_REAL : CONFLICT_FAKE };
}

// The service's guess when it is confident enough, else the first tool that the
// file's metadata names; only for a verdict that leans to AI.
export function pickGenerator(p, guess, tools) {
  if (!(p >= GEN_MIN_P)) return null;
  if (guess && isNum(guess.score) && guess.score >= GEN_MIN_SCORE) return guess;
  if (tools?.length) return { name: tools[0], score: null };
  return null;
}

// The fusion of the signals and the verdict: a hidden thumbnail that shows a
// change keeps the result from reading as authentic, and a conflict between strong
// evidence and the service adds its explanation to the signals.
export function judge(signals, { score = null, deepfake = null, degraded = false, thumbCheck = null } = {}) {
  const f = raiseForThumb(fuse(signals, score, deepfake, { degraded }), thumbCheck);
  const info = conflictSignal(f);
  return { f, verdict: verdictOf(f), signals: info ? [...signals, info] : signals };
}

// The analysis result record, the same for a file and a link: every field named,
// those an analysis has no use for left empty.
export function resultRecord(fields) {
  return {
    verdict: null,
    f: null,
    signals: [],
    frameScores: null,
    frameTimes: null,
    frameViews: null,
    frameShots: null,
    frameCuts: null,
    framesCaption: null,
    notes: [],
    limits: [],
    details: [],
    ops: 0,
    at: Date.now(),
    fresh: true,
    exifThumb: null,
    c2paBefore: null,
    c2paSteps: [],
    hasC2pa: false,
    credNotice: null,
    onlineVideo: false,
    publicImage: null,
    generator: null,
    apiError: null,
    // A fatal service error met after enough pictures were scored: the scores
    // stand, and the run ends after this item as for any fatal error.
    serviceStop: null,
    ...fields,
  };
}

// Rows the pipeline adds after the file's own data rows.
export function extraDetails(hint, thumbCheck, before) {
  const rows = [];
  if (hint?.label) rows.push({ k: 'Provenance probable', v: hint.label });
  if (thumbCheck?.label) rows.push({ k: 'Vignette cachée', v: thumbCheck.label });
  if (before?.label) rows.push({ k: 'Image de départ (C2PA)', v: before.label });
  return rows;
}

// The service failure kept on a result whose local evidence still stands.
export function apiErrorOf(e) {
  if (!e) return null;
  return { text: e.message || String(e), kind: e.kind || 'other', fatal: !!e.fatal };
}

export const isPng = (file) => file?.type === 'image/png' || /\.png$/i.test(file?.name || '');

// Mean noise of the frames that gave statistics, or null.
export function meanNoise(stats) {
  const vals = (stats || []).map((s) => s?.noise).filter(isNum);
  return vals.length ? vals.reduce((a, b) => a + b, 0) / vals.length : null;
}

export function framesNote(count, W, H, scenes) {
  const from = scenes > 1 ? `, choisies dans ${scenes} scènes différentes de la vidéo` : '';
  return `${count} images extraites (${W}×${H})${from}.`;
}

// Enough frames answered when at least half of them, rounded up, got a score.
export const enoughFrames = (scored, total) => total > 0 && scored >= Math.ceil(total / 2);

// The pictures an analysis result holds (hidden thumbnail, starting image, the
// credential steps' thumbnails, a link's published pictures) as object addresses
// and canvases: released when the result is dropped, by a new analysis of its item
// or the item's removal.
export function releaseResult(r) {
  if (!r) return;
  const urls = [
    r.exifThumb?.url,
    r.c2paBefore?.url,
    ...(r.c2paSteps || []).map((s) => s?.thumbUrl),
    ...(r.frameViews || []),
    ...(r.frameShots || []).map((f) => f?.url),
  ];
  for (const u of urls) if (typeof u === 'string' && u.startsWith('blob:')) URL.revokeObjectURL(u);
  for (const c of [r.exifThumb?.canvas, r.c2paBefore?.canvas]) {
    if (c) {
      c.width = 0;
      c.height = 0;
    }
  }
}
