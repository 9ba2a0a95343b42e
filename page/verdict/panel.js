// The result panel: draws one finished analysis in the right-hand column.
// Built with h() and textContent only; the wording and the choices behind it
// live in texts.js so node tests can reach them without a DOM.
import { $, h, reduceMotion, toggleSettings } from '../base/dom.js';
import { fmtDate, pctOf } from '../base/util.js';
import { sizeText } from '../base/format.js';
import { whyLine } from './fusion.js';
import { historyLead, historyNote } from './credential-notice.js';
import {
  TIPS,
  SECOND_OPINIONS,
  REVERSE_HOMES,
  VERIFY_URL,
  VERIFY_TEXT,
  reverseSearchLinks,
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
  sortedEvidence,
  evidenceTag,
  stepHead,
  stepWho,
  stepSub,
  STEP_UNVERIFIED,
  beforeCaption,
} from './texts.js';

const COUNT_MS = 900; // length of the score's count-up
const FLASH_MS = 2200; // how long a button shows the outcome of a copy

// ---- small shared pieces

// A link to another site: new window, no opener, no referrer.
function outLink(href, text, cls) {
  const a = h('a', cls, text);
  a.href = href;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  return a;
}

function linkButton(text, onClick) {
  const b = h('button', 'link-btn', text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

// Shows the outcome of a copy on the pressed button, then its own label again.
function flash(button, ok, okText, label) {
  button.textContent = ok ? okText : 'Copie impossible';
  clearTimeout(button._flash);
  button._flash = setTimeout(() => {
    button.textContent = label;
  }, FLASH_MS);
}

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
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // fall through to the copy command
  }
  let area = null;
  try {
    area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '0';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    return document.execCommand('copy') === true;
  } catch {
    return false;
  } finally {
    area?.remove();
  }
}

// The "Retrouver l'origine" block: searches by address for a picture that is
// online, otherwise copy-and-paste into the search sites' home pages.
export function originTools(container, result, ctx = {}, title = "Retrouver l'origine") {
  container.append(h('h3', null, title));
  const row = h('div', 'copy-row');
  if (result?.publicImage) {
    container.append(
      h(
        'p',
        null,
        "Cherche où cette image a déjà été publiée : la première publication, sa date et son auteur en disent souvent plus qu'un détecteur. Ces sites reçoivent l'adresse de l'image.",
      ),
    );
    for (const { label, url } of reverseSearchLinks(result.publicImage)) row.append(outLink(url, label, 'chip-link'));
  } else {
    container.append(
      h(
        'p',
        null,
        "Copie l'image, ouvre l'un de ces sites et colle-la (Ctrl+V) : tu verras où elle a déjà été publiée, et depuis quand. Pour une vidéo, c'est l'image affichée dans le lecteur qui est copiée. Le site reçoit l'image que tu lui donnes.",
      ),
    );
    // Copying the shown picture belongs to the lenses; without them there is
    // no button rather than one that always fails.
    if (ctx.copyShownImage) {
      const label = "Copier l'image";
      const b = h('button', 'btn btn-quiet btn-small', label);
      b.type = 'button';
      b.addEventListener('click', async () => {
        let ok;
        try {
          ok = (await ctx.copyShownImage()) === true;
        } catch {
          ok = false;
        }
        flash(b, ok, 'Image copiée', label);
      });
      row.append(b);
    }
    for (const { label, url } of REVERSE_HOMES) row.append(outLink(url, label, 'chip-link'));
  }
  container.append(row);
}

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

function evidenceItem(s) {
  const { cls, tag } = evidenceTag(s.w);
  const li = h('li', cls || null);
  const text = h('span', 'evidence-text', s.t ?? '');
  if (s.unsigned) text.append(h('span', 'evidence-unsigned', UNSIGNED_LABEL));
  li.append(h('span', 'evidence-tag', tag), text);
  return li;
}

// The prompt a file carries, in sight, so that the user can hold it against the picture.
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

function fold(title) {
  const d = h('details', 'more');
  const body = h('div', 'more-body');
  d.append(h('summary', null, title), body);
  return { d, body };
}

function evidenceSection(r) {
  const { d, body } = fold('Ce qui a pesé dans le verdict');
  const list = h('ul', 'evidence');
  const signals = sortedEvidence(r.signals);
  if (!signals.length) list.append(h('li', null, 'Aucun indice exploitable dans ce fichier.'));
  for (const s of signals) list.append(evidenceItem(s));
  body.append(list);
  const limits = r.limits ?? [];
  if (limits.length) {
    const ul = h('ul', 'limits');
    for (const l of limits) ul.append(h('li', null, l));
    body.append(h('h3', null, 'Limites de cette analyse'), ul);
  }
  for (const n of r.notes ?? []) body.append(h('p', 'panel-note', n));
  return d;
}

