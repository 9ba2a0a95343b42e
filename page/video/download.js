// The download of a direct link's file: streamed in pieces the browser keeps on
// its side, capped at MAX_DOWNLOAD, refused for a web page; every failure says
// what the user can do.
import { MAX_DOWNLOAD, pctOf, abortErr, isAbort } from '../base/util.js';
import { fmtSize } from '../base/format.js';
import { listedType, isActiveType } from '../base/types.js';
import { lastSegment, LOCAL_LINK } from './links.js';
import { isPublicAddress } from './local-address.js';

const DL_BLOCKED =
  "Ce site ne laisse pas l'appli télécharger la vidéo (protection des navigateurs). Télécharge-la toi-même, puis dépose-la dans « Un fichier ».";
const dlRefused = (status) =>
  `Le site a refusé le téléchargement (erreur ${status}). Vérifie que le lien s'ouvre sans connexion.`;
const DL_PAGE =
  "Ce lien mène à une page web, pas directement à une vidéo, et ce site n'est pas pris en charge. Télécharge la vidéo, puis dépose-la dans « Un fichier ».";
const dlTooBig = (size) =>
  `Cette vidéo est trop lourde pour être téléchargée par l'appli (${size}). Télécharge-la, puis dépose-la dans « Un fichier ».`;
const DL_OVER = `Cette vidéo dépasse ${fmtSize(MAX_DOWNLOAD)} : télécharge-la, puis dépose-la dans « Un fichier ».`;
// The same words as for a downloaded file of no kind the page reads.
export const NOT_MEDIA = 'Ce lien ne mène ni à une image ni à une vidéo lisible.';
// The connection broke after the answer began: no rule of the sites, just the network.
const DL_CUT =
  "Le téléchargement s'est interrompu avant la fin (connexion coupée). Réessaie, ou télécharge la vidéo toi-même, puis dépose-la dans « Un fichier ».";

// Size of the pieces a download is gathered in (see readPieces).
const PIECE_BYTES = 16 * 1048576;

const mediaTypeOf = (res) => (res.headers.get('content-type') || '').split(';')[0].trim().toLowerCase();
const isPageType = (type) => type.startsWith('text/') || type.includes('html') || type.includes('json');

// Ends a body nobody will read; a stream already broken has nothing to cancel.
export function drop(body) {
  body?.cancel().catch(() => {});
}

// The body as blobs of PIECE_BYTES: the bytes are read into one reused buffer and
// copied into a blob each time it fills, so the page holds one piece in script
// memory and the browser keeps the rest on its side (on disk past its memory
// budget). count(bytes) is told of every chunk and throws to end the download; the
// network stream is then cancelled.
async function readPieces(body, count) {
  const parts = [];
  let buf = new ArrayBuffer(PIECE_BYTES);
  let filled = 0;
  const flush = () => {
    if (filled) parts.push(new Blob([new Uint8Array(buf, 0, filled)]));
    filled = 0;
  };
  let byob = null;
  try {
    byob = body.getReader({ mode: 'byob' });
  } catch {
    // not a byte stream in this browser: chunks come as they are and are copied in
  }
  const reader = byob ?? body.getReader();
  try {
    for (;;) {
      let step;
      if (byob) {
        step = await byob.read(new Uint8Array(buf, filled));
        if (step.value) {
          buf = step.value.buffer; // the buffer comes back, moved, in the view
          filled += step.value.byteLength;
        }
      } else {
        step = await reader.read();
        for (let at = 0; step.value && at < step.value.byteLength;) {
          const n = Math.min(buf.byteLength - filled, step.value.byteLength - at);
          new Uint8Array(buf, filled, n).set(step.value.subarray(at, at + n));
          filled += n;
          at += n;
          if (filled === buf.byteLength) flush();
        }
      }
      if (step.value) count(step.value.byteLength);
      if (filled === buf.byteLength) flush();
      if (step.done) break;
    }
    flush();
    return parts;
  } catch (e) {
    reader.cancel().catch(() => {}); // the body is refused either way
    throw e;
  }
}

// Redirects are followed by the browser, which hides a cross-origin redirect's
// target from the page; the address the answer finally came from is checked
// instead, and an answer from the user's own network is dropped unread.
export const landedInside = (res) => !!res.url && !isPublicAddress(res.url);

export async function downloadMedia(link, stop, progress) {
  if (!isPublicAddress(link.url)) throw new Error(LOCAL_LINK);
  let res;
  try {
    res = await fetch(link.url, { credentials: 'omit', referrerPolicy: 'no-referrer', signal: stop });
  } catch (e) {
    if (stop?.aborted || isAbort(e)) throw abortErr();
    throw new Error(DL_BLOCKED, { cause: e });
  }
  if (landedInside(res)) {
    drop(res.body);
    throw new Error(LOCAL_LINK);
  }
  if (!res.ok) {
    drop(res.body);
    throw new Error(dlRefused(res.status));
  }
  const type = mediaTypeOf(res);
  if (isPageType(type)) {
    drop(res.body);
    throw new Error(DL_PAGE);
  }
  // An SVG or other markup named like a picture is no picture the page reads.
  if (isActiveType(type)) {
    drop(res.body);
    throw new Error(NOT_MEDIA);
  }
  const declared = Number(res.headers.get('content-length')) || 0;
  if (declared > MAX_DOWNLOAD) {
    drop(res.body);
    throw new Error(dlTooBig(fmtSize(declared)));
  }

  let total = 0;
  let shown = '';
  const count = (n) => {
    total += n;
    if (total > MAX_DOWNLOAD) throw new Error(DL_OVER);
    // Reported when the text changes, not for each of thousands of chunks.
    const x = declared > 0 ? Math.min(1, total / declared) : 0;
    const text =
      declared > 0 ? `Téléchargement de la vidéo (${pctOf(x)} %)…` : `Téléchargement de la vidéo (${fmtSize(total)})…`;
    if (text !== shown) progress(text, x);
    shown = text;
  };
  let parts;
  try {
    parts = await readPieces(res.body, count);
  } catch (e) {
    if (stop?.aborted || isAbort(e)) throw abortErr();
    if (total > MAX_DOWNLOAD) throw e;
    throw new Error(DL_CUT, { cause: e });
  }
  const name = lastSegment(link.url) || 'video';
  // Only a type the page analyses is kept (see types.js); otherwise the name decides.
  return new File(parts, name, { type: listedType(type) });
}
