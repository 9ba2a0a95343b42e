// Turns what the container readers found (metadata scan record, provenance record) and
// the file's name into "meta" signal records, in a fixed order: declarations, tool
// names and generation settings, mentions, camera data, then the scan's raw
// markers and AI apps. Pure: no DOM, no network.
import { GENERIC_TOOL, IPTC_AI_LABEL, NAME_RULES } from './vocabulary.js';
import { metaSignal, list, strings } from './signal-record.js';
import { TAG, tagValue, exifSignals } from './camera.js';
import { matchTools, fingerprintText, allTexts, toolFields } from './tools.js';
import { declarationSignals, UNSIGNED, unsignedUnless } from './declarations.js';
import { c2paParts } from './credential-facts.js';
import { WEIGHTS } from './weights.js';

const MAX_NAME_CHARS = 300;
const SHOWN_NAME_CHARS = 60;
const PARSED_FORMATS = ['jpeg', 'png', 'webp'];

// opts.c2paStatusText: the sentence on a credential check's status (optional).
export function provenanceSignals(record, opts = {}) {
  const signals = [];
  const tools = [];
  if (!record || typeof record !== 'object') return { signals, tools };
  const used = new Set();
  const add = (key, w, t, flags) => {
    if (used.has(key)) return;
    used.add(key);
    signals.push(metaSignal(key, w, t, flags));
  };

  const { invalid } = declarationSignals(record, add, opts?.c2paStatusText);

  for (const { text, place } of toolFields(record)) {
    for (const name of matchTools(text, true)) {
      if (used.has(`tool:${name}`)) continue;
      tools.push(name);
      if (invalid && place === 'C2PA') {
        add(
          `tool:${name}`,
          WEIGHTS.tool.forged,
          `Outil de génération d'images indiqué dans les identifiants de contenu (C2PA) : ${name}, mais leur signature est invalide.`,
          { forged: true, ...UNSIGNED },
        );
      } else {
        add(
          `tool:${name}`,
          WEIGHTS.tool.named,
          `Outil de génération d'images indiqué dans le fichier : ${name} (${place}).`,
          { strong: true, ...unsignedUnless(place === 'C2PA') },
        );
      }
    }
  }

  const texts = allTexts(record);
  for (const { k, v } of texts) {
    const name = fingerprintText(k, v);
    if (!name || (name === GENERIC_TOOL && tools.length) || used.has(`tool:${name}`)) continue;
    tools.push(name);
    add(`tool:${name}`, WEIGHTS.tool.named, `Réglages de génération d'images trouvés dans le fichier : ${name}.`, {
      strong: true,
      ...UNSIGNED,
    });
  }

  // A tool named only outside the verified claim is a mention: never a tool of the file.
  const { unverified } = c2paParts(record);
  for (const text of [...unverified.generators, ...unverified.agents]) {
    for (const name of matchTools(text, true)) {
      if (used.has(`tool:${name}`)) continue;
      add(
        `mention:${name}`,
        WEIGHTS.mention,
        `Le nom « ${name} » apparaît dans des identifiants de contenu (C2PA) non vérifiés (étape antérieure ou données ajoutées). Ce n'est qu'une mention, pas une preuve.`,
        UNSIGNED,
      );
    }
  }

  for (const text of [...texts.map((e) => e.v), ...strings(record.xmp)]) {
    for (const name of matchTools(text, false)) {
      if (used.has(`tool:${name}`)) continue;
      add(
        `mention:${name}`,
        WEIGHTS.mention,
        `Le nom « ${name} » apparaît dans les textes du fichier. Ce n'est qu'une mention, pas une preuve.`,
        UNSIGNED,
      );
    }
  }

  const softwareNamesTool = matchTools(tagValue(record.exif, TAG.software), true).length > 0;
  for (const s of exifSignals(record.exif)) {
    if (s.key === 'software' && softwareNamesTool) continue;
    add(s.key, s.w, s.t, s.key === 'software' ? { ...flagsOf(s), ...UNSIGNED } : flagsOf(s));
  }
  return { signals, tools };
}

function flagsOf(signal) {
  const { g, w, t, key, ...flags } = signal;
  return flags;
}

