// The folded sections of the result panel: what weighed in the verdict, the
// file's credential history, the data read in the file, and how to check it
// oneself; and the origin search block the panel shows in sight.
import { h } from '../base/dom.js';
import { fmtDate } from '../base/util.js';
import {
  TIPS,
  SECOND_OPINIONS,
  REVERSE_HOMES,
  VERIFY_URL,
  VERIFY_TEXT,
  reverseSearchLinks,
  sortedEvidence,
  evidenceTag,
  UNSIGNED_LABEL,
  stepHead,
  stepWho,
  stepSub,
  STEP_UNVERIFIED,
  beforeCaption,
} from './texts.js';
import { outLink, flash, fold } from './panel-parts.js';
import { historyLead, historyNote } from './credential-notice.js';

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

// One evidence line with its tag, and the unsigned label when no checked signature covers it.
export function evidenceItem(s) {
  const { cls, tag } = evidenceTag(s.w);
  const li = h('li', cls || null);
  const text = h('span', 'evidence-text', s.t ?? '');
  if (s.unsigned) text.append(h('span', 'evidence-unsigned', UNSIGNED_LABEL));
  li.append(h('span', 'evidence-tag', tag), text);
  return li;
}

export function evidenceSection(r) {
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

export function stepsSection(steps, state) {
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

export function detailsSection(r) {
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

export function checkSection() {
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
