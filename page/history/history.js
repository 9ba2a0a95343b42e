// The history of finished analyses: short entries kept in local storage under
// "history", newest first; the dialog that lists them, the CSV export and its
// download. The entry, CSV and list helpers are pure (node tests import them);
// the dialog functions touch the document only when called.
import { pctOf, fmtDate, COLORS } from '../base/util.js';
import { fmtSize } from '../base/format.js';
import { oneLine } from '../base/oneline.js';
import { $, h } from '../base/dom.js';
import { store } from '../base/store.js';

export const HISTORY_MAX = 200;
export const HISTORY_KEY = 'history';
export const CSV_NAME = 'quorvane-historique.csv';
export const CSV_TYPE = 'text/csv;charset=utf-8';
const BOM = '\uFEFF';
const URL_LIFE_MS = 4000; // the download has started long before the address is released

const EMPTY = "Aucune analyse pour l'instant.";
const CONFIRM = (n) =>
  n > 1
    ? `Effacer les ${n} analyses de l'historique ? C'est définitif.`
    : "Effacer l'analyse de l'historique ? C'est définitif.";
export const SAVE_FAILED =
  "Cette analyse n'a pas pu être ajoutée à l'historique : le stockage du navigateur est plein ou désactivé. Le résultat reste affiché ici.";

// ---- the list

// A new list with the entry in front; the oldest entries fall off past HISTORY_MAX.
// A stored value that is not a list counts as an empty history.
export function pushHistory(list, entry) {
  const old = Array.isArray(list) ? list.filter(isEntry) : [];
  return [entry, ...old].slice(0, HISTORY_MAX);
}

// One entry for an item whose analysis finished. Only what the list, the CSV and
// the dialog show is kept; the file itself never is. Everything comes from the
// result record, so files, videos and links give the same shape. The name is kept
// on one line (see oneLine).
export function historyEntry(item) {
  const r = item.result;
  const entry = {
    t: r.at,
    name: oneLine(item.name),
    size: item.size,
    kind: item.kind,
  };
  if (item.kind === 'link') entry.link = item.link?.url ?? '';
  Object.assign(entry, {
    v: r.verdict.kind,
    title: r.verdict.title,
    p: pctOf(r.f.p),
    conf: r.f.confidence,
    api: !!r.f.hasApi,
    gen: r.generator?.name || '',
  });
  return entry;
}

// Anything stored that is an object can show something; the rest (numbers,
// texts, nested lists left by another program or a damaged write) is skipped.
const isEntry = (e) => e !== null && typeof e === 'object' && !Array.isArray(e);

// The stored list as the dialog and the export use it: at most HISTORY_MAX
// entries, never a value that would stop the page.
export function cleanHistory(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const e of value) {
    if (isEntry(e)) out.push(e);
    if (out.length === HISTORY_MAX) break;
  }
  return out;
}

export const readHistory = () => cleanHistory(store.json(HISTORY_KEY, []));

// Adds the entry to the stored list; false when the storage refused the write
// (full, or switched off as in private windows).
export function storeEntry(entry) {
  return store.setJson(HISTORY_KEY, pushHistory(store.json(HISTORY_KEY, []), entry));
}

// ---- CSV

// Cells that a spreadsheet would run as a formula: "=", "+", "-", "@" and the
// control characters that some readers skip before one. Such a text gets a
// leading apostrophe, which spreadsheets read as "this cell is text".
const FORMULA_START = /^[=+\-@\t\r\n\0]/;

