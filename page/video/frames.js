// Per-frame service answers of a video (or of a site's published pictures) turned
// into one score, one generator map, one guess and a disagreement note.
// Pure: the extraction of frames themselves lives with the video element code.
import { pctOf } from '../base/util.js';
import { generatorName } from '../verdict/texts.js';

const isNum = (x) => typeof x === 'number' && Number.isFinite(x);

// Half the mean, half the upper quartile: one strongly generated scene pulls the
// score up without a single outlier frame deciding alone.
export function aggregateFrames(scores) {
  const nums = (Array.isArray(scores) ? scores : []).filter(isNum);
  if (!nums.length) return null;
  const n = nums.length;
  const sorted = [...nums].sort((a, b) => a - b);
  const upper = sorted[Math.min(n - 1, Math.floor(0.75 * n))];
  const mean = nums.reduce((s, x) => s + x, 0) / n;
  return 0.5 * mean + 0.5 * upper;
}

// Mean per generator over the frames that reported it, keys in first-met order.
export function mergeGenerators(maps) {
  const sums = new Map();
  for (const m of Array.isArray(maps) ? maps : []) {
    if (!m || typeof m !== 'object') continue;
    for (const [key, v] of Object.entries(m)) {
      if (!isNum(v)) continue;
      const acc = sums.get(key) || { sum: 0, count: 0 };
      acc.sum += v;
      acc.count += 1;
      sums.set(key, acc);
    }
  }
  if (!sums.size) return null;
  const out = {};
  for (const [key, { sum, count }] of sums) out[key] = sum / count;
  return out;
}

// Highest entry; a tie keeps the key met first.
export function topGenerator(map) {
  if (!map || typeof map !== 'object') return null;
  let best = null;
  for (const [key, v] of Object.entries(map)) {
    if (isNum(v) && (!best || v > best.score)) best = { key, score: v };
  }
  return best ? { name: generatorName(best.key), score: best.score } : null;
}

// Frames that strongly disagree hint at a montage of generated and real scenes.
export function mixedFrames(scores) {
  const nums = (Array.isArray(scores) ? scores : []).filter(isNum);
  if (nums.length < 3) return null;
  const lo = Math.min(...nums);
  const hi = Math.max(...nums);
  if (hi < 0.8 || lo > 0.25) return null;
  return {
    g: 'note',
    w: 0,
    t: `Les images de la vidéo ne sont pas d'accord entre elles (de ${pctOf(lo)} % à ${pctOf(hi)} %) : seules certaines scènes ont peut-être été générées ou retouchées par IA (montage). Clique sur les barres d'« Image par image » pour les voir.`,
  };
}
