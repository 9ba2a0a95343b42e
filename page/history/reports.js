// Ways to take results out of the page: the plain-text report of one result,
// the summary bar of a run over several files (with its copyable summary), and
// the preparation of the printed page. buildReport and the batch helpers are
// pure; renderBatch and the print handlers touch the document only when called.
import { pctOf, fmtDate } from '../base/util.js';
import { fmtSize } from '../base/format.js';
import { oneLine } from '../base/oneline.js';
import { $, h } from '../base/dom.js';
import { items, sel, busy } from '../base/state.js';
import { sortedEvidence, evidenceTag, onlineChip, UNSIGNED_LABEL } from '../verdict/texts.js';
import { copyText } from '../verdict/panel-parts.js';

// ---- text report

const APPROX = ' (approximatif : sans analyse en ligne ni preuve forte)';
const APPROX_UNDECIDED = " (approximatif : l'analyse en ligne n'a pas tranché)";
const NO_SIGNAL = '- Aucun indice exploitable dans ce fichier.';

const list = (v) => (Array.isArray(v) ? v : []);

function generatorLine(g) {
  if (!g?.name) return null;
  const how = typeof g.score === 'number' ? `${pctOf(g.score)} %` : "d'après les métadonnées du fichier";
  return `Générateur le plus probable : ${g.name} (${how})`;
}

// The report of one result (the report input built by the result panel), one
// line per fact, in the order a reader needs them. Driven by the result record
// alone: files, videos and links differ only by what they carry. Names, titles and
// metadata values come from outside: a line break in one becomes a space, so no
// text can add a line of its own.
export function buildReport(r) {
  const f = r.f ?? {};
  const lines = ["Quorvane : rapport d'analyse", ''];
  if (r.link !== null && r.link !== undefined) lines.push(`Vidéo en ligne : ${r.name}`, `Lien : ${r.link}`);
  else lines.push(`Fichier : ${r.name} (${fmtSize(r.size)})`);
  lines.push(`Verdict : ${r.verdict?.title ?? ''}`);
  const approx = f.approx ? (f.undecided ? APPROX_UNDECIDED : APPROX) : '';
  lines.push(`Score IA estimé : ${pctOf(f.p ?? 0)} %${approx}`);
  lines.push(`Fiabilité : ${f.confidence ?? ''} (${onlineChip(f).toLowerCase()})`);
  const gen = generatorLine(r.generator);
  if (gen) lines.push(gen);
  const frames = list(r.frameScores).filter((s) => typeof s === 'number');
  if (frames.length) lines.push(`Probabilité IA par image : ${frames.map((s) => `${pctOf(s)} %`).join(', ')}`);

  lines.push('', 'Indices relevés :');
  const signals = sortedEvidence(list(r.signals));
  if (!signals.length) lines.push(NO_SIGNAL);
  for (const s of signals) {
    lines.push(`- ${evidenceTag(s.w).tag} : ${s.t ?? ''}${s.unsigned ? ` (${UNSIGNED_LABEL})` : ''}`);
  }

  const limits = list(r.limits);
  if (limits.length) lines.push('', 'Limites de cette analyse :', ...limits.map((l) => `- ${l}`));
  const details = list(r.details);
  if (details.length) {
    lines.push('', r.online ? 'Informations sur la vidéo :' : 'Données lues dans le fichier :');
    for (const d of details) lines.push(`- ${d.k} : ${d.v}`);
  }
  for (const note of list(r.notes)) lines.push('', note);
  lines.push('', `Analysé le ${r.dateStr ?? ''}.`, 'Estimation automatique, pas une preuve.');
  return lines.map(oneLine).join('\n');
}

// ---- summary bar

// Verdict kind, singular word, plural word, in the bar's order.
export const BATCH_KINDS = [
  ['fake', 'IA', 'IA'],
  ['unknown', 'indéterminé', 'indéterminés'],
  ['real', 'authentique', 'authentiques'],
];

const SUMMARY_FLASH_MS = 2000;
const COPY_SUMMARY = 'Copier le résumé';
const NEXT_TIP = 'Afficher le fichier suivant de cette catégorie';

const analysed = (list) => list.filter((it) => it?.result);

// One button per verdict kind present: its count and the word that goes with it.
export function batchCounts(list) {
  const done = analysed(list);
  const out = [];
  for (const [kind, one, many] of BATCH_KINDS) {
    const n = done.filter((it) => it.result.verdict?.kind === kind).length;
    if (n) out.push({ kind, n, text: `${n} ${n > 1 ? many : one}` });
  }
  return out;
}

// The list position of the next item of that kind after the current one,
// wrapping to the first; -1 when there is none.
export function nextOfKind(list, kind, current) {
  const at = [];
  list.forEach((it, i) => {
    if (it?.result?.verdict?.kind === kind) at.push(i);
  });
  return at.find((i) => i > current) ?? at[0] ?? -1;
}

// The copied summary: a heading line, then one line per analysed item.
export function batchSummary(list, now = Date.now()) {
  const lines = [`Résumé Quorvane du ${fmtDate(now)} (estimation automatique, pas une preuve) :`];
  for (const it of analysed(list)) {
    lines.push(`- ${it.name} : ${it.result.verdict?.title ?? ''} (${pctOf(it.result.f?.p ?? 0)} %)`);
  }
  return lines.map(oneLine).join('\n');
}

// Rebuilds the bar under the list. select(i) is the app's: a count's click
// selects the next item of its kind.
export function renderBatch(select) {
  const bar = $('batch');
  const done = analysed(items);
  bar.replaceChildren();
  bar.hidden = done.length < 2 || busy;
  if (bar.hidden) return;
  bar.append(h('span', 'batch-total', `${done.length} analysés :`));
  for (const { kind, text } of batchCounts(items)) {
    const b = h('button', 'batch-kind', text);
    b.type = 'button';
    b.dataset.v = kind;
    b.title = NEXT_TIP;
    b.addEventListener('click', () => {
      const i = nextOfKind(items, kind, sel);
      if (i >= 0) select(i);
    });
    bar.append(b);
  }
  // The items counted at this drawing are the ones copied.
  const summary = batchSummary.bind(null, done);
  const copy = h('button', 'link-btn batch-copy', COPY_SUMMARY);
  copy.type = 'button';
  copy.addEventListener('click', async () => {
    let ok;
    try {
      ok = await copyText(summary());
    } catch {
      ok = false;
    }
    copy.textContent = ok ? 'Résumé copié' : 'Copie impossible';
    clearTimeout(copy._flash);
    copy._flash = setTimeout(() => {
      copy.textContent = COPY_SUMMARY;
    }, SUMMARY_FLASH_MS);
  });
  bar.append(copy);
}

// ---- printing

// Folded result sections opened for the print, folded again afterwards.
export const printOpened = [];

export function beforePrint() {
  $('printHead').textContent = `Rapport Quorvane du ${fmtDate(Date.now())}. Estimation automatique, pas une preuve.`;
  for (const d of document.querySelectorAll('details.more')) {
    if (d.open) continue;
    printOpened.push(d);
    d.open = true;
  }
}

export function afterPrint() {
  for (const d of printOpened) d.open = false;
  printOpened.length = 0;
}

export function wirePrint() {
  window.addEventListener('beforeprint', beforePrint);
  window.addEventListener('afterprint', afterPrint);
}
