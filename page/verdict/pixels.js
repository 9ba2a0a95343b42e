// Pixel heuristics: a robust sensor-noise estimate on a centred gray square, the
// signals it gives, the "generator-like dimensions" hint and the notes that say
// when the evidence is too weak to trust fully.
//
// The computing core (`pixelStats`, `grayOfRgba`) is pure so node tests run it on
// synthetic images; only `statsFromSource` touches the browser, and it creates its
// canvas on first use.
import { newCanvas, ctx2d, lumaOf } from '../base/canvas.js';
import { WEIGHTS } from '../evidence/weights.js';

export const STATS_MAX_SIDE = 512; // px: caps one statistic at 510 × 510 residuals
export const STATS_MIN_SIDE = 128; // px: below this the median is too noisy to mean anything

// Median of |pixel − 3×3 mean| of Gaussian noise σ is 0.6745 × 0.9428 σ: 1.4826
// turns a median into a standard deviation, 0.94 removes the neighbourhood's share.
const MAD_TO_SIGMA = 1.4826;
const RESIDUAL_SHARE = 0.94;

const SMOOTH_BELOW = 0.5;
const GRAINY_ABOVE = 1.8;
const SMOOTH_TEXT = 'Image très lisse, presque sans bruit de capteur (indice faible).';
const GRAIN_VIDEO_TEXT = 'Grain naturel présent dans les images de la vidéo (indice faible).';
const GRAIN_IMAGE_TEXT = 'Bruit naturel de type capteur photo (indice faible).';

// Gray values (0.299 R + 0.587 G + 0.114 B) of the first `count` RGBA pixels.
export const grayOfRgba = (rgba, count) => lumaOf(rgba, new Float32Array(count));

// The element that would sit at index k once `a` is sorted ascending (`a` is
// reordered). Selection instead of a full sort makes a 512 px statistic about
// three times faster; a sort of what is left takes over when partitions keep
// coming out lopsided, so a crafted picture cannot make it quadratic.
export function kthSmallest(a, k) {
  let lo = 0;
  let hi = a.length - 1;
  let rounds = 2 * Math.ceil(Math.log2(a.length + 1)) + 8;
  while (hi > lo) {
    if (rounds-- === 0) {
      a.subarray(lo, hi + 1).sort();
      break;
    }
    const x = a[lo];
    const y = a[(lo + hi) >> 1];
    const z = a[hi];
    const pivot = x < y ? (y < z ? y : x < z ? z : x) : x < z ? x : y < z ? z : y;
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (i <= hi && a[i] < pivot) i++;
      while (j >= lo && a[j] > pivot) j--;
      if (i <= j) {
        const t = a[i];
        a[i++] = a[j];
        a[j--] = t;
      }
    }
    // Now a[lo..j] <= pivot <= a[i..hi], and anything between equals the pivot.
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else break;
  }
  return a[k];
}

// Noise of a side × side gray square (row-major): the median absolute residual
// against the 3 × 3 mean of the interior pixels, scaled to a standard deviation.
export function pixelStats(gray, side) {
  if (!Number.isInteger(side) || side < STATS_MIN_SIDE) return null;
  if (!gray || gray.length < side * side) return null;
  const inner = side - 2;
  const res = new Float64Array(inner * inner);
  let k = 0;
  for (let y = 1; y <= inner; y++) {
    const up = (y - 1) * side;
    const mid = y * side;
    const down = (y + 1) * side;
    for (let x = 1; x <= inner; x++) {
      const sum =
        gray[up + x - 1] +
        gray[up + x] +
        gray[up + x + 1] +
        gray[mid + x - 1] +
        gray[mid + x] +
        gray[mid + x + 1] +
        gray[down + x - 1] +
        gray[down + x] +
        gray[down + x + 1];
      res[k++] = Math.abs(gray[mid + x] - sum / 9);
    }
  }
  const noise = (MAD_TO_SIGMA * kthSmallest(res, Math.floor(res.length / 2))) / RESIDUAL_SHARE;
  return Number.isFinite(noise) ? { noise } : null;
}

