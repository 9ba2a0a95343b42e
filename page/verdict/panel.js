// The result panel: draws one finished analysis in the right-hand column.
// Built with h() and textContent only; the wording and the choices behind it
// live in texts.js so node tests can reach them without a DOM.
import { $, h, reduceMotion, toggleSettings } from '../base/dom.js';
import { fmtDate, pctOf } from '../base/util.js';
import { sizeText } from '../base/format.js';
import { whyLine } from './fusion.js';
import {
  scoreLabel,
  meterPos,
  litBars,
  onlineChip,
  generatorLine,
  apiErrorText,
  keysCallout,
  frameBars,
  topBar,
  UNSIGNED_LABEL,
  PROMPT_ROW,
  framesCaption,
  clockTimes,
  sceneStarts,
  topEvidence,
} from './texts.js';
import { linkButton, flash, copyText } from './panel-parts.js';
import {
  originTools,
  evidenceItem,
  evidenceSection,
  stepsSection,
  detailsSection,
  checkSection,
} from './panel-folds.js';

const COUNT_MS = 900; // length of the score's count-up

// ---- exported helpers

// Shows the integer target in el, counting up from 0 with an ease-out curve.
export function countTo(el, target) {
  if (reduceMotion || !target) {
    el.textContent = String(target);
    return;
  }
  const t0 = performance.now();
  const step = (now) => {
    const r = Math.min(1, Math.max(0, (now - t0) / COUNT_MS));
    el.textContent = String(Math.round(target * (1 - (1 - r) ** 3)));
    // A redraw replaces the element: stop counting on one nobody sees.
    if (r < 1 && el.isConnected) requestAnimationFrame(step);
    else if (r < 1) el.textContent = String(target);
  };
  requestAnimationFrame(step);
}

// Puts plain text on the clipboard; true on success. The clipboard API needs
// focus and permission, so a hidden text area with the copy command stands in.
// ---- the panel, top to bottom

function fileLine(item, ctx) {
  const p = h('p', 'result-file');
  const name = h('b', null, item.name ?? '');
  name.title = item.name ?? '';
  p.append(name, h('span', 'result-size', sizeText(item, ctx.siteNames)));
  return p;
}

function scoreRow(r, percent, fresh) {
  const row = h('div', 'score-row');
  const num = h('span', 'score', fresh ? '0' : String(percent));
  const line = h('p', 'score-line');
  line.append(num, h('span', 'pct', '%'));
  row.append(line, h('span', 'score-label', scoreLabel(r.f, r.onlineVideo)));
  if (fresh) countTo(num, percent);
  return row;
}

function meter(percent, fresh) {
  const box = h('div', 'meter');
  box.setAttribute('role', 'img');
  box.setAttribute('aria-label', `Score IA estimé : ${percent} %`);
  const dot = h('span', 'meter-dot');
  const place = () => {
    dot.style.left = `${meterPos(percent)}%`;
  };
  // Two frames later, so the dot is laid out in the middle first and the
  // style sheet's transition slides it to its place.
  if (fresh && !reduceMotion) requestAnimationFrame(() => requestAnimationFrame(place));
  else place();
  box.append(dot);
  const ends = h('div', 'meter-ends');
  ends.append(h('span', null, 'Authentique'), h('span', null, 'Généré par IA'));
  const wrap = h('div', 'meter-wrap');
  wrap.append(box, ends);
  return wrap;
}

function headline(verdict) {
  const h2 = h('h2', 'verdict');
  const dot = h('span', 'verdict-dot');
  dot.setAttribute('aria-hidden', 'true');
  h2.append(dot, document.createTextNode(verdict?.title ?? ''));
  return h2;
}

function chips(f) {
  const box = h('div', 'chips');
  const conf = h('span', 'chip chip-conf');
  const bars = h('span', 'chip-bars');
  bars.setAttribute('aria-hidden', 'true');
  const lit = litBars(f?.confidence);
  for (let i = 0; i < 3; i++) bars.append(h('span', i < lit ? 'bar on' : 'bar'));
  conf.append(bars, document.createTextNode(`Fiabilité ${f?.confidence ?? ''}`));
  box.append(conf, h('span', f?.undecided ? 'chip chip-undecided' : 'chip', onlineChip(f)));
  return box;
}

function generatorRow(generator, reason) {
  const text = generatorLine(generator, reason, pctOf);
  if (!text) return null;
  const p = h('p', 'generator', 'Générateur le plus probable : ');
  p.append(h('b', null, text));
  return p;
}

function callout(r, ctx) {
  if (r.apiError) {
    const box = h('div', 'callout warn');
    box.append(h('p', null, apiErrorText(r.apiError.text ?? '')));
    if (r.apiError.kind === 'credentials') box.append(linkButton('Ouvrir les réglages', () => toggleSettings(true)));
    return box;
  }
  const text = keysCallout(r, !!ctx.keysEntered);
  if (!text) return null;
  const box = h('div', 'callout');
  box.append(
    h('p', null, text),
    linkButton('Ajouter mes clés', () => toggleSettings(true)),
  );
  return box;
}

