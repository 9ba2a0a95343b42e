// The lenses over the preview: computed views of the shown picture (compression
// error levels, noise, the hidden thumbnail, the credentials' starting image, the
// difference with another queued picture) drawn on the canvas that lies over the
// stage, with a fixed note under the bar. Also the copy of the shown picture to
// the clipboard.
//
// A 12-megapixel photo is a lot of pixels for the page's one thread: maps are read,
// computed and drawn in bands with a pause between them, so the page stays
// responsive, and a lens job that has been overtaken stops at its next pause.
// heatImage and noiseBlocks are pure (node tests run them).
import { $ } from '../base/dom.js';
import { items, busy, selected } from '../base/state.js';
import { newCanvas, ctx2d, pixelsOf, canvasBlob, dropCanvas, lumaOf, nextTask, jpegOf } from '../base/canvas.js';
import { aspectGap } from './thumbnail.js';
import { loadImg } from '../evidence/heif.js';

export const LENS_NOTES = {
  ela: "Carte de compression : chaque zone est recompressée, et ce qui change le plus apparaît en clair. Une zone qui ressort nettement du reste, avec des contours précis (visage, objet, texte ajouté), a pu être collée ou retouchée. Les bords et les détails fins ressortent toujours un peu : ce n'est pas suspect.",
  noise:
    'Carte du bruit : une photo a un grain régulier partout. Une zone bien plus sombre (trop lisse) ou plus claire que le reste, aux contours nets, a pu être ajoutée ou générée. Une image entièrement générée paraît souvent sombre et uniforme.',
  thumb:
    "Vignette cachée : petite image que l'appareil a enregistrée dans le fichier au moment de la prise de vue. Si elle diffère de l'image (objet en plus ou en moins, autre scène, autre cadrage), l'image a été modifiée après coup. Elle est floue : c'est normal, elle est minuscule.",
  before:
    "Avant : l'image de départ, telle que l'enregistrent les identifiants de contenu (C2PA) au moment de la modification. Compare-la à l'image pour voir ce qui a changé. Elle est petite : c'est normal.",
  diff: "Différences avec l'autre image : les zones claires ont changé. Si les deux images n'ont pas exactement le même cadrage, tous les contours ressortent : la comparaison n'est alors pas significative.",
};
const COMPUTING = 'Calcul de la carte…';
const CANNOT = "Impossible d'examiner cette image ici : elle vient d'un autre site, qui ne l'autorise pas.";
const DIFF_WARN =
  "Attention : les deux images n'ont pas les mêmes proportions (recadrage ?) : la comparaison est approximative.";

const LENS_PIXELS = 12000000;
const CLIP_PIXELS = 16000000;
const ELA_QUALITY = 0.9;
const ELA_QUANTILE = 0.995;
const NOISE_QUANTILE = 0.98;
const DIFF_QUANTILE = 0.995;
const DIFF_ASPECT = 0.03;
const NOISE_MIN_BLOCK = 8;
const NOISE_BLOCKS_ACROSS = 160; // the longer side holds about this many blocks
const RAMP_SAMPLES = 200000; // every k-th value, k = floor(count / this)
const RAMP_FLOOR = 0.001;
const BAND_PIXELS = 1 << 20; // pixels handled between two pauses

export let lens = 'image';
export let lensJob = 0;

// ---- the ramp (pure)

// Reference of the grey ramp: the quantile of a regular sample of the values
// (bytes are counted rather than sorted: the same element, found sooner).
function rampReference(values, quantile) {
  const n = values.length;
  const k = Math.max(1, Math.floor(n / RAMP_SAMPLES));
  const m = Math.ceil(n / k);
  if (!m) return RAMP_FLOOR;
  const at = Math.floor((m - 1) * quantile);
  let ref;
  if (values instanceof Uint8Array) {
    const counts = new Uint32Array(256);
    for (let i = 0; i < n; i += k) counts[values[i]]++;
    let seen = 0;
    for (ref = 0; ref < 255 && seen + counts[ref] <= at; ref++) seen += counts[ref];
  } else {
    const sample = new Float64Array(m);
    for (let i = 0, j = 0; i < n; i += k, j++) sample[j] = values[i];
    sample.sort();
    ref = sample[at];
  }
  return Math.max(RAMP_FLOOR, ref);
}

