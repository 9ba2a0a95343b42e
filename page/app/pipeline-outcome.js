// The closing steps of one analysis, as pure functions: the notes about the
// service, the service's own signals, the thumbnail and conflict adjustments of
// the fusion, the generator to show and the analysis result record. No DOM and no
// imports beyond util, so node tests run them on plain records.
import { pctOf } from '../base/util.js';
import { undecidedScore } from '../verdict/fusion.js';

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

const STRONG_SCORE = 0.6; // service, zone and face-swap scores from here on point to AI
const WEAK_SCORE = 0.4; // service and zone scores up to here point to a real capture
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

// The file's signals followed by the service's, in the fixed order: overall
// score, disagreement note, modified zone, face-swap. A conclusive finding makes
// the pixel heuristics moot. A zone that looks AI-made lifts the service score
// to its own, since a small retouch is diluted in the whole picture's score.
export function finalSignals(fileSignals, { score = null, mixed = null, zoneScore = null, deepfake = null } = {}) {
  const strong = fileSignals.some((s) => s.strong);
  const signals = strong ? fileSignals.filter((s) => s.g !== 'heur') : [...fileSignals];
  let fusedScore = isNum(score) ? score : null;
  if (isNum(score)) {
    const w = score >= STRONG_SCORE ? 2 : score <= WEAK_SCORE ? -2 : 0;
    const t = `Service d'analyse en ligne : ${pctOf(score)} % de probabilité IA.`;
    signals.push(undecidedScore(score) ? { g: 'api', w, t: t + UNDECIDED_TAIL, undecided: true } : { g: 'api', w, t });
  }
  if (mixed) signals.push(mixed);
  if (isNum(zoneScore)) {
    const head = `La zone modifiée, analysée seule par le service en ligne : ${pctOf(zoneScore)} % de probabilité IA`;
    if (zoneScore >= STRONG_SCORE) {
      signals.push({ g: 'api', w: 2, t: `${head}. Elle a probablement été retouchée ou ajoutée par IA.` });
      fusedScore = Math.max(fusedScore ?? 0, zoneScore);
    } else {
      const tail =
        zoneScore <= WEAK_SCORE ? ' : elle ne semble pas faite par IA (retouche classique ?), sans certitude' : '';
      signals.push({ g: 'note', w: 0, t: `${head}${tail}.` });
    }
  }
  if (isNum(deepfake)) {
    signals.push(
      deepfake >= STRONG_SCORE
        ? {
            g: 'api',
            w: 1.5,
            t: `Détection de visages truqués : ${pctOf(deepfake)} % (échange de visage ou visage modifié par IA).`,
          }
        : {
            g: 'api',
            w: 0,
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
  return { g: 'info', w: 0, t: f.conflictKind === 'real' ? CONFLICT_REAL : CONFLICT_FAKE };
}

// The service's guess when it is confident enough, else the first tool that the
// file's metadata names; only for a verdict that leans to AI.
export function pickGenerator(p, guess, tools) {
  if (!(p >= GEN_MIN_P)) return null;
  if (guess && isNum(guess.score) && guess.score >= GEN_MIN_SCORE) return guess;
  if (tools?.length) return { name: tools[0], score: null };
  return null;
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
