// A video judged from a few still frames: when to take them (an even grid, or one
// per scene), stepping away from uniform frames, rendering the kept ones as JPEG
// pictures the service can score, and turning the per-frame answers into one
// score, one generator map, one guess and a disagreement note.
// The planning and aggregation functions are pure; the ones that seek a video
// element or draw touch the document only when called.
import { pctOf, abortErr, isAbort, VIDEO_ERR } from '../base/util.js';
import { objectUrl } from '../base/types.js';
import { generatorName } from '../verdict/texts.js';
import { statsFromSource, STATS_MAX_SIDE, STATS_MIN_SIDE } from '../verdict/pixels.js';
import { newCanvas, lumaOf, jpegOf } from '../base/canvas.js';
import { WEIGHTS } from '../evidence/weights.js';

const SEEK_SLOW = 'La lecture de la vidéo a pris trop de temps.';
const NO_PICTURE = "Cette vidéo ne contient pas d'image exploitable.";
const ALL_DULL = 'Toutes les images de cette vidéo sont uniformes (noir ou blanc) : rien à analyser.';
// The browser read the file's header but its decoder failed on the pictures (a
// cut or damaged file; the codec message would wrongly blame the format).
const DAMAGED = "Cette vidéo est abîmée ou incomplète : ses images n'ont pas pu être décodées.";

export const SEEK_TIMEOUT_MS = 15000;
const FRAME_GRACE_MS = 250; // wait for a new frame after a seek that may show the same one
const SCENE_MIN_FRAMES = 4; // N below this keeps the grid
const SCENE_MIN_SECONDS = 8; // shorter videos rarely hold more than one shot
const SCENE_MAX_SAMPLES = 48;
const SCENE_SIDE = 8; // px: a sample is the frame reduced to 8 × 8
const SCENE_BUDGET_MS = 1500; // for the first three samples: a slower decoder skips the pass
const CUT_MIN = 14; // gray levels: least mean difference that counts as a cut
const PROBE_SIDE = 16; // px: the dullness probe
const DULL_BELOW = 5; // gray standard deviation of a uniform frame
const TRIES = 3; // seeks per frame: the planned time and two nudges
const NUDGE_SLOT = 0.35; // share of a slot per nudge
const NUDGE_BLIND_S = 0.5; // seconds per nudge without a usable duration
const END_MARGIN_S = 0.05; // a nudge stays this far before the end
const PAST_END_S = 0.05; // a seek that lands this far short of its time met the end
const FRAME_MAX_SIDE = 1024; // px: longer side of a frame picture
const JPEG_QUALITY = 0.92;

const isNum = (x) => typeof x === 'number' && Number.isFinite(x);
const usable = (d) => isNum(d) && d > 0;

// ---- planning

// The centres of `count` equal slots; 0, 1, 2 ... seconds when the duration is unknown.
export function planFrameTimes(duration, count) {
  const times = [];
  for (let i = 0; i < count; i++) times.push(usable(duration) ? (duration * (i + 0.5)) / count : i);
  return times;
}

// Measured from the planned time, so the tries fall at 0, 0.35 and 0.70 of a slot.
export function nudgeTime(base, duration, count, attempt) {
  if (usable(duration) && count > 0) {
    return Math.min(Math.max(0, duration - END_MARGIN_S), base + NUDGE_SLOT * attempt * (duration / count));
  }
  return base + NUDGE_BLIND_S * attempt;
}

// A black or white screen (or any flat frame): nothing for a detector to see.
export function isDullFrame(gray) {
  const n = gray?.length ?? 0;
  if (!n) return true;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += gray[i];
  const mean = sum / n;
  let sq = 0;
  for (let i = 0; i < n; i++) sq += (gray[i] - mean) ** 2;
  return Math.sqrt(sq / n) < DULL_BELOW;
}

