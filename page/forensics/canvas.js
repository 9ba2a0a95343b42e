// Canvases for pixel work. A page canvas where there is a document (it can be
// drawn on the stage), else an OffscreenCanvas (workers, tests). Nothing is
// touched at import time.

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