// opts as for provenanceSignals.
export function metaSignals(scan, opts = {}) {
  if (!scan || typeof scan !== 'object') return [];
  const prov = scan.prov && typeof scan.prov === 'object' ? scan.prov : null;
  const parsed = !!prov && PARSED_FORMATS.includes(prov.format);
  const out = prov ? provenanceSignals(prov, opts).signals : [];
  const keys = new Set(out.map((s) => s.key));
  const add = (key, w, t, flags) => {
    if (keys.has(key)) return;
    keys.add(key);
    out.push(metaSignal(key, w, t, flags));
  };
  const anyStrong = () => out.some((s) => s.strong);

  if (scan.composite) {
    add(
      'decl:ai-mix',
      WEIGHTS.declAiMix.declared,
      "Le fichier indique une retouche ou une composition avec de l'IA (norme IPTC).",
      { strong: true, ...UNSIGNED },
    );
  }
  for (const label of strings(scan.core)) {
    const key = label === IPTC_AI_LABEL ? 'decl:ai' : `tool:${label}`;
    add(key, WEIGHTS.marker, `Marqueur d'IA trouvé dans le fichier : ${label}.`, { strong: true, ...UNSIGNED });
  }
  for (const label of strings(scan.edits)) {
    add(`edit:${label}`, WEIGHTS.editMarker, `Le fichier indique une retouche avec ${label}.`, {
      strong: true,
      ...UNSIGNED,
    });
  }
  for (const app of list(scan.apps)) {
    if (!app || typeof app.label !== 'string') continue;
    if (app.core) {
      add(
        `app:${app.label}`,
        WEIGHTS.aiApp.retouches,
        `Le fichier a été traité avec ${app.label}, une application qui retouche les images par IA (visage, netteté, arrière-plan…). L'image de départ peut être une vraie photo, mais ce qu'on voit a été modifié par IA.`,
        { strong: true, ...UNSIGNED },
      );
    } else {
      add(
        `app:${app.label}`,
        WEIGHTS.aiApp.offers,
        `Le fichier a été traité avec ${app.label}, un logiciel qui propose des outils d'IA (ciel, visage, détails…). Rien n'indique qu'ils ont servi.`,
        UNSIGNED,
      );
    }
  }
  // In JPEG, PNG and WebP the readers have seen every text, so a lone raw word is
  // noise from pixel data; elsewhere it is the only clue there is.
  if (!parsed) {
    for (const label of strings(scan.weak)) {
      if (keys.has(`tool:${label}`)) continue;
      add(
        `mention:${label}`,
        WEIGHTS.mention,
        `Le mot « ${label} » apparaît dans le fichier. Ce n'est qu'une mention, pas une preuve.`,
        UNSIGNED,
      );
    }
  }
  if (scan.c2pa && !anyStrong()) {
    add('c2pa', WEIGHTS.c2pa, 'Informations de provenance (C2PA) présentes, sans mention de génération par IA.');
  }
  if (scan.mobileVideo) {
    add(
      'mobile',
      WEIGHTS.mobile,
      "Données d'appareil mobile dans la vidéo (iPhone ou Android). C'est un bon signe, mais ces données peuvent être imitées.",
      { cam: true },
    );
  }
  if ((scan.isJpeg || parsed) && !prov?.exif && !anyStrong()) {
    add(
      'noexif',
      WEIGHTS.noExif,
      "Aucune métadonnée d'appareil photo (normal après un envoi sur un réseau social, mais ne prouve rien).",
    );
  }
  return out;
}

export function nameSignals(fileName) {
  if (typeof fileName !== 'string') return [];
  const base = fileName.split(/[/\\]/).pop().trim();
  const chars = Array.from(base);
  if (!chars.length || chars.length > MAX_NAME_CHARS) return [];
  let best = null;
  for (const rule of NAME_RULES) {
    if ((!best || rule.w > best.w) && rule.re.test(base)) best = rule;
  }
  if (!best) return [];
  const shown = chars.length <= SHOWN_NAME_CHARS ? base : chars.slice(0, SHOWN_NAME_CHARS - 3).join('') + '…';
  return [
    metaSignal(
      `name:${best.generator}`,
      best.w,
      `Le nom du fichier (« ${shown} ») ressemble à ceux que ${best.generator} donne aux fichiers qu'il crée. Un nom se change en un clic : ce n'est pas une preuve.`,
      { nameHint: best.specific },
    ),
  ];
}

// A tool named by credentials whose signature is invalid is the forger's word, not the
// file's generator.
export function metaTools(signals) {
  const names = [];
  for (const s of list(signals)) {
    if (typeof s?.key !== 'string' || !s.key.startsWith('tool:') || s.forged) continue;
    const full = s.key.slice(5);
    if (full === GENERIC_TOOL) continue;
    const name = full.replace(/\s*\([^()]*\)\s*$/, '') || full;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}
