// One full redraw after every change of the list, the selection, the mode or a
// status. Only the stage's picture and the comparison list are rebuilt, and only
// when what they show changes; everything else toggles classes and texts.
import { clamp, pctOf } from '../base/util.js';
import { $, h, setAura, setStatus } from '../base/dom.js';
import { items, sel, busy, mode, batch, selected, setSel, setFollow } from '../base/state.js';
import { sizeText } from '../base/format.js';
import { readOpts } from './settings.js';
import { renderResult } from '../verdict/panel.js';
import { SITE_NAMES } from '../video/links.js';
import { renderBatch, buildReport } from '../history/reports.js';
import { resetLens, diffCandidates, copyShownImage, mediaShown } from '../forensics/lenses.js';

// The spoken name holds the visible hint, so a user who says what they see reaches it.
const STAGE_LABEL = 'Choisir des images ou des vidéos : dépose une image ou une vidéo ou clique pour choisir';
const YT_THUMB_HOST = 'i.ytimg.com';
const FALLBACK = { link: 'Lien', video: 'Vidéo', image: 'Image' };

export function renderAll() {
  renderLayout();
  renderStage();
  renderQueue();
  renderControls();
  renderPanel();
}

export function renderLayout() {
  const linkMode = mode === 'link';
  $('grid').classList.toggle('solo', !items.some((it) => it.result || it.status === 'error'));
  $('how').hidden = items.length > 0;
  $('howNoteFile').hidden = linkMode;
  $('howFile').hidden = linkMode;
  $('howNoteLink').hidden = !linkMode;
  $('howLink').hidden = !linkMode;
  $('linkSites').hidden = !(linkMode && items.length === 0);
  for (const id of ['modeFile', 'modeLink', 'linkGo']) $(id).disabled = busy;
}

const shownKind = (item) => (item.kind === 'link' ? item.view : item.kind) || null;

export function renderStage() {
  const stage = $('stage');
  const well = $('well');
  const item = selected();
  stage.classList.toggle('is-empty', !item);
  stage.classList.toggle('has-media', !!item);
  stage.classList.toggle('scanning', busy);
  if (item) {
    stage.removeAttribute('role');
    stage.removeAttribute('tabindex');
    stage.removeAttribute('aria-label');
  } else {
    stage.setAttribute('role', 'button');
    stage.setAttribute('tabindex', '0');
    stage.setAttribute('aria-label', STAGE_LABEL);
  }
  stage.hidden = mode === 'link' && !item;

  const kind = item ? shownKind(item) : null;
  const id = item ? String(item.id) : '';
  if (stage.dataset.id !== id || (!item && well.querySelector(':scope > img, :scope > video'))) {
    resetLens();
    for (const old of well.querySelectorAll(':scope > img, :scope > video, :scope > .size-note')) old.remove();
    if (item && item.url && kind) well.prepend(mediaElement(item, kind));
    stage.dataset.id = id;
  }

  $('fname').textContent = item ? item.name : '';
  $('fsize').textContent = item ? sizeText(item, SITE_NAMES) : '';
  stage.classList.toggle('no-view', !!item && !(item.url && kind));
  stage.classList.toggle('heif-wait', !!item?.heifBusy);
  stage.classList.toggle('heif-fail', !!item?.heifError);
  stage.dataset.heifFail = item?.heifError || ''; // which failure text the stage shows

  renderLenses(item, kind);
  setAura(item?.result?.verdict?.kind ?? 'unknown');
}

// The selected item's picture changed under the same id (a link's preview during
// its analysis): the next renderStage puts the new one up.
export function rebuildStage() {
  delete $('stage').dataset.id;
}