const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;
// One opaque grey pixel as a 32-bit word of RGBA bytes.
const greyWord = (g) =>
  LITTLE_ENDIAN ? (0xff000000 | (g << 16) | (g << 8) | g) >>> 0 : ((g << 24) | (g << 16) | (g << 8) | 0xff) >>> 0;

// Paints values [from, to) into RGBA bytes from the out's first pixel on, one word
// per pixel; byte values (error levels, differences) through a table of their 256
// greys.
function rampPainter(values, ref) {
  const grey = (v) => Math.round(255 * Math.sqrt(Math.min(1, v / ref)));
  const table = values instanceof Uint8Array ? Uint32Array.from({ length: 256 }, (_, v) => greyWord(grey(v))) : null;
  return (out, from, to) => {
    const words = new Uint32Array(out.buffer, out.byteOffset, out.length >> 2);
    if (table) for (let i = from, o = 0; i < to; i++, o++) words[o] = table[values[i]];
    else for (let i = from, o = 0; i < to; i++, o++) words[o] = greyWord(grey(values[i]));
  };
}

export function heatImage(values, width, height, quantile) {
  const out = new Uint8ClampedArray(width * height * 4);
  rampPainter(values, rampReference(values, quantile))(out, 0, Math.min(values.length, width * height));
  return out;
}

// ---- noise (pure)

// Median of a[0..n) by selection (the element a sort would put at k), in place.
function selectKth(a, n, k) {
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const pivot = a[(lo + hi) >> 1];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) {
        const t = a[i];
        a[i] = a[j];
        a[j] = t;
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return a[k];
  }
  return a[k];
}

const noiseGrid = (width, height, block) => ({
  bw: Math.max(1, Math.floor(width / block)),
  bh: Math.max(1, Math.floor(height / block)),
});

// Block rows [by0, by1) of the noise grid into v.
function noiseRows(grey, width, height, block, v, bw, by0, by1) {
  const scratch = new Float64Array(block * block);
  for (let by = by0; by < by1; by++) {
    const y0 = Math.max(1, by * block);
    const y1 = Math.min(height - 1, (by + 1) * block);
    for (let bx = 0; bx < bw; bx++) {
      const x0 = Math.max(1, bx * block);
      const x1 = Math.min(width - 1, (bx + 1) * block);
      let n = 0;
      for (let y = y0; y < y1; y++) {
        for (let x = x0, i = y * width + x0; x < x1; x++, i++) {
          scratch[n++] = Math.abs(4 * grey[i] - grey[i - 1] - grey[i + 1] - grey[i - width] - grey[i + width]);
        }
      }
      v[by * bw + bx] = n ? selectKth(scratch, n, n >> 1) : 0;
    }
  }
}

// One value per block: the median Laplacian residual of its inner pixels.
export function noiseBlocks(grey, width, height, block) {
  const { bw, bh } = noiseGrid(width, height, block);
  const v = new Float64Array(bw * bh);
  noiseRows(grey, width, height, block, v, bw, 0, bh);
  return { v, bw, bh };
}

// ---- pixels of the shown media
//
// A drawn picture is rasterised when it is first read, all at once: the maps
// draw and read their sources band by band instead, into one small canvas, and
// decode and encode pictures off the page's thread (createImageBitmap of bytes,
// convertToBlob of a bitmap).

class Overtaken extends Error {}

const always = () => true;
const bandRows = (w) => Math.max(1, Math.floor(BAND_PIXELS / w));

// Draws source a (and b over it with the "difference" blend: |a − b| per channel,
// computed by the canvas) band by band; fn(rgba, firstPixel, pixelCount) per band.
async function eachBand(a, b, w, h, live, fn) {
  const rows = bandRows(w);
  const band = newCanvas(w, Math.min(rows, h));
  const g = ctx2d(band);
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = 'high';
  try {
    for (let y = 0; y < h; y += rows) {
      const n = Math.min(rows, h - y);
      g.globalCompositeOperation = 'copy';
      g.drawImage(a, 0, y, w, n, 0, 0, w, n);
      if (b) {
        g.globalCompositeOperation = 'difference';
        g.drawImage(b, 0, y, w, n, 0, 0, w, n);
      }
      fn(g.getImageData(0, 0, w, n).data, y * w, n * w);
      await nextTask();
      if (!live()) throw new Overtaken();
    }
  } finally {
    dropCanvas(band);
  }
}