function frameSection(r, fresh, ctx) {
  const bars = frameBars(r, pctOf);
  if (!bars.length) return frameStrip(r, ctx);
  const clocks = clockTimes(bars.map((b) => b.time));
  const starts = sceneStarts(
    bars.map((b) => b.time),
    r.frameCuts,
  );
  const row = h('div', 'frames');
  const mid = h('span', 'frames-mid', '50 %');
  mid.setAttribute('aria-hidden', 'true');
  row.append(mid);
  const times = h('div', 'frame-times');
  times.setAttribute('aria-hidden', 'true');
  const els = [];
  const mark = (i) => els.forEach((el, j) => el.classList.toggle('is-on', j === i));
  const show = (i) => {
    r.frameSel = i;
    mark(i);
    ctx.showFrame?.(bars[i].time, bars[i].view);
  };
  bars.forEach((bar, i) => {
    const tip = clocks[i] ? `${bar.tip} (à ${clocks[i]})` : bar.tip;
    let el;
    if (bar.clickable) {
      el = h('button', 'frame-bar');
      el.type = 'button';
      el.setAttribute('aria-label', `${tip}, afficher cette image`);
      el.addEventListener('click', () => show(i));
      el.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        show(i);
      });
      if (r.frameSel === i) el.classList.add('is-on');
    } else {
      el = h('span', 'frame-bar');
    }
    el.title = tip;
    el.dataset.tone = bar.tone;
    el.style.height = `${bar.height}%`;
    el.style.background = `var(--${bar.tone})`;
    els.push(el);
    const col = h('div', starts[i] ? 'frame-col scene-start' : 'frame-col');
    col.append(el);
    row.append(col);
    times.append(h('span', starts[i] ? 'frame-time scene-start' : 'frame-time', clocks[i]));
  });
  const clickable = bars.some((b) => b.clickable);
  // A fresh result opens on its most AI-like frame (among those that can be shown).
  if (clickable && fresh) {
    const scores = bars.map((b) => (b.clickable ? b.score : null));
    const best = topBar(scores);
    r.frameSel = best;
    mark(best);
    // Only from a drawing still on screen: one replaced in the same task never showed.
    setTimeout(() => {
      if (row.isConnected) ctx.showFrame?.(bars[best].time, bars[best].view);
    }, 0);
  }
  const parts = [h('h3', null, 'Image par image'), row];
  if (clocks.some(Boolean)) parts.push(times);
  parts.push(h('p', 'frames-caption', framesCaption(r, clickable, starts.some(Boolean))));
  return parts;
}

// Without scores (no keys, or the service failed) the extracted frames still
// show as a strip: a click puts the frame in the preview, where "Copier l'image"
// takes it for a reverse search.
function frameStrip(r, ctx) {
  const shots = (Array.isArray(r.frameShots) ? r.frameShots : []).filter(
    (f) => typeof f?.url === 'string' && f.url.startsWith('blob:'),
  );
  if (!shots.length) return [];
  const clocks = clockTimes(shots.map((f) => f.time));
  const starts = sceneStarts(
    shots.map((f) => f.time),
    r.frameCuts,
  );
  const strip = h('div', 'frame-strip');
  const buttons = [];
  shots.forEach((f, i) => {
    const b = h('button', starts[i] ? 'frame-shot scene-start' : 'frame-shot');
    b.type = 'button';
    const label = clocks[i] ? `Image ${i + 1}, à ${clocks[i]}` : `Image ${i + 1}`;
    b.setAttribute('aria-label', `${label}, afficher cette image`);
    b.title = label;
    const img = h('img');
    img.src = f.url;
    img.alt = '';
    b.append(img, h('span', 'frame-time', clocks[i]));
    if (r.frameSel === i) b.classList.add('is-on');
    b.addEventListener('click', () => {
      r.frameSel = i;
      buttons.forEach((x, j) => x.classList.toggle('is-on', j === i));
      ctx.showFrame?.(f.time, null);
    });
    buttons.push(b);
    strip.append(b);
  });
  const cuts = starts.some(Boolean) ? ' Un trait pointillé marque un changement de scène.' : '';
  return [
    h('h3', null, 'Images extraites'),
    strip,
    h(
      'p',
      'frames-caption',
      `Les images que l'analyse a examinées, dans l'ordre de la vidéo.${cuts} Clique sur une image pour l'afficher, puis « Copier l'image » pour chercher d'où elle vient.`,
    ),
  ];
}

// Credentials that are not plainly valid: what that means, before anything they say.
function credentialCallout(notice) {
  if (!notice?.text) return null;
  const box = h('div', notice.warn ? 'callout warn cred' : 'callout cred');
  box.dataset.state = notice.state;
  const p = h('p');
  p.append(h('b', null, 'Identifiants de contenu : '), notice.text);
  box.append(p);
  return box;
}