// One frame per scene, longest scenes first, completed from the grid; null when
// the samples show fewer than two scenes (the grid then stays).
export function pickSceneTimes(samples, duration, count) {
  if (!Array.isArray(samples) || samples.length < 4 || !usable(duration) || !(count >= 2)) return null;
  const diffs = [];
  for (let k = 1; k < samples.length; k++) diffs.push(meanAbsDiff(samples[k - 1].g, samples[k].g));
  const sorted = [...diffs].sort((a, b) => a - b);
  const threshold = Math.max(CUT_MIN, 3 * sorted[Math.floor(sorted.length / 2)]);

  const step = duration / samples.length;
  const scenes = [];
  const cuts = []; // times of the scene changes, halfway between the two samples
  let first = 0;
  for (let k = 1; k <= samples.length; k++) {
    if (k < samples.length && !(diffs[k - 1] > threshold)) continue;
    if (k < samples.length) cuts.push((samples[k - 1].t + samples[k].t) / 2);
    const a = samples[first].t;
    const b = samples[k - 1].t;
    scenes.push({ time: (a + b) / 2, length: b - a + step });
    first = k;
  }
  if (scenes.length < 2) return null;

  // Array sort is stable: equal lengths keep their order in the video.
  const taken = [...scenes]
    .sort((x, y) => y.length - x.length)
    .slice(0, count)
    .map((s) => s.time);
  const gap = duration / (2 * count);
  for (const t of planFrameTimes(duration, count)) {
    if (taken.length >= count) break;
    if (taken.every((u) => Math.abs(t - u) > gap)) taken.push(t);
  }
  return { times: taken.sort((a, b) => a - b), scenes: scenes.length, cuts };
}

function meanAbsDiff(a, b) {
  const n = Math.min(a?.length ?? 0, b?.length ?? 0);
  if (!n) return 0;
  let s = 0;
  for (let i = 0; i < n; i++) s += Math.abs(a[i] - b[i]);
  return s / n;
}

// ---- the video element

// Resolves once the element shows the frame at `time`. Chromium may fire
// "seeked" a little before the new frame reaches the element (a drawing made at
// once then shows the previous frame, more often on a busy machine), so the wait
// also takes the frame's presentation, or a short grace when the seek lands on
// the frame already shown (no new frame is presented then). A seek that never
// ends (a damaged file, a stalled decoder) rejects after the time-out; an element
// that has failed rejects at once, since no seek can complete on it.
export function seekTo(video, time, timeoutMs = SEEK_TIMEOUT_MS) {
  if (video.error) return Promise.reject(new Error(VIDEO_ERR));
  if (Math.abs(video.currentTime - time) < 0.01 && video.readyState >= 2) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const watchFrames = typeof video.requestVideoFrameCallback === 'function';
    let seeked = false;
    let presented = false;
    let frameCall = null;
    let grace = null;
    const settle = (err) => {
      clearTimeout(timer);
      clearTimeout(grace);
      if (frameCall !== null) video.cancelVideoFrameCallback(frameCall);
      video.removeEventListener('seeked', onSeeked);
      video.removeEventListener('error', onError);
      if (err) reject(err);
      else resolve();
    };
    const onSeeked = () => {
      seeked = true;
      if (presented || !watchFrames) settle(null);
      else grace = setTimeout(() => settle(null), FRAME_GRACE_MS);
    };
    const onError = () => settle(new Error(VIDEO_ERR));
    const timer = setTimeout(() => settle(new Error(SEEK_SLOW)), timeoutMs);
    video.addEventListener('seeked', onSeeked);
    video.addEventListener('error', onError);
    try {
      video.currentTime = time;
    } catch (e) {
      settle(e); // a time the element refuses (not finite)
      return;
    }
    if (watchFrames) {
      frameCall = video.requestVideoFrameCallback(() => {
        frameCall = null;
        presented = true;
        if (seeked) settle(null);
      });
    }
  });
}