// Largest channel difference of a and b (same size), per pixel.
async function channelDiff(a, b, w, h, live) {
  const v = new Uint8Array(w * h);
  await eachBand(a, b, w, h, live, (p, first, count) => {
    for (let i = 0, o = first; i < count * 4; i += 4, o++) {
      const r = p[i];
      const g = p[i + 1];
      const bl = p[i + 2];
      v[o] = r > g ? (r > bl ? r : bl) : g > bl ? g : bl;
    }
  });
  return v;
}

async function greyOf(source, w, h, live) {
  const grey = new Float32Array(w * h);
  await eachBand(source, null, w, h, live, (p, first, count) => lumaOf(p, grey.subarray(first, first + count)));
  return grey;
}

// A map of values on the grey ramp, painted only as it is drawn, band by band:
// no full-size copy of the picture is made for it.
function rampMap(values, w, h, quantile) {
  return { w, h, paint: rampPainter(values, rampReference(values, quantile)) };
}

// The bytes of a map (painted ones made whole).
function pixelsOfMap(map) {
  if (map.px) return map.px;
  const px = new Uint8ClampedArray(map.w * map.h * 4);
  map.paint(px, 0, map.w * map.h);
  return px;
}

// The media's size scaled down to at most maxPixels, or null without a picture.
function grabSize(media, maxPixels) {
  if (!media) return null;
  const isVideo = media.tagName === 'VIDEO';
  const w = isVideo ? media.videoWidth : media.naturalWidth;
  const h = isVideo ? media.videoHeight : media.naturalHeight;
  if (!(w > 0 && h > 0)) return null;
  const scale = Math.min(1, Math.sqrt(maxPixels / (w * h)));
  return { w: Math.max(1, Math.round(w * scale)), h: Math.max(1, Math.round(h * scale)), scaled: scale < 1 };
}

export function grabPixels(media, maxPixels) {
  const size = grabSize(media, maxPixels);
  if (!size) return null;
  const c = newCanvas(size.w, size.h);
  ctx2d(c).drawImage(media, 0, 0, c.width, c.height);
  return c;
}

// A picture held by the page (blob: or data: address) decoded and scaled from its
// bytes, off the page's thread; null when that is not possible.
async function decodeAt(url, w, h) {
  if (!/^(blob|data):/.test(url || '')) return null;
  try {
    const blob = await (await fetch(url)).blob();
    const bmp = await createImageBitmap(blob, { resizeWidth: w, resizeHeight: h, resizeQuality: 'high' });
    if (bmp.width === w && bmp.height === h) return bmp;
    bmp.close();
  } catch {
    // not decodable from its bytes (a drawing, say): the element is drawn instead
  }
  return null;
}

// The shown picture at most maxPixels, as a bitmap; a video frame, or a picture of
// another site, is drawn from the element.
async function grabBitmap(media, maxPixels) {
  const size = grabSize(media, maxPixels);
  if (!size) return null;
  const fast = media.tagName === 'IMG' && (await decodeAt(media.currentSrc || media.src, size.w, size.h));
  if (fast) return fast;
  const c = grabPixels(media, maxPixels);
  try {
    return await createImageBitmap(c);
  } finally {
    dropCanvas(c);
  }
}

// source: the grabbed picture (a canvas or a bitmap). The lens draws the ramp
// map as it paints it; elaMap and diffMap hand over its bytes.
async function elaRamp(source, live) {
  const { width: w, height: h } = source;
  const jpeg = await jpegOf(source, ELA_QUALITY);
  if (!jpeg) throw new Error('encodage impossible');
  const again = await createImageBitmap(jpeg);
  try {
    if (!live()) throw new Overtaken();
    const v = await channelDiff(source, again, w, h, live);
    return rampMap(v, w, h, ELA_QUANTILE);
  } finally {
    again.close();
  }
}

const noiseBlock = (w, h) => Math.max(NOISE_MIN_BLOCK, Math.round(Math.max(w, h) / NOISE_BLOCKS_ACROSS));

// The map is one pixel per block.
export function noiseMap(canvas) {
  const { width: w, height: h } = canvas;
  const { v, bw, bh } = noiseBlocks(lumaOf(pixelsOf(canvas)), w, h, noiseBlock(w, h));
  return { px: heatImage(v, bw, bh, NOISE_QUANTILE), w: bw, h: bh };
}

