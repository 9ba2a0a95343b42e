// The item list and its inputs: adding files (picker, drop, paste), video
// thumbnails, removing and clearing, the mode switch.
import { MAX_ITEMS } from '../base/util.js';
import { kindOf, looksHeif } from '../base/format.js';
import { objectUrl } from '../base/types.js';
import { $, showError, clearError, setStatus } from '../base/dom.js';
import { items, sel, busy, mode, setSel, setFollow, setModeValue, nextId } from '../base/state.js';
import { renderAll, renderQueue } from './render.js';
import { parseLink } from '../video/links.js';
import { addLink, linkFromPaste } from './link-intake.js';
import { heifPreview } from '../evidence/heif.js';
import { releaseResult } from '../verdict/outcome.js';
import { newCanvas } from '../base/canvas.js';

const PASTED_NAME = 'Fichier collé';
const OVERFLOW = `La liste est limitée à ${MAX_ITEMS} fichiers. Analyse ceux-ci, puis vide la liste.`;
const UNSUPPORTED =
  "Ce format n'est pas pris en charge. Choisis une image (JPG, PNG, WebP) ou une vidéo (MP4, MOV, WebM).";
const skippedText = (k) => `${k} fichier${k > 1 ? 's' : ''} ignoré${k > 1 ? 's' : ''} (format non pris en charge).`;

const THUMB_W = 176;
const THUMB_H = 132;
const THUMB_RELEASE_MS = 8000;

export function addFiles(files) {
  if (busy) return;
  let skipped = 0;
  let overflow = false;
  let first = -1;
  for (const file of Array.from(files || [])) {
    const kind = kindOf(file);
    if (!kind) {
      skipped++;
      continue;
    }
    if (items.length >= MAX_ITEMS) {
      overflow = true;
      break;
    }
    const item = {
      id: nextId(),
      kind,
      file,
      url: objectUrl(file),
      name: file.name || PASTED_NAME,
      size: file.size,
      status: 'pending',
      result: null,
      error: null,
      thumb: null,
    };
    items.push(item);
    if (first < 0) first = items.length - 1;
    makeThumb(item);
    if (kind === 'image' && looksHeif(file)) heifPreview(item, redrawHeif);
  }
  if (first >= 0) {
    setSel(first);
    setFollow(true);
  }
  clearError();
  if (overflow) showError(OVERFLOW);
  else if (skipped && first < 0) showError(UNSUPPORTED);
  else if (skipped) showError(skippedText(skipped));
  renderAll();
}

// A HEIC preview that changed the item's address: the stage forgets the picture it
// shows so that it draws the new one.
function redrawHeif(fresh) {
  const stage = $('stage');
  if (fresh && stage) delete stage.dataset.id;
  renderAll();
}

// An image is its own thumbnail; a video gets a small JPEG of an early frame (a
// link's downloaded video passes its file).
export function makeThumb(item, file = item.file) {
  const kind = item.kind === 'link' ? item.view : item.kind;
  if (kind === 'image') {
    item.thumb = item.url;
    return;
  }
  if (kind !== 'video' || !file) return;
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.preload = 'metadata';
  let done = false;
  const release = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    video.removeAttribute('src');
    video.load();
    URL.revokeObjectURL(src);
  };
  const timer = setTimeout(release, THUMB_RELEASE_MS);
  video.addEventListener(
    'loadeddata',
    () => {
      const d = video.duration;
      video.currentTime = Math.min(0.5, (Number.isFinite(d) && d > 0 ? d : 1) / 2);
    },
    { once: true },
  );
  video.addEventListener(
    'seeked',
    () => {
      try {
        // An analysis that already found the first usable frame keeps its picture.
        const url = coverJpeg(video, video.videoWidth, video.videoHeight);
        if (url && !done && items.includes(item) && item.frameAt === undefined) {
          item.thumb = url;
          renderQueue();
        }
      } catch {
        /* the text fallback stays */
      }
      release();
    },
    { once: true },
  );
  video.addEventListener('error', release, { once: true });
  // Its own object URL: the item's may be revoked while this one still loads.
  const src = objectUrl(file);
  video.src = src;
}

// The thumbnail-sized JPEG of a drawable source, covering the box, centred; null
// for a source without size.
function coverJpeg(source, vw, vh) {
  if (!vw || !vh) return null;
  const c = newCanvas(THUMB_W, THUMB_H);
  const s = Math.max(THUMB_W / vw, THUMB_H / vh);
  const w = vw * s;
  const hgt = vh * s;
  c.getContext('2d').drawImage(source, (THUMB_W - w) / 2, (THUMB_H - hgt) / 2, w, hgt);
  return c.toDataURL('image/jpeg', 0.72);
}

