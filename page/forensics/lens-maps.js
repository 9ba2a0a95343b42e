// The lens maps of a picture: compression error levels (`elaMap`), noise
// (`noiseMap`) and the difference with another picture (`diffMap`), and the grab
// of the shown media they start from.
//
// A 12-megapixel photo is a lot of pixels for the page's one thread, and a drawn
// picture is rasterised when it is first read, all at once: the maps draw and read
// their sources band by band instead, into one small canvas, with a pause between
// bands (so the page stays responsive and an overtaken job stops at the next one),
// and decode and encode pictures off the page's thread (createImageBitmap of bytes,
// convertToBlob of a bitmap).
import { newCanvas, ctx2d, dropCanvas, lumaOf, nextTask, jpegOf } from '../base/canvas.js';
import { loadImg } from '../evidence/heif.js';
import { aspectGap } from './thumbnail.js';
import { rampPainter, rampReference, heatImage, noiseGrid, noiseRows } from './lens-math.js';

const DIFF_WARN =
  "Attention : les deux images n'ont pas les mêmes proportions (recadrage ?) : la comparaison est approximative.";
const ELA_QUALITY = 0.9;
const ELA_QUANTILE = 0.995;
const NOISE_QUANTILE = 0.98;
const DIFF_QUANTILE = 0.995;
const DIFF_ASPECT = 0.03;
const NOISE_MIN_BLOCK = 8;
const NOISE_BLOCKS_ACROSS = 160; // the longer side holds about this many blocks
const BAND_PIXELS = 1 << 20; // pixels handled between two pauses

// A lens job that a later one replaced: it stops at its next pause.
export class Overtaken extends Error {}

const always = () => true;
export const bandRows = (w) => Math.max(1, Math.floor(BAND_PIXELS / w));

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

// The media's size scaled down to at most maxPixels, or null without a picture.
export function grabSize(media, maxPixels) {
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
export async function grabBitmap(media, maxPixels) {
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

// source: the grabbed picture (a canvas or a bitmap). The ramp map is painted
// only as the lens draws it.
export async function elaMap(source, live = always) {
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

// One pixel per block, computed in bands of block rows.
export async function noiseMap(source, live = always) {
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

// source: the grabbed picture; the picture at otherUrl is stretched to its size.
export async function diffMap(source, otherUrl, live = always) {
  if (!otherUrl) throw new Error('aucune image à comparer');
  const img = await loadImg(otherUrl);
  const { width: w, height: h } = source;
  const warn = aspectGap(img.naturalWidth, img.naturalHeight, w, h) > DIFF_ASPECT ? DIFF_WARN : '';
  let stretched = await decodeAt(otherUrl, w, h);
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
