// The lens bar over the preview: computed views of the shown picture (compression
// error levels, noise, the hidden thumbnail, the credentials' starting image, the
// difference with another queued picture; lens-maps.js) drawn on the canvas that
// lies over the stage, with a fixed note under the bar. Also the copy of the shown
// picture to the clipboard.
import { $ } from '../base/dom.js';
import { items, busy, selected } from '../base/state.js';
import { ctx2d, canvasBlob, dropCanvas, nextTask } from '../base/canvas.js';
import { Overtaken, bandRows, grabSize, grabPixels, grabBitmap, elaMap, noiseMap, diffMap } from './lens-maps.js';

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

const LENS_PIXELS = 12000000;
const CLIP_PIXELS = 16000000;

export let lens = 'image';
export let lensJob = 0;

// The stored pictures of the selected result are their own maps.
export function thumbMap(lensName) {
  const r = selected()?.result;
  const canvas = lensName === 'before' ? r?.c2paBefore?.canvas : r?.exifThumb?.canvas;
  if (!canvas?.width) throw new Error('aucune image enregistrée');
  const w = canvas.width;
  const h = canvas.height;
  return { px: ctx2d(canvas).getImageData(0, 0, w, h).data, w, h };
}

// The address of the item chosen to compare with.
function diffUrl() {
  const id = Number($('diffWith')?.value);
  return items.find((it) => it.id === id)?.url;
}

// Each lens's map from the shown media; the stored pictures need no grab.
const MAPS = {
  ela: async (media, live) => withGrab(media, (bmp) => elaMap(bmp, live)),
  noise: async (media, live) => withGrab(media, (bmp) => noiseMap(bmp, live)),
  thumb: () => thumbMap('thumb'),
  before: () => thumbMap('before'),
  diff: async (media, live) => withGrab(media, (bmp) => diffMap(bmp, diffUrl(), live)),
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
