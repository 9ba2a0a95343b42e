// Canvases for pixel work, and the few measures taken on them (luma, the box
// without black borders, the 8 × 8 look). Nothing is touched at import time, so
// node tests load the pure parts.

// A page canvas where there is a document (it can be drawn on the stage), else an
// OffscreenCanvas (workers, tests).

export function newCanvas(w, h) {
  const width = Math.max(1, Math.round(w));
  const height = Math.max(1, Math.round(h));
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    return c;
  }
  return new OffscreenCanvas(width, height);
}

// A canvas that is only read and encoded, never shown: off the page's layout
// where the browser has OffscreenCanvas.
export function workCanvas(w, h) {
  if (typeof OffscreenCanvas === 'function') {
    return new OffscreenCanvas(Math.max(1, Math.round(w)), Math.max(1, Math.round(h)));
  }
  return newCanvas(w, h);
}

// Every canvas here is read back: the browser keeps such a canvas in memory
// rather than on the graphics card, so each read is a copy, not a download.
export const ctx2d = (canvas) => canvas.getContext('2d', { willReadFrequently: true });

export function pixelsOf(canvas) {
  return ctx2d(canvas).getImageData(0, 0, canvas.width, canvas.height).data;
}

// source drawn into a new w × h canvas with the best smoothing the browser has.
export function drawnAt(source, sx, sy, sw, sh, w, h) {
  const c = newCanvas(w, h);
  const g = ctx2d(c);
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = 'high';
  g.drawImage(source, sx, sy, sw, sh, 0, 0, c.width, c.height);
  return c;
}

export function canvasBlob(canvas, type, quality) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type, quality });
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('encodage impossible'))), type, quality),
  );
}

// A JPEG of a canvas or a bitmap, or null when the browser cannot encode it. A
// bitmap is handed to an OffscreenCanvas, so the encoding leaves the page's thread.
export async function jpegOf(source, quality) {
  try {
    if (typeof ImageBitmap !== 'undefined' && source instanceof ImageBitmap && typeof OffscreenCanvas === 'function') {
      const c = new OffscreenCanvas(source.width, source.height);
      c.getContext('bitmaprenderer').transferFromImageBitmap(await createImageBitmap(source));
      return await c.convertToBlob({ type: 'image/jpeg', quality });
    }
    return await canvasBlob(source, 'image/jpeg', quality);
  } catch {
    return null; // the caller says what it does without the picture
  }
}

// Frees a canvas's pixel memory now rather than whenever it is collected.
export function dropCanvas(canvas) {
  if (!canvas) return;
  canvas.width = 0;
  canvas.height = 0;
}

// Rec. 601 luma of RGBA bytes, as floating-point values on the 0 to 255 scale.
export function lumaOf(rgba, out = new Float32Array(rgba.length >> 2)) {
  for (let i = 0, j = 0; j < out.length; i += 4, j++)
    out[j] = 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
  return out;
}

// Luma of the rectangle [sx, sy, sw, sh] of a drawable source drawn at w × h: an
// average of the region, not a few sampled pixels.
export function grayOf(source, [sx, sy, sw, sh], w, h) {
  const c = drawnAt(source, sx, sy, sw, sh, w, h);
  try {
    return lumaOf(pixelsOf(c), new Float64Array(w * h));
  } finally {
    dropCanvas(c);
  }
}

const DARK = 26; // gray level under which a border row or column counts as black
const MAX_AREA = 0.96; // a crop that keeps almost everything is not worth it
const MIN_SIDE = 0.2; // nor one that keeps a sliver

// The picture without its black borders, as fractions of its width and height.
export function contentBox(gray, w, h) {
  const whole = { x: 0, y: 0, w: 1, h: 1 };
  if (!(w > 0 && h > 0) || !gray || gray.length < w * h) return whole;
  const rowDark = (y) => {
    for (let x = 0; x < w; x++) if (gray[y * w + x] >= DARK) return false;
    return true;
  };
  const colDark = (x) => {
    for (let y = 0; y < h; y++) if (gray[y * w + x] >= DARK) return false;
    return true;
  };
  let top = 0;
  let bottom = h - 1;
  let left = 0;
  let right = w - 1;
  while (top < bottom && rowDark(top)) top++;
  while (bottom > top && rowDark(bottom)) bottom--;
  while (left < right && colDark(left)) left++;
  while (right > left && colDark(right)) right--;
  const box = { x: left / w, y: top / h, w: (right - left + 1) / w, h: (bottom - top + 1) / h };
  if (box.w * box.h > MAX_AREA || box.w < MIN_SIDE || box.h < MIN_SIDE) return whole;
  return box;
}

const LOOK_GAP = 4; // mean gray difference under which two 8 × 8 looks are the same picture

export function sameLook(a, b) {
  if (!a || !b || !a.length || a.length !== b.length) return false;
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length < LOOK_GAP;
}

// Resolves on the event loop's next task, so that clicks, progress and the Stop
// button get their turn. A message channel rather than a timer: timers of a
// hidden or minimised window are held back to one a second.
export function nextTask() {
  return new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      resolve();
    };
    ch.port2.postMessage(null);
  });
}
