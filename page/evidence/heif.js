// HEIC/HEIF photos that the browser cannot show: the libheif library compiled
// for the web (npm "libheif-js" 1.23.5) is downloaded from a public CDN on the
// first need, checked against its pinned SHA-384 digest by the browser, and
// decodes one file at a time into a canvas. Also the JPEG preview of such a
// photo for the queue and the stage, and `loadImg` for the comparison lens.
//
// Every failure carries a `kind` so that callers can say what went wrong:
// "offline" (the download did not happen), "blocked" (the server or a filter
// refused it), "integrity" (the file is not the pinned one), "start" (the
// library did not start in this browser), "decode" (this file could not be
// decoded).
import { newCanvas, jpegOf, dropCanvas } from '../base/canvas.js';

// The digest is the one of the pinned package's file (a test checks it against
// node_modules/libheif-js).
export const HEIF_LIB = {
  url: 'https://cdn.jsdelivr.net/npm/libheif-js@1.23.5/libheif-wasm/libheif-bundle.js',
  integrity: 'sha384-QYMUACFeOR9DQlmZGsI+VXolKAMA0hYyiOXLSyd8o5rgrg9L+aKyRZCiiY7RNhPF',
};

// A 48-megapixel phone photo fits; beyond, its RGBA copies (library memory,
// image data, canvas) would weigh gigabytes.
export const HEIF_MAX_PIXELS = 50_000_000;
// The library reports a failed pixel fill by calling back with nothing; a crash
// inside it never calls back at all, and the queue must not wait for ever.
const FILL_TIMEOUT_MS = 120_000;
const JPEG_QUALITY = 0.92;

export const heifFailure = (message, kind, cause) => Object.assign(new Error(message, { cause }), { kind });

// ---- the library

let heifLib = null;
let heifChain = Promise.resolve();

// The library module, downloaded once; a failed download is tried again on the next call.
export function loadHeifLib() {
  heifLib ??= injectLib().catch((e) => {
    heifLib = null;
    throw e;
  });
  return heifLib;
}

function injectLib() {
  return new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = HEIF_LIB.url;
    s.integrity = HEIF_LIB.integrity;
    s.crossOrigin = 'anonymous';
    s.onload = () => {
      try {
        const lib = globalThis.libheif;
        const mod = typeof lib === 'function' ? lib() : lib;
        if (typeof mod?.HeifDecoder !== 'function') throw new Error('libheif: no HeifDecoder');
        resolve(mod);
      } catch (e) {
        reject(heifFailure('chargement impossible', 'start', e));
      }
    };
    s.onerror = () => {
      s.remove();
      whyNotLoaded().then((kind) => reject(heifFailure('chargement impossible', kind)));
    };
    document.head.append(s);
  });
}

// The browser says only that the script did not load. A second request tells
// the causes apart: no answer at all, a refusal, or bytes that are not the
// pinned file (which the script element silently refused).
async function whyNotLoaded() {
  if (globalThis.navigator?.onLine === false) return 'offline';
  let res;
  try {
    res = await fetch(HEIF_LIB.url, { mode: 'cors', credentials: 'omit', cache: 'no-store' });
  } catch {
    return 'offline'; // no answer: no connection, or a name or address that cannot be reached
  }
  if (!res.ok) return 'blocked';
  try {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-384', await res.arrayBuffer()));
    return `sha384-${btoa(String.fromCharCode(...digest))}` === HEIF_LIB.integrity ? 'blocked' : 'integrity';
  } catch {
    return 'blocked'; // the answer could not be read through: the download did not go through
  }
}

// ---- decoding

// The file's first image in a canvas, once every earlier decode has settled.
export function decodeHeif(file) {
  const run = heifChain.then(() => decodeHeifNow(file));
  heifChain = run.catch(() => {}); // a failed decode must not stop the queue; its caller gets the error
  return run;
}

export async function decodeHeifNow(file) {
  const lib = await loadHeifLib();
  const bytes = new Uint8Array(await file.arrayBuffer());
  const decoder = new lib.HeifDecoder();
  let images = [];
  try {
    try {
      images = decoder.decode(bytes) || [];
    } catch (e) {
      throw heifFailure('vide', 'decode', e);
    }
    if (!images.length) throw heifFailure('vide', 'decode');
    const img = images[0];
    const width = img.get_width();
    const height = img.get_height();
    if (!(width > 0 && height > 0 && width * height <= HEIF_MAX_PIXELS)) {
      throw heifFailure(`taille refusée : ${width} × ${height}`, 'decode');
    }
    const canvas = newCanvas(width, height);
    const g = canvas.getContext('2d');
    const filled = await fill(img, g.createImageData(width, height));
    if (!filled) {
      canvas.width = 0;
      canvas.height = 0;
      throw heifFailure('décodage impossible', 'decode');
    }
    g.putImageData(filled, 0, 0);
    return canvas;
  } finally {
    for (const im of images) im.free?.();
    // The decoder keeps the parsed file in the library's memory until its next decode.
    if (decoder.decoder && typeof lib.heif_context_free === 'function') lib.heif_context_free(decoder.decoder);
  }
}

function fill(img, data) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), FILL_TIMEOUT_MS);
    img.display(data, (out) => {
      clearTimeout(timer);
      resolve(out || null);
    });
  });
}

// ---- preview

// A displayable JPEG for a HEIF item that the browser cannot show. redraw(fresh)
// redraws the page; `fresh` says that the item's picture address changed.
export async function heifPreview(item, redraw) {
  try {
    (await createImageBitmap(item.file)).close();
    return; // the browser shows it itself
  } catch {
    // not decodable by the browser: decode it here
  }
  item.heifBusy = true;
  item.heifError = null;
  redraw(false);
  let fresh = false;
  try {
    const canvas = await decodeHeif(item.file);
    let blob;
    try {
      blob = await jpegOf(canvas, JPEG_QUALITY);
    } finally {
      dropCanvas(canvas);
    }
    if (!blob) throw heifFailure('aperçu impossible', 'decode');
    if (item.url) URL.revokeObjectURL(item.url);
    item.url = URL.createObjectURL(blob);
    item.thumb = item.url;
    fresh = true;
  } catch (e) {
    console.warn('heifPreview', e);
    item.heifError = e?.kind || 'decode';
  }
  item.heifBusy = false;
  redraw(fresh);
}

// ---- pictures by address

export function loadImg(address) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.referrerPolicy = 'no-referrer'; // the address may be a site's picture
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`image illisible : ${address}`));
    img.src = address;
  });
}