function mediaElement(item, kind) {
  let el;
  if (kind === 'video') {
    el = document.createElement('video');
    el.controls = true;
    el.playsInline = true;
    el.preload = 'metadata';
    // A moving picture no longer matches a computed view.
    el.addEventListener('play', () => resetLens());
    el.addEventListener('seeking', () => resetLens());
    // Open on the first usable frame the analysis found (items.js `frameThumb`).
    const at = item.frameAt;
    if (Number.isFinite(at)) {
      const open = () => {
        if (el.currentTime === 0) el.currentTime = at; // not when a frame bar was shown meanwhile
      };
      el.addEventListener('loadedmetadata', open, { once: true });
    }
  } else {
    el = document.createElement('img');
    el.alt = `Aperçu de ${item.name}`;
    // A link's preview comes from its site, which learns nothing of the page.
    el.referrerPolicy = 'no-referrer';
    try {
      if (new URL(item.url).hostname === YT_THUMB_HOST) el.crossOrigin = 'anonymous';
    } catch {
      /* blob: and data: addresses */
    }
  }
  el.addEventListener('error', () => el.remove(), { once: true });
  if (el.tagName === 'IMG') el.addEventListener('load', () => capSmallPicture(el), { once: true });
  el.src = item.url;
  return el;
}

const MAX_BLOW_UP = 2;

// A small picture blown up to the stage's size looks blurred for no reason the
// user can see: it stays at most at twice its size, with its size written under it.
function capSmallPicture(img) {
  const w = img.naturalWidth;
  const h0 = img.naturalHeight;
  const well = img.parentElement;
  if (!w || !h0 || !well) return;
  img.style.maxWidth = `${w * MAX_BLOW_UP}px`;
  img.style.maxHeight = `${h0 * MAX_BLOW_UP}px`;
  const scale = Math.min(well.clientWidth / w, well.clientHeight / h0);
  if (!(scale > MAX_BLOW_UP)) return;
  const note = h('p', 'size-note', `Petite image : ${w} × ${h0} pixels, affichée au double de sa taille`);
  img.after(note);
}

let diffKey = '';

function renderLenses(item, kind) {
  const usable = !!item && !!item.url && !!kind && !busy;
  $('lenses').hidden = !usable;
  $('lensThumb').hidden = !item?.result?.exifThumb;
  $('lensBefore').hidden = !item?.result?.c2paBefore;
  const cands = usable && kind === 'image' ? diffCandidates(item) : [];
  $('lensDiff').hidden = cands.length === 0;
  const key = JSON.stringify(cands.map((c) => [c.id, c.name]));
  if (key !== diffKey) {
    diffKey = key;
    const select = $('diffWith');
    select.replaceChildren(
      ...cands.map((c) => {
        const o = h('option', null, c.name);
        o.value = String(c.id);
        return o;
      }),
    );
  }
  const on = document.querySelector('#lenses .lens.is-on');
  if (on && on.hidden) resetLens();
}

export function renderQueue() {
  const queue = $('queue');
  if (items.length < 2) {
    queue.hidden = true;
    queue.replaceChildren();
  } else {
    queue.hidden = false;
    queue.replaceChildren(...items.map(thumbBlock));
  }
  renderBatch((i) => {
    setSel(i);
    setFollow(false);
    renderAll();
  });
}

function thumbBlock(item, index) {
  const isSel = index === sel;
  const block = h('div', isSel ? 'thumb is-selected' : 'thumb');
  if (item.result?.verdict?.kind) block.dataset.v = item.result.verdict.kind;

  const main = h('button', 'thumb-main');
  main.type = 'button';
  main.setAttribute('aria-pressed', String(isSel));
  main.title = item.name;
  labelThumb(main, item, !item.thumb);
  main.append(item.thumb ? thumbImage(item, main) : thumbFallback(item));
  main.addEventListener('click', () => {
    const at = items.indexOf(item);
    if (at < 0) return;
    setSel(at);
    setFollow(false);
    renderAll();
  });
  block.append(main, h('span', 'thumb-badge', badgeText(item)));

  if (!busy) {
    const x = h('button', 'thumb-x', '×');
    x.type = 'button';
    x.setAttribute('aria-label', `Retirer ${item.name}`);
    x.dataset.id = String(item.id); // removed by the queue's listener (items.js)
    block.append(x);
  }
  return block;
}

// The spoken name: the file's name, its kind when that word is what shows instead of a
// picture (a name must begin with the visible text), and the verdict once there is one.
function labelThumb(button, item, kindShown) {
  const title = item.result?.verdict?.title;
  const name = kindShown ? `${FALLBACK[item.kind] ?? 'Image'} ${item.name}` : item.name;
  button.setAttribute('aria-label', title ? `${name} : ${title}` : name);
}

