// Constants and small helpers shared by every part of the page. Pure: safe to
// import from node tests (no document or window access).

// Accent colour of a verdict kind (also the history dots).
export const COLORS = Object.freeze({ fake: '#d6453d', real: '#1f8a5b', unknown: '#8a8a8a' });

export const MAX_UPLOAD = 12058624; // bytes (11.5 MiB): largest upload the service accepts
export const MIN_GAP = 1150; // ms between two service calls
export const MAX_ITEMS = 40; // longest list of items
export const MAX_DOWNLOAD = 419430400; // bytes (400 MiB): largest video fetched from a link

export const VIDEO_ERR =
  "Ce navigateur ne peut pas lire cette vidéo (format ou codec non pris en charge, souvent le HEVC/H.265 des iPhone). Convertis-la en MP4 H.264 pour l'analyser.";

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export const pctOf = (f) => Math.round(100 * f);

// The error of a stopped analysis; every wait rejects with it.
export function abortErr() {
  return new DOMException('Analyse arrêtée', 'AbortError');
}

export const isAbort = (e) => !!e && e.name === 'AbortError';

// Resolves after ms; rejects with abortErr at once or as soon as the signal stops.
export function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortErr());
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortErr());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

const DATE_FMT = new Intl.DateTimeFormat('fr-FR', { dateStyle: 'short', timeStyle: 'short' });

// "" for a time that is no date (a damaged stored entry): formatting it would throw.
export function fmtDate(t) {
  const d = t === null || t === undefined || t === '' ? null : new Date(t);
  return d && !Number.isNaN(d.getTime()) ? DATE_FMT.format(d) : '';
}