// noiseMap in bands of block rows, for the lens.
async function noiseMapInBands(source, live) {
  const { width: w, height: h } = source;
  const grey = await greyOf(source, w, h, live);
  const block = noiseBlock(w, h);
  const { bw, bh } = noiseGrid(w, h, block);
  const v = new Float64Array(bw * bh);
  const step = Math.max(1, Math.floor(BAND_PIXELS / (bw * block * block)));
  for (let by = 0; by < bh; by += step) {
    noiseRows(grey, w, h, block, v, bw, by, Math.min(bh, by + step));
    await nextTask();
    if (!live()) throw new Overtaken();
  }
  return { px: heatImage(v, bw, bh, NOISE_QUANTILE), w: bw, h: bh };
}

// source: the grabbed picture; the item chosen in diffWith is stretched to its size.
async function diffRamp(source, live) {
  const id = Number($('diffWith')?.value);
  const other = items.find((it) => it.id === id);
  if (!other?.url) throw new Error('aucune image à comparer');
  const img = await loadImg(other.url);
  const { width: w, height: h } = source;
  const warn = aspectGap(img.naturalWidth, img.naturalHeight, w, h) > DIFF_ASPECT ? DIFF_WARN : '';
  let stretched = await decodeAt(other.url, w, h);
  if (!stretched) {
    const c = newCanvas(w, h);
    const g = ctx2d(c);
    g.imageSmoothingQuality = 'high';
    g.drawImage(img, 0, 0, w, h);
    stretched = await createImageBitmap(c);
    dropCanvas(c);
  }
  try {
    if (!live()) throw new Overtaken();
    const v = await channelDiff(source, stretched, w, h, live);
    return { ...rampMap(v, w, h, DIFF_QUANTILE), warn };
  } finally {
    stretched.close();
  }
}

const withPixels = (m) => ({ px: pixelsOfMap(m), w: m.w, h: m.h, ...(m.warn === undefined ? {} : { warn: m.warn }) });
export const elaMap = async (source, live = always) => withPixels(await elaRamp(source, live));
export const diffMap = async (source, live = always) => withPixels(await diffRamp(source, live));

// The stored pictures of the selected result are their own maps.
export function thumbMap(lensName) {
  const r = selected()?.result;
  const canvas = lensName === 'before' ? r?.c2paBefore?.canvas : r?.exifThumb?.canvas;
  if (!canvas?.width) throw new Error('aucune image enregistrée');
  const w = canvas.width;
  const h = canvas.height;
  return { px: ctx2d(canvas).getImageData(0, 0, w, h).data, w, h };
}

// Each lens's map from the shown media; the stored pictures need no grab.
const MAPS = {
  ela: async (media, live) => withGrab(media, (bmp) => elaRamp(bmp, live)),
  noise: async (media, live) => withGrab(media, (bmp) => noiseMapInBands(bmp, live)),
  thumb: () => thumbMap('thumb'),
  before: () => thumbMap('before'),
  diff: async (media, live) => withGrab(media, (bmp) => diffRamp(bmp, live)),
};

// The last picture grabbed for a lens, kept while it is shown: the next lens on
// it starts from its pixels instead of decoding it again. Video frames change
// and are grabbed each time.
let kept = { media: null, bmp: null };

function dropKept() {
  kept.bmp?.then((b) => b?.close()).catch(() => {}); // a grab that failed holds nothing
  kept = { media: null, bmp: null };
}

async function withGrab(media, fn) {
  if (kept.media !== media) {
    dropKept();
    if (media.tagName === 'IMG') kept = { media, bmp: grabBitmap(media, LENS_PIXELS) };
  }
  const own = kept.media === media ? null : await grabBitmap(media, LENS_PIXELS);
  const bmp = own || (await kept.bmp);
  if (!bmp) throw new Error('rien à examiner');
  try {
    return await fn(bmp);
  } finally {
    own?.close();
  }
}

// ---- the lens bar

export function mediaShown() {
  return $('well')?.querySelector(':scope > img, :scope > video') || null;
}

function showNote(text) {
  const note = $('lensNote');
  note.textContent = text;
  note.hidden = !text;
}