const thumbFallback = (item) => h('span', 'thumb-fallback', FALLBACK[item.kind] ?? 'Image');

function thumbImage(item, button) {
  const img = h('img');
  img.alt = '';
  img.decoding = 'async';
  img.referrerPolicy = 'no-referrer'; // a link's thumbnail comes from its site
  // A picture the browser cannot draw (HEIC before its preview) shows the kind instead.
  img.addEventListener(
    'error',
    () => {
      img.replaceWith(thumbFallback(item));
      labelThumb(button, item, true);
    },
    { once: true },
  );
  img.src = item.thumb;
  return img;
}

function badgeText(item) {
  if (item.status === 'running') return '…';
  if (item.status === 'error') return '!';
  if (item.status === 'done' && item.result?.f) return `${pctOf(item.result.f.p)}%`;
  return '';
}

export function renderControls() {
  const todo = items.filter((it) => it.status === 'pending' || it.status === 'error');
  const n = todo.length;
  const m = todo.filter((it) => it.kind === 'link').length;
  const hasSel = !!selected();
  const go = $('go');
  go.hidden = busy || items.length === 0;
  go.disabled = !(n > 0 || hasSel);
  let [singular, plural] = ['le fichier', 'fichiers'];
  if (n > 0 && m === n) [singular, plural] = ['le lien', 'liens'];
  else if (m > 0) [singular, plural] = ['le fichier', 'éléments'];
  go.textContent =
    n > 1 ? `Analyser ${n} ${plural}` : n === 0 && hasSel ? 'Analyser à nouveau' : `Analyser ${singular}`;
  const primary = n > 0 || !hasSel;
  go.className = primary ? 'btn btn-primary' : 'btn btn-quiet';
  go.parentElement.classList.toggle('flush', !primary);
  $('stop').hidden = !busy;
  $('add').hidden = busy || items.length === 0;
  $('clear').hidden = busy || items.length === 0;
}

const RUNNING_NOTE = 'Le verdict apparaît ici dès que tous les contrôles sont terminés.';
const NOT_YET = 'Pas encore analysé. Clique sur « Analyser » pour obtenir le verdict.';
const ERROR_FALLBACK = "Une erreur est survenue pendant l'analyse.";

export function renderPanel() {
  const panel = $('panel');
  panel.replaceChildren();
  const item = selected();
  if (!item) return;
  if (item.status === 'running') {
    const live = h('p', 'note');
    live.id = 'liveText';
    panel.append(h('h2', 'panel-title', 'Analyse en cours'), live, h('p', 'note', RUNNING_NOTE));
  } else if (item.result) {
    renderResult(item, {
      keysEntered: readOpts().useApi,
      siteNames: SITE_NAMES,
      copyShownImage,
      showFrame,
      buildReport,
    });
  } else if (item.status === 'error') {
    panel.append(h('h2', 'panel-title', 'Analyse impossible'), h('div', 'callout warn', item.error || ERROR_FALLBACK));
  } else {
    panel.append(h('p', 'note', NOT_YET));
  }
}

export function setProgress(text, fraction) {
  const bar = $('progressBar');
  if (text === null || text === undefined) {
    $('progress').hidden = true;
    bar.style.width = '0%';
    setStatus('');
    return;
  }
  setStatus(batch.n > 1 ? `Fichier ${batch.i + 1} sur ${batch.n} : ${text}` : text);
  const live = $('liveText');
  if (live) live.textContent = text;
  $('progress').hidden = false;
  bar.style.width = `${Math.round(((batch.i + clamp(fraction || 0, 0, 1)) / batch.n) * 100)}%`;
}

// Moves the preview to a frame of the chart: the video to a time, or the picture
// to an address. Any forensic view goes back to the plain image first.
function showFrame(time, view) {
  const shown = mediaShown();
  resetLens();
  if (Number.isFinite(time) && shown?.tagName === 'VIDEO') {
    shown.pause();
    shown.currentTime = time;
  } else if (view && shown?.tagName === 'IMG') {
    shown.src = view;
  }
}