// The strongest evidence, visible under the verdict; the fold keeps the full list.
function topEvidenceList(r, reason) {
  const top = topEvidence(r.signals, reason);
  if (!top.length) return null;
  const list = h('ul', 'evidence evidence-top');
  list.setAttribute('aria-label', 'Principaux indices');
  for (const s of top) list.append(evidenceItem(s));
  return list;
}

function promptLine(r) {
  const row = (Array.isArray(r.details) ? r.details : []).find((d) => d?.k === PROMPT_ROW);
  if (!row?.v) return null;
  const p = h('p', 'prompt', 'Prompt trouvé dans le fichier : ');
  p.append(h('q', null, row.v), h('span', 'evidence-unsigned', UNSIGNED_LABEL));
  return p;
}

// Where the picture was first published often settles the question: a visible
// row, not a fold.
function originRow(r, ctx) {
  const box = h('div', 'origin');
  originTools(box, r, ctx, "D'où vient cette image ?");
  return box;
}

function reportInput(item, r) {
  return {
    name: item.name,
    size: item.size,
    link: item.kind === 'link' ? (item.link?.url ?? null) : null,
    online: !!r.onlineVideo,
    verdict: r.verdict,
    f: r.f,
    signals: r.signals,
    frameScores: r.frameScores ?? null,
    notes: r.notes ?? [],
    limits: r.limits ?? null,
    details: r.details ?? null,
    generator: r.generator ?? null,
    dateStr: fmtDate(r.at),
  };
}

function reportRow(item, r, ctx) {
  const row = h('div', 'report-row');
  // The report text is built by its own module; until it is there the button
  // stays out of sight rather than copy something that is not the report.
  const copyLabel = 'Copier le rapport';
  const copy = h('button', 'btn btn-quiet btn-small', copyLabel);
  copy.type = 'button';
  copy.hidden = !ctx.buildReport;
  copy.addEventListener('click', async () => {
    let ok;
    try {
      ok = await copyText(ctx.buildReport(reportInput(item, r)));
    } catch {
      ok = false;
    }
    flash(copy, ok, 'Rapport copié', copyLabel);
  });
  const print = h('button', 'btn btn-quiet btn-small', 'Enregistrer en PDF');
  print.type = 'button';
  print.title = "Ouvre l'impression : choisis « Enregistrer au format PDF » comme imprimante.";
  print.addEventListener('click', () => window.print());
  row.append(copy, print);
  return row;
}

// Draws the selected item's finished analysis into the emptied panel. ctx holds
// what the application knows beyond the result: keysEntered (both keys are in the
// settings now), siteNames, and the optional views copyShownImage, showFrame and
// buildReport (absent: their buttons stay out of sight).
export function renderResult(item, ctx = {}) {
  const panel = $('panel');
  const r = item?.result;
  if (!panel || !r) return;
  // A result stays fresh until a drawing of it has reached the screen: the run's
  // closing redraw, or the next item's start in a batch, replaces this drawing in
  // the same task, before the browser paints, and must not take the count-up away.
  const fresh = !!r.fresh;
  const percent = pctOf(r.f?.p ?? 0);
  const kind = r.verdict?.kind ?? 'unknown';
  const reason = whyLine(r.signals ?? [], r.f, kind);

  const box = h('div', 'result');
  box.dataset.kind = kind;
  box.append(fileLine(item, ctx), scoreRow(r, percent, fresh), meter(percent, fresh), headline(r.verdict));
  if (reason) {
    const why = h('p', 'why', reason);
    // The reason may itself be a declaration anyone could have written.
    if ((r.signals ?? []).some((s) => s?.t === reason && s.unsigned)) {
      why.append(h('span', 'evidence-unsigned', UNSIGNED_LABEL));
    }
    box.append(why);
  }
  const cred = credentialCallout(r.credNotice);
  if (cred) box.append(cred);
  const top = topEvidenceList(r, reason);
  if (top) box.append(top);
  const prompt = promptLine(r);
  if (prompt) box.append(prompt);
  box.append(chips(r.f));
  const gen = generatorRow(r.generator, reason);
  if (gen) box.append(gen);
  const call = callout(r, ctx);
  if (call) box.append(call);
  box.append(...frameSection(r, fresh, ctx), originRow(r, ctx));
  const rows = h('div', 'rows');
  for (const sec of [
    evidenceSection(r),
    stepsSection(r.c2paSteps, r.credNotice?.state ?? null),
    detailsSection(r),
    checkSection(),
  ]) {
    if (sec) rows.append(sec);
  }
  box.append(rows, reportRow(item, r, ctx));
  panel.append(box);
  if (fresh) {
    requestAnimationFrame(() => {
      if (box.isConnected) r.fresh = false; // painted in this frame
    });
  }
}