// The one scratch canvas of all pixel statistics, made on first use (never at
// import time, so node can load this module).
let cvs = null;
let cx = null;

function scratch() {
  if (!cx) {
    cvs = newCanvas(1, 1);
    cx = ctx2d(cvs);
  }
  return cx;
}

// Statistics of the centred square (at most 512 px) of a drawable source: a
// decoded bitmap or a video element showing a frame. Null when the square is under
// 128 px or the pixels cannot be read (a source the page may not read back).
export function statsFromSource(source, width, height) {
  const side = Math.min(STATS_MAX_SIDE, Math.floor(width), Math.floor(height));
  if (!(side >= STATS_MIN_SIDE)) return null;
  try {
    const ctx = scratch();
    if (cvs.width !== side) cvs.width = side;
    if (cvs.height !== side) cvs.height = side;
    ctx.clearRect(0, 0, side, side);
    const left = Math.floor((width - side) / 2);
    const top = Math.floor((height - side) / 2);
    ctx.drawImage(source, left, top, side, side, 0, 0, side, side);
    const { data } = ctx.getImageData(0, 0, side, side);
    return pixelStats(grayOfRgba(data, side * side), side);
  } catch {
    return null;
  }
}

// Zero or one "heur" signal from the noise level; a video never counts as smooth
// because its compression flattens real footage too.
export function pixelSignals(stats, factor, isVideo) {
  const noise = stats?.noise;
  if (typeof noise !== 'number' || !Number.isFinite(noise)) return [];
  if (noise < SMOOTH_BELOW) {
    return isVideo ? [] : [{ g: 'heur', w: WEIGHTS.smooth * factor, t: SMOOTH_TEXT }];
  }
  if (noise > GRAINY_ABOVE) {
    return [{ g: 'heur', w: WEIGHTS.grain * factor, t: isVideo ? GRAIN_VIDEO_TEXT : GRAIN_IMAGE_TEXT }];
  }
  return [];
}

const DIM_STEP = 64;
const DIM_MIN_SHORT = 512;
const DIM_MAX_LONG = 2560;

const isSize = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

// Generators output sides that are multiples of 64 in a narrow range; a camera
// signal rules the hint out.
export function dimSignal(width, height, hasCamera) {
  if (hasCamera || !isSize(width) || !isSize(height)) return null;
  if (width % DIM_STEP !== 0 || height % DIM_STEP !== 0) return null;
  if (Math.min(width, height) < DIM_MIN_SHORT || Math.max(width, height) > DIM_MAX_LONG) return null;
  return {
    g: 'heur',
    w: WEIGHTS.dimensions,
    t: `Dimensions ${width}×${height} fréquentes chez les générateurs d'images (multiples de 64), mais aussi chez des images retaillées (indice faible).`,
  };
}

const SMALL_SIDE = 256;
const LOW_QUALITY = 60;

// Limits that weaken any detector: a small picture, heavy JPEG compression.
export function reliabilityNotes({ isVideo, w, h, quality } = {}) {
  const notes = [];
  let degraded = false;
  if (isSize(w) && isSize(h) && Math.min(w, h) < SMALL_SIDE) {
    degraded = true;
    notes.push(
      `${isVideo ? 'Vidéo' : 'Image'} de petite taille (${w}×${h}) : les détecteurs sont nettement moins fiables sous 256 pixels.`,
    );
  }
  if (typeof quality === 'number' && Number.isFinite(quality) && quality < LOW_QUALITY) {
    degraded = true;
    notes.push(
      `Image fortement compressée (qualité JPEG estimée à ${quality} %) : la compression efface une partie des traces laissées par l'IA.`,
    );
  }
  return { notes, degraded };
}