function stepsSection(steps, state) {
  if (!Array.isArray(steps) || !steps.length) return null;
  const { d, body } = fold('Historique du fichier (identifiants de contenu)');
  body.append(h('p', 'more-lead', historyLead(steps.length, state)));
  const ol = h('ol', 'steps');
  steps.forEach((s, i) => {
    const li = h('li', 'step');
    li.append(h('div', 'step-head', stepHead(i, steps.length, s.when, fmtDate)));
    li.append(h('div', 'step-who', stepWho(s)));
    if (s.signed === false) li.append(h('div', 'step-sub step-unverified', STEP_UNVERIFIED));
    const sub = stepSub(s);
    if (sub) li.append(h('div', 'step-sub', sub));
    const actions = (s.actions ?? []).filter(Boolean);
    if (actions.length) li.append(h('div', 'step-sub', `Actions : ${actions.join(', ')}`));
    const types = (s.types ?? []).filter((t) => t?.label);
    if (types.length) {
      const ai = types.some((t) => t.cls === 'ai' || t.cls === 'ai-mix');
      li.append(
        h('div', ai ? 'step-sub step-ai' : 'step-sub', `Origine déclarée : ${types.map((t) => t.label).join(', ')}`),
      );
    }
    if (s.thumbUrl) {
      const img = h('img', 'step-thumb');
      img.src = s.thumbUrl;
      img.alt = `Image à l'étape ${i + 1}`;
      li.append(img);
    }
    ol.append(li);
  });
  body.append(ol, h('p', 'panel-note', historyNote(state)));
  return d;
}

function figure(url, alt, caption, cls) {
  const fig = h('figure', cls);
  const img = h('img');
  img.src = url;
  img.alt = alt;
  fig.append(img, h('figcaption', null, caption));
  return fig;
}

function detailsSection(r) {
  const rows = Array.isArray(r.details) ? r.details : [];
  if (rows.length <= 1) return null;
  const { d, body } = fold(r.onlineVideo ? 'Informations sur la vidéo' : 'Données lues dans le fichier');
  const dl = h('dl', 'kv');
  for (const row of rows) dl.append(h('dt', null, row.k), h('dd', null, row.v));
  body.append(dl);
  if (r.exifThumb?.url) {
    body.append(
      figure(
        r.exifThumb.url,
        'Vignette cachée dans le fichier',
        'Vignette cachée dans le fichier, enregistrée à la prise de vue.',
        'exif-thumb',
      ),
    );
  }
  if (r.c2paBefore?.url) {
    body.append(
      figure(
        r.c2paBefore.url,
        'Image de départ (identifiants de contenu)',
        beforeCaption(r.c2paBefore.title),
        'exif-thumb',
      ),
    );
  }
  if (r.hasC2pa) {
    const p = h(
      'p',
      'panel-note',
      'La signature est contrôlée sur ton ordinateur, sans rien envoyer en ligne. Ne sont pas vérifiés : la révocation des certificats et les versions antérieures du fichier. Pour un contrôle complet, envoie le fichier sur le site officiel :',
    );
    p.append(' ', outLink(VERIFY_URL, VERIFY_TEXT));
    body.append(p);
  }
  return d;
}

function checkSection() {
  const { d, body } = fold('Comment vérifier toi-même');
  const tips = h('ul', 'tips');
  for (const t of TIPS) tips.append(h('li', null, t));
  body.append(
    h('h3', null, "À l'œil"),
    h(
      'p',
      null,
      "Aucun détecteur n'est sûr à 100 %. Voici ce que tu peux contrôler à l'œil (la loupe « Compression » et « Bruit », sous l'aperçu, aide à repérer une retouche) :",
    ),
    tips,
    h('h3', null, 'Deuxième avis'),
    h(
      'p',
      null,
      "Pour un deuxième avis gratuit, envoie le même fichier à l'un de ces sites (ils reçoivent le fichier que tu leur donnes) :",
    ),
  );
  const links = h('ul', 'links');
  for (const o of SECOND_OPINIONS) {
    const li = h('li');
    li.append(outLink(o.url, o.name), ` : ${o.desc}`);
    links.append(li);
  }
  body.append(links);
  return d;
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
