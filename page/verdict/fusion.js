// Evidence fusion in log-odds: file evidence and pixel hints add their weights,
// the service's score enters once through its logit, and the logistic of the
// total is the probability that the content is AI-made. Then the verdict headline
// and the one-line reason under it.
import { clamp } from '../base/util.js';

const META_RANGE = [-2, 5];
const HEUR_RANGE = [-0.6, 0.6];
const PROB_RANGE = [0.03, 0.97]; // the service is never trusted beyond 97 %
const SCORE_TERM_RANGE = [-3.5, 3.5];
const DEEPFAKE_MIN = 0.6;
const DEEPFAKE_SCALE = 0.85;
const DEEPFAKE_TERM_RANGE = [0, 3];
const DEGRADE = 0.8;
// Without the service and without conclusive evidence the estimate stays rough;
// a file name specific to one generator may lift it higher.
const APPROX_RANGE = [-1, 0.35];
const APPROX_NAME_RANGE = [-1, 1.2];
const CONFLICT_TERM = 1;
const SURE_TERM = 1.5;
// A service score strictly inside this band says nothing either way: it takes
// part in the sum, but neither lifts the rough-estimate bounds nor the confidence.
const UNDECIDED = [0.4, 0.6];

// True for a service score that gives no opinion (strictly between 40 and 60 %).
export function undecidedScore(score) {
  return isNum(score) && score > UNDECIDED[0] && score < UNDECIDED[1];
}

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const weightOf = (s) => (isNum(s.w) ? s.w : 0);

function logit(x) {
  const y = clamp(x, PROB_RANGE[0], PROB_RANGE[1]);
  return Math.log(y / (1 - y));
}

function groupSum(signals, g, [lo, hi]) {
  let sum = 0;
  for (const s of signals) if (s.g === g) sum += weightOf(s);
  return clamp(sum, lo, hi);
}

const LOWER = { élevée: 'moyenne', moyenne: 'faible', faible: 'faible' };

// signals: signal records; score, deepfake: the service's probabilities or null;
// options.degraded: the reliability notes weaken the evidence. The link analysis
// hands over the bare flag, so `true` itself also means degraded.
export function fuse(signals, score, deepfake, options) {
  const list = (Array.isArray(signals) ? signals : []).filter((s) => s && typeof s === 'object');
  const hasApi = isNum(score);
  const degraded = options === true || !!options?.degraded;
  const factor = degraded ? DEGRADE : 1;
  const strong = list.filter((s) => s.strong);
  const anyStrong = strong.length > 0;

  const scoreTerm = hasApi ? clamp(logit(score), ...SCORE_TERM_RANGE) * factor : 0;
  const dfTerm =
    isNum(deepfake) && deepfake >= DEEPFAKE_MIN
      ? clamp(DEEPFAKE_SCALE * logit(deepfake), ...DEEPFAKE_TERM_RANGE) * factor
      : 0;
  // A face-swap score only sharpens a service answer; alone it counts for nothing.
  let serviceTerm = 0;
  if (hasApi) serviceTerm = dfTerm > 0 ? Math.max(scoreTerm, dfTerm) : scoreTerm;

  let total = groupSum(list, 'meta', META_RANGE) + groupSum(list, 'heur', HEUR_RANGE) + serviceTerm;
  // A face-swap score that decided the service term is an opinion of its own.
  const undecided = hasApi && undecidedScore(score) && !(dfTerm > scoreTerm && dfTerm > 0);
  const opinion = hasApi && !undecided;
  const approx = !opinion && !anyStrong;
  if (approx) {
    const range = list.some((s) => s.nameHint === true) ? APPROX_NAME_RANGE : APPROX_RANGE;
    total = clamp(total, ...range);
  }
  const p = 1 / (1 + Math.exp(-total));

  const fakeClash = hasApi && strong.some((s) => weightOf(s) > 0) && serviceTerm < -CONFLICT_TERM;
  const realClash = hasApi && strong.some((s) => weightOf(s) < 0) && serviceTerm > CONFLICT_TERM;
  const conflict = fakeClash || realClash;

  let confidence;
  if (conflict) confidence = 'faible';
  else if ((opinion && Math.abs(serviceTerm) >= SURE_TERM) || anyStrong) confidence = 'élevée';
  else confidence = opinion ? 'moyenne' : 'faible';
  if (degraded && !anyStrong) confidence = LOWER[confidence];

  return {
    p,
    confidence,
    conflict,
    conflictKind: conflict ? (realClash ? 'real' : 'fake') : null,
    hasApi,
    undecided,
    reason: hasApi && dfTerm > 0 && dfTerm > scoreTerm ? 'deepfake' : 'genai',
    approx,
  };
}

const T_CONFLICT = 'Signaux contradictoires';
const T_FAKE_SURE = 'Très probablement généré ou modifié par IA';
const T_FAKE = 'Probablement généré ou modifié par IA';
const T_REAL_SURE = 'Très probablement authentique';
const T_REAL = 'Probablement authentique';
const T_UNKNOWN = 'Indéterminé';
const T_DEEPFAKE_SURE = 'Visage très probablement truqué (deepfake)';
const T_DEEPFAKE = 'Visage probablement truqué (deepfake)';
const WEAK_SUFFIX = ' (faible fiabilité)';

function baseVerdict({ p, conflict, approx }) {
  if (conflict) return { kind: 'unknown', title: T_CONFLICT };
  if (p >= 0.8) return { kind: 'fake', title: T_FAKE_SURE };
  if (p >= 0.6) return { kind: 'fake', title: T_FAKE };
  if (p <= 0.2) return { kind: 'real', title: T_REAL_SURE };
  if (p <= (approx ? 0.3 : 0.4)) return { kind: 'real', title: T_REAL };
  return { kind: 'unknown', title: T_UNKNOWN };
}

export function verdictOf(f) {
  const v = baseVerdict(f);
  if (v.kind === 'fake' && f.reason === 'deepfake') v.title = f.p >= 0.8 ? T_DEEPFAKE_SURE : T_DEEPFAKE;
  if (f.confidence === 'faible' && !f.conflict && v.kind !== 'unknown') v.title += WEAK_SUFFIX;
  return v;
}

// The heaviest signal of a list; on equal weight a strong one, then the earlier.
function best(list) {
  let top = null;
  for (const s of list) {
    const a = Math.abs(weightOf(s));
    if (!top) {
      top = s;
      continue;
    }
    const b = Math.abs(weightOf(top));
    if (a > b || (a === b && s.strong && !top.strong)) top = s;
  }
  return top;
}

// The one-sentence reason under the headline, or "" when no signal explains it.
export function whyLine(signals, f, kind) {
  let list = (Array.isArray(signals) ? signals : []).filter((s) => s && typeof s.t === 'string' && s.t !== '');
  let pick;
  // An undecided service answer explains nothing.
  list = list.filter((s) => !s.undecided);
  if (f?.conflict) pick = list.find((s) => s.g === 'info');
  else if (kind === 'fake') pick = best(list.filter((s) => weightOf(s) >= 0.5));
  else if (kind === 'real') pick = best(list.filter((s) => weightOf(s) <= -0.5));
  else if (f?.hasApi) {
    pick = list.find((s) => s.why) || best(list.filter((s) => s.g === 'api')) || list.find((s) => s.forged);
  } else pick = list.find((s) => s.forged || s.why);
  return pick ? pick.t : '';
}