// One cell: the value as text, guarded against formulas, quoted when it holds
// the separator, a comma (a spreadsheet opened with "," as its separator would
// otherwise start a new cell, perhaps a formula one, after it), a double quote or
// a line break (inner quotes doubled).
export function csvCell(value) {
  let s = value === null || value === undefined ? '' : String(value);
  if (typeof value === 'string' && FORMULA_START.test(s)) s = `'${s}`;
  return /[;,"\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

export const toCsv = (rows) => rows.map((row) => row.map(csvCell).join(';')).join('\r\n');

const HEADER = [
  'Date',
  'Fichier',
  'Type',
  'Taille',
  'Verdict',
  'Score IA (%)',
  'Fiabilité',
  'Analyse en ligne',
  'Générateur probable',
];
const TYPE_NAMES = { link: 'Lien vidéo', video: 'Vidéo' };

const text = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const sizeCell = (e) => {
  if (e.kind === 'link') return text(e.link);
  return typeof e.size === 'number' && e.size >= 0 ? fmtSize(e.size) : '';
};

function csvRow(e, date) {
  return [
    typeof e.t === 'number' ? date(e.t) : '',
    text(e.name),
    TYPE_NAMES[e.kind] ?? 'Image',
    sizeCell(e),
    text(e.title),
    typeof e.p === 'number' && Number.isFinite(e.p) ? e.p : '',
    text(e.conf),
    e.api === true ? 'oui' : 'non',
    text(e.gen),
  ];
}

// The CSV text of the list (without the byte order mark that download adds).
export function historyCsv(list, date = fmtDate) {
  return toCsv([HEADER, ...cleanHistory(list).map((e) => csvRow(e, date))]);
}

// ---- download

// Saves the text as a file through the browser's download: UTF-8 with a byte
// order mark, so spreadsheets read the accents right.
export function download(name, body, type) {
  const url = URL.createObjectURL(new Blob([BOM, body], { type }));
  const a = h('a');
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_LIFE_MS);
}

// ---- the dialog

// Entries written before names were kept on one line, or by another program, are
// shown on one line too.
function subLine(e) {
  const gen = text(e.gen) ? ` : ${text(e.gen)}` : '';
  return oneLine(
    `${text(e.title)}${gen}. Fiabilité ${text(e.conf)}. ${typeof e.t === 'number' ? fmtDate(e.t) : ''}`,
  ).trim();
}

function row(e) {
  const r = h('div', 'hist-row');
  const dot = h('span', 'dot');
  dot.setAttribute('aria-hidden', 'true');
  dot.style.background = Object.hasOwn(COLORS, e.v) ? COLORS[e.v] : COLORS.unknown;
  const main = h('div', 'hist-main');
  const name = h('div', 'hist-name', oneLine(text(e.name)));
  name.title = name.textContent;
  main.append(name, h('div', 'hist-sub', subLine(e)));
  const score = typeof e.p === 'number' && Number.isFinite(e.p) ? `${e.p} %` : '';
  r.append(dot, main, h('span', 'hist-score', score));
  return r;
}

// Fills the dialog's body from the stored list (or the list given).
export function renderHistory(list = readHistory()) {
  const body = $('histBody');
  const empty = list.length === 0;
  $('histCsv').disabled = empty;
  $('histClear').disabled = empty;
  $('histConfirm')?.remove();
  if (empty) {
    body.replaceChildren(h('p', 'hist-empty', EMPTY));
    return;
  }
  const frag = document.createDocumentFragment();
  for (const e of list) frag.append(row(e));
  body.replaceChildren(frag);
}

export function exportHistory() {
  download(CSV_NAME, historyCsv(readHistory()), CSV_TYPE);
}

// "Effacer l'historique" asks first, in the dialog: a wrong click must not
// throw away up to 200 analyses.
function askClear() {
  const n = readHistory().length;
  if (!n || $('histConfirm')) return;
  const box = h('div', 'hist-confirm');
  box.id = 'histConfirm';
  box.setAttribute('role', 'group');
  const question = h('p', null, CONFIRM(n));
  question.id = 'histConfirmText';
  box.setAttribute('aria-labelledby', question.id);
  const yes = h('button', 'btn btn-primary btn-small', 'Effacer');
  yes.type = 'button';
  const no = h('button', 'btn btn-quiet btn-small', 'Annuler');
  no.type = 'button';
  yes.addEventListener('click', () => {
    store.del(HISTORY_KEY);
    renderHistory([]);
    $('histClose').focus();
  });
  no.addEventListener('click', () => {
    box.remove();
    $('histClear').focus();
  });
  box.append(question, yes, no);
  $('histClear').parentElement.after(box);
  no.focus();
}

// Wires the "Historique" button and the dialog. The browser moves the focus into
// the modal dialog and Escape closes it; the opener gets the focus back.
export function wireHistory() {
  const dlg = $('histDlg');
  let opener = null;
  $('historyBtn').addEventListener('click', (e) => {
    opener = e.currentTarget;
    renderHistory();
    dlg.showModal();
    $('histClose').focus();
  });
  $('histClose').addEventListener('click', () => dlg.close());
  // Only a click on the backdrop: the dialog element itself also receives the
  // clicks on its own padding.
  dlg.addEventListener('click', (e) => {
    if (e.target !== dlg) return;
    const r = dlg.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
    if (!inside) dlg.close();
  });
  dlg.addEventListener('close', () => {
    $('histConfirm')?.remove();
    opener?.focus();
  });
  $('histCsv').addEventListener('click', exportHistory);
  $('histClear').addEventListener('click', askClear);
}