// Waits for the duration and size; a file the browser cannot play fails with the
// page's codec message, a load that never ends with the time-out's.
function loadMetadata(video, url, timeoutMs) {
  return new Promise((resolve, reject) => {
    const settle = (err) => {
      clearTimeout(timer);
      video.removeEventListener('loadedmetadata', onLoaded);
      video.removeEventListener('error', onError);
      if (err) reject(err);
      else resolve();
    };
    const onLoaded = () => settle(null);
    const onError = () => settle(new Error(VIDEO_ERR));
    const timer = setTimeout(() => settle(new Error(SEEK_SLOW)), timeoutMs);
    video.addEventListener('loadedmetadata', onLoaded);
    video.addEventListener('error', onError);
    video.src = url;
  });
}

const canvas2d = (width, height, options) => newCanvas(width, height).getContext('2d', options);

// Reads a picture reduced to side × side as gray values. Chromium draws a video
// frame into a canvas made for frequent reading some fifty times slower than into
// a plain one (150 ms against 3 ms for a 1080p frame, measured), so the source is
// reduced on a plain canvas and only the tiny result is copied to the read one.
function grayReader(side) {
  const shrink = canvas2d(side, side);
  const read = canvas2d(side, side, { willReadFrequently: true });
  return (source) => {
    shrink.clearRect(0, 0, side, side);
    shrink.drawImage(source, 0, 0, side, side);
    read.clearRect(0, 0, side, side);
    read.drawImage(shrink.canvas, 0, 0);
    return lumaOf(read.getImageData(0, 0, side, side).data);
  };
}

const halt = (stop) => {
  if (stop?.aborted) throw abortErr();
};

// Samples the video evenly at 8 × 8 pixels and picks one time per scene; null
// when the decoder is too slow for the pass or the video shows one scene.
export async function sceneTimes(video, duration, count, progress, stop, timeoutMs = SEEK_TIMEOUT_MS) {
  const total = Math.min(SCENE_MAX_SAMPLES, 2 * count + 8);
  const grayOf = grayReader(SCENE_SIDE);
  const start = performance.now();
  const samples = [];
  for (let k = 0; k < total; k++) {
    halt(stop);
    progress?.(`Repérage des scènes (${k + 1}/${total})…`, 0);
    const t = (duration * (k + 0.5)) / total;
    await seekTo(video, t, timeoutMs);
    samples.push({ t, g: grayOf(video) });
    if (k === 2 && performance.now() - start > SCENE_BUDGET_MS) return null;
  }
  return pickSceneTimes(samples, duration, count);
}

// The frames of one video file as JPEG pictures with their times, pixel
// statistics and the video's size (and `damaged` when the decoder failed part
// way). Throws an Error with a French message when no frame can be had, and the
// stop error when stopped; the file's object address is released whatever
// happens. `timeoutMs` is the wait allowed for each load and seek.
export async function extractFrames(file, count, progress, stop, { timeoutMs = SEEK_TIMEOUT_MS } = {}) {
  const report = progress || (() => {});
  const url = objectUrl(file);
  let video = offscreenVideo();
  try {
    await loadMetadata(video, url, timeoutMs);
    halt(stop);
    const duration = video.duration;
    const W = video.videoWidth;
    const H = video.videoHeight;
    if (!W || !H) throw new Error(NO_PICTURE);

    let times = planFrameTimes(duration, count);
    let scenes = 0;
    let cuts = [];
    if (count >= SCENE_MIN_FRAMES && usable(duration) && duration >= SCENE_MIN_SECONDS) {
      try {
        const pick = await sceneTimes(video, duration, count, report, stop, timeoutMs);
        if (pick) ({ times, scenes, cuts = [] } = pick);
      } catch (e) {
        if (isAbort(e)) throw e;
        console.warn('sceneTimes', e); // the even grid stays
        // A damaged stretch met by the pass leaves the element failed: a new one
        // (the failed one may still deliver its error event) takes the frames
        // before the damage.
        if (video.error) {
          dropVideo(video);
          video = offscreenVideo();
          await loadMetadata(video, url, timeoutMs);
        }
      }
    }
    return await grabFrames(video, times, duration, { W, H, scenes, cuts }, report, stop, timeoutMs);
  } finally {
    dropVideo(video);
    URL.revokeObjectURL(url);
  }
}