export function markLens(name) {
  for (const b of document.querySelectorAll('#lenses .lens')) {
    const on = b.dataset.lens === name;
    b.classList.toggle('is-on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  $('diffPick').hidden = name !== 'diff';
}

export function resetLens() {
  if (kept.media && kept.media !== mediaShown()) dropKept();
  lens = 'image';
  markLens('image');
  const view = $('lensView');
  view.hidden = true;
  view.classList.remove('is-blocks');
  showNote('');
}

async function drawMap(map, live) {
  const { w, h } = map;
  const view = $('lensView');
  view.width = w;
  view.height = h;
  const g = view.getContext('2d');
  const rows = bandRows(w);
  const band = map.px ? null : new ImageData(w, Math.min(rows, h));
  const whole = map.px ? new ImageData(map.px, w, h) : null;
  for (let y = 0; y < h; y += rows) {
    const n = Math.min(rows, h - y);
    if (whole) g.putImageData(whole, 0, 0, 0, y, w, n);
    else {
      map.paint(band.data, y * w, (y + n) * w);
      g.putImageData(band, 0, y, 0, 0, w, n);
    }
    if (y + rows < h) {
      await nextTask();
      if (!live()) throw new Overtaken();
    }
  }
}

export async function setLens(name) {
  const media = mediaShown();
  if (name === 'image' || !media) {
    resetLens();
    return;
  }
  const job = ++lensJob;
  lens = name;
  markLens(name);
  // The canvas is repainted band by band: hidden until the new map is whole, so neither the
  // previous lens's map nor a half-painted one shows under the new button.
  $('lensView').hidden = true;
  showNote(COMPUTING);
  const live = () => job === lensJob && lens === name;
  try {
    if (media.tagName === 'VIDEO') media.pause();
    if (!grabSize(media, LENS_PIXELS)) throw new Error('rien à examiner');
    const map = await (MAPS[name] || MAPS.diff)(media, live);
    if (!live()) return;
    await drawMap(map, live);
    if (!live()) return;
    const view = $('lensView');
    // The noise map has one pixel per block: shown as blocks, not blurred.
    view.classList.toggle('is-blocks', name === 'noise');
    view.hidden = false;
    showNote(map.warn ? `${LENS_NOTES[name]} ${map.warn}` : LENS_NOTES[name]);
  } catch (e) {
    if (e instanceof Overtaken || job !== lensJob) return; // a later job draws instead
    console.warn('lens', name, e);
    resetLens();
    showNote(CANNOT);
  }
}

// The other queued pictures the shown one can be compared with.
export function diffCandidates(item) {
  return items.filter(
    (o) =>
      o !== item &&
      !!o.url &&
      (o.kind === 'image' || (o.kind === 'link' && o.view === 'image' && o.url.startsWith('blob:'))),
  );
}

export async function copyShownImage() {
  let canvas = null;
  try {
    const media = mediaShown();
    if (!media || !navigator.clipboard?.write || typeof ClipboardItem !== 'function') return false;
    canvas = grabPixels(media, CLIP_PIXELS);
    if (!canvas) return false;
    const png = await canvasBlob(canvas, 'image/png');
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
    return true;
  } catch (e) {
    console.warn('copyShownImage', e); // the button says "Copie impossible"
    return false;
  } finally {
    dropCanvas(canvas);
  }
}

// Clicks, the comparison picker and the keys of the bar: arrows move to the
// next shown lens and open it, Home and End to the ends, Escape goes back to
// the picture.
export function wireLenses() {
  const bar = $('lenses');
  const shown = () => [...bar.querySelectorAll('.lens')].filter((b) => !b.hidden);
  bar.addEventListener('click', (e) => {
    const b = e.target.closest?.('.lens');
    if (b && !busy) setLens(b.dataset.lens);
  });
  bar.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      resetLens();
      bar.querySelector('.lens[data-lens="image"]')?.focus();
      return;
    }
    const b = e.target.closest?.('.lens');
    const moves = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    if (!b || busy || !(e.key in moves || e.key === 'Home' || e.key === 'End')) return;
    e.preventDefault();
    const list = shown();
    const at = list.indexOf(b);
    const to =
      e.key === 'Home' ? 0 : e.key === 'End' ? list.length - 1 : (at + moves[e.key] + list.length) % list.length;
    list[to].focus();
    setLens(list[to].dataset.lens);
  });
  $('diffWith').addEventListener('change', () => {
    if (lens === 'diff') setLens('diff');
  });
}