// The analysis found the video's first usable frame (a black opening stepped
// over): it becomes the thumbnail, and the preview opens on it (render.js reads
// `frameAt` when it builds the element; one already shown and untouched moves now).
export function frameThumb(item, frame, time) {
  if (!items.includes(item) || !frame) return;
  if (Number.isFinite(time)) {
    item.frameAt = time;
    const stage = $('stage');
    const shown = stage?.dataset.id === String(item.id) ? $('well').querySelector(':scope > video') : null;
    if (shown && shown.paused && shown.currentTime === 0) shown.currentTime = time;
  }
  createImageBitmap(frame)
    .then((bmp) => {
      try {
        const url = coverJpeg(bmp, bmp.width, bmp.height);
        if (url && items.includes(item)) {
          item.thumb = url;
          renderQueue();
        }
      } finally {
        bmp.close();
      }
    })
    .catch((e) => console.warn('frameThumb', e)); // the earlier thumbnail stays
}

export function removeItem(id) {
  if (busy) return;
  const at = items.findIndex((it) => it.id === id);
  if (at < 0) return;
  revoke(items[at]);
  items.splice(at, 1);
  let s = sel;
  if (s >= items.length) s = items.length - 1;
  else if (at < s) s -= 1;
  setSel(s);
  renderAll();
}

export function clearList() {
  if (busy) return;
  items.forEach(revoke);
  items.length = 0;
  setSel(-1);
  clearError();
  setStatus('');
  renderAll();
}

function revoke(item) {
  releaseResult(item.result);
  for (const u of new Set([item.url, item.thumb])) {
    if (typeof u === 'string' && u.startsWith('blob:')) URL.revokeObjectURL(u);
  }
}

export function setMode(next, focus) {
  if (busy && next !== mode) return;
  setModeValue(next);
  for (const [id, m] of [
    ['modeFile', 'file'],
    ['modeLink', 'link'],
  ]) {
    const on = m === next;
    $(id).classList.toggle('is-on', on);
    $(id).setAttribute('aria-selected', String(on));
  }
  $('linkbox').hidden = next !== 'link';
  renderAll();
  if (next === 'link' && focus) $('linkInput').focus();
}

export function openPicker() {
  if (busy) return;
  $('file').click();
}

// ---- input events
// run: the analysis run, which a new link starts at once.
export function wireInputs({ run }) {
  const linkCtx = { renderAll, run, setMode };
  const stage = $('stage');
  const input = $('file');

  stage.addEventListener('click', () => {
    if (sel < 0) openPicker();
  });
  stage.addEventListener('keydown', (e) => {
    if (sel >= 0 || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    openPicker();
  });
  $('add').addEventListener('click', openPicker);
  input.addEventListener('change', () => {
    addFiles(input.files);
    input.value = ''; // so that the same file can be chosen again
  });
  $('clear').addEventListener('click', clearList);
  // Each thumbnail's "×" carries its item's id; the queue is redrawn often, its listener set once.
  $('queue').addEventListener('click', (e) => {
    const x = e.target.closest?.('.thumb-x');
    if (x) removeItem(Number(x.dataset.id));
  });

  $('modeFile').addEventListener('click', () => setMode('file'));
  $('modeLink').addEventListener('click', () => setMode('link', true));
  $('linkbox').addEventListener('submit', (e) => {
    e.preventDefault();
    addLink($('linkInput').value, linkCtx);
  });

  window.addEventListener('dragover', (e) => {
    e.preventDefault();
    stage.classList.add('over');
  });
  window.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) stage.classList.remove('over');
  });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    stage.classList.remove('over');
    const dt = e.dataTransfer;
    if (dt?.files?.length) return addFiles(dt.files);
    const line = droppedLine(dt);
    if (line && parseLink(line)) {
      setMode('link');
      addLink(line, linkCtx);
    }
  });

  window.addEventListener('paste', (e) => {
    const files = e.clipboardData?.files;
    if (files?.length) {
      e.preventDefault();
      addFiles(files);
      return;
    }
    linkFromPaste(e, linkCtx);
  });
}

// First non-empty line that is not a comment of the dropped address list, else of the plain text
// (an address list may hold nothing but comments).
function droppedLine(dt) {
  for (const type of ['text/uri-list', 'text/plain']) {
    const line = firstAddressLine(dt?.getData(type) || '');
    if (line) return line;
  }
  return '';
}

function firstAddressLine(text) {
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line && !line.startsWith('#')) return line;
  }
  return '';
}