// Never attached to the document; muted and inline so that nothing plays aloud.
function offscreenVideo() {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.preload = 'auto';
  return video;
}

function dropVideo(video) {
  video.removeAttribute('src');
  video.load(); // lets the decoder go now rather than at garbage collection
}

async function grabFrames(video, times, duration, { W, H, scenes, cuts }, report, stop, timeoutMs) {
  const n = times.length;
  const probe = grayReader(PROBE_SIDE);
  const scale = Math.min(1, FRAME_MAX_SIDE / Math.max(W, H));
  const draw = canvas2d(Math.max(1, Math.round(W * scale)), Math.max(1, Math.round(H * scale)));
  const canvas = draw.canvas;
  // The centre square the pixel statistics read, copied at native size on a plain
  // canvas (the statistics' own read canvas would take the slow video path).
  const side = Math.min(STATS_MAX_SIDE, W, H);
  const square = side >= STATS_MIN_SIDE ? canvas2d(side, side) : null;
  // damaged: the decoder failed after some frames were taken; only those are kept.
  const out = { frames: [], stats: [], W, H, times: [], scenes, cuts, damaged: false };

  let ended = false;
  for (let k = 0; k < n && !ended; k++) {
    halt(stop);
    report(`Extraction des images (${k + 1}/${n})…`, k / n);
    let at = times[k];
    let kept = false;
    for (let attempt = 1; attempt <= TRIES; attempt++) {
      try {
        await seekTo(video, at, timeoutMs);
      } catch (e) {
        if (!video.error) throw e;
        // The decoder failed (cut or damaged file): the frames read so far stand.
        if (!out.frames.length) throw new Error(DAMAGED, { cause: e });
        out.damaged = true;
        ended = true;
        break;
      }
      // A video of unknown length (a live recording) stops the seek at its end:
      // later times would all repeat its last frame.
      if (!usable(duration) && video.currentTime < at - PAST_END_S) {
        ended = true;
        break;
      }
      // The frame picture is drawn for every try: the probe reads it from there.
      draw.drawImage(video, 0, 0, canvas.width, canvas.height);
      if (!isDullFrame(probe(canvas))) {
        kept = true;
        break;
      }
      if (attempt < TRIES) {
        halt(stop);
        at = nudgeTime(times[k], duration, n, attempt);
      }
    }
    if (!kept) continue;
    if (square) {
      square.drawImage(video, Math.floor((W - side) / 2), Math.floor((H - side) / 2), side, side, 0, 0, side, side);
      const stats = statsFromSource(square.canvas, side, side); // null when the pixels cannot be read
      if (stats) out.stats.push(stats);
    }
    const blob = await jpegOf(canvas, JPEG_QUALITY);
    if (!blob) {
      console.warn('frame JPEG'); // the frame is dropped, the others still count
      continue;
    }
    out.frames.push(blob);
    out.times.push(at);
  }
  // Canvases of frame size weigh up to 4 MB each until collected.
  for (const c of [canvas, square?.canvas]) if (c) c.width = c.height = 0;
  if (!out.frames.length) throw new Error(ALL_DULL);
  return out;
}

// ---- aggregation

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
    w: WEIGHTS.framesDisagree,
    t: `Les images de la vidéo ne sont pas d'accord entre elles (de ${pctOf(lo)} % à ${pctOf(hi)} %) : seules certaines scènes ont peut-être été générées ou retouchées par IA (montage). Clique sur les barres d'« Image par image » pour les voir.`,
  };
}
