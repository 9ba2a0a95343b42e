// Turns what the container readers found (metadata scan record, provenance record) and
// the file's name into "meta" signal records: declarations, tool names, generation
// settings, raw markers, AI apps and camera data. Pure: no DOM, no network.
import { GENERIC_TOOL, IPTC_AI_LABEL, MAKERNOTE_BRANDS, NAME_RULES, SOURCE_TYPES, TOOL_RULES } from './vocabulary.js';

// Texts longer than this are only searched in their beginning: generation settings and
// tool names sit at the start, and a huge text must not stall the page.
const MAX_TEXT_CHARS = 200000;
const MAX_NAME_CHARS = 300;
const SHOWN_NAME_CHARS = 60;
const PARSED_FORMATS = ['jpeg', 'png', 'webp'];

const TAG = {
  description: 270,
  make: 271,
  model: 272,
  software: 305,
  exposureTime: 33434,
  fNumber: 33437,
  iso: 34855,
  dateOriginal: 36867,
  focalLength: 37386,
  makerNote: 37500,
  userComment: 37510,
};
const EXPOSURE_TAGS = [TAG.exposureTime, TAG.fNumber, TAG.iso, TAG.dateOriginal, TAG.focalLength];

function metaSignal(key, w, t, flags) {
  return { g: 'meta', w, t, key, ...flags };
}

// EXIF tag maps are plain objects keyed by tag number; a Map is accepted too.
function tagValue(tags, n) {
  if (!tags || typeof tags !== 'object') return undefined;
  return tags instanceof Map ? tags.get(n) : tags[n];
}

function tagText(tags, n) {
  const v = tagValue(tags, n);
  return typeof v === 'string' && v.trim() ? v.trim() : '';
}

function hasTag(tags, n) {
  const v = tagValue(tags, n);
  return v !== undefined && v !== null && v !== false;
}

const list = (v) => (Array.isArray(v) ? v : []);
const strings = (v) => list(v).filter((s) => typeof s === 'string');

export function classifySourceType(value) {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim().replace(/[/#]+$/, '');
  const term = trimmed.split(/[/#:]/).pop().toLowerCase();
  const found = SOURCE_TYPES.find((s) => s.term === term);
  return found ? { term: found.term, cls: found.cls, label: found.label } : null;
}

export function matchTools(text, isToolField) {
  if (typeof text !== 'string' || !text) return [];
  const s = text.slice(0, MAX_TEXT_CHARS);
  const names = [];
  for (const rule of TOOL_RULES) {
    if (rule.toolOnly && !isToolField) continue;
    if (rule.re.test(s) && !names.includes(rule.name)) names.push(rule.name);
  }
  return names;
}

const INVOKE_KEYS = ['invokeai_metadata', 'invokeai_graph', 'sd-metadata', 'dream'];
const JSON_PROMPT_KEYS = ['comment', 'parameters', 'description'];

export function fingerprintText(key, value) {
  if (typeof value !== 'string') return null;
  const k = String(key ?? '').toLowerCase();
  const v = value.slice(0, MAX_TEXT_CHARS);
  if (/steps:\s*\d+,\s*sampler:/i.test(v) || (/negative prompt:/i.test(v) && /(cfg scale|seed):/i.test(v))) {
    return 'Stable Diffusion (paramètres de génération)';
  }
  if (
    (k === 'prompt' && /"class_type"\s*:/.test(v)) ||
    (k === 'workflow' && /"nodes"\s*:\s*\[/.test(v) && v.includes('"links"'))
  ) {
    return 'ComfyUI';
  }
  if (INVOKE_KEYS.includes(k)) return 'InvokeAI';
  if (v.includes('sui_image_params')) return 'SwarmUI (Stable Diffusion)';
  if (k === 'software' && /novel[\s_-]?ai/i.test(v)) return 'NovelAI';
  if (
    JSON_PROMPT_KEYS.includes(k) &&
    /"prompt"\s*:/.test(v) &&
    /"(steps|sampler|seed|scale|uc|negative_prompt)"\s*:/.test(v)
  ) {
    return GENERIC_TOOL;
  }
  if (/job id:\s*[0-9a-f-]{16,}/i.test(v) && /\s--(ar|v|s|style|stylize|chaos|q|niji)\b/i.test(v)) {
    return 'Midjourney';
  }
  return null;
}

export function camName(tags) {
  const make = tagText(tags, TAG.make);
  const model = tagText(tags, TAG.model);
  if (make && model && model.toLowerCase().startsWith(make.toLowerCase())) return model;
  return [make, model].filter(Boolean).join(' ');
}

export function exifSignals(tags) {
  if (!tags || typeof tags !== 'object') return [];
  const out = [];
  const camera = camName(tags);
  const exposures = EXPOSURE_TAGS.filter((n) => hasTag(tags, n)).length;
  const noMakerNote = !!camera && !hasTag(tags, TAG.makerNote) && MAKERNOTE_BRANDS.test(tagText(tags, TAG.make));
  if (camera && exposures >= 3 && noMakerNote) {
    out.push(
      metaSignal(
        'exif',
        -0.8,
        `Données d'appareil photo (${camera}, réglages, date de prise de vue), mais sans la note technique que cette marque ajoute toujours : elles ont pu être ajoutées après coup, ou le fichier a été réenregistré par un logiciel.`,
        { cam: true },
      ),
    );
  } else if (camera && exposures >= 3) {
    out.push(
      metaSignal(
        'exif',
        -1.5,
        `Données complètes d'appareil photo (${camera}, réglages, date de prise de vue). Ces données peuvent être copiées.`,
        { cam: true },
      ),
    );
  } else if (camera || exposures >= 1) {
    const named = camera ? ` (${camera})` : '';
    out.push(metaSignal('exif', -0.5, `Données d'appareil photo partielles${named}.`, { cam: true }));
  }
  const software = tagText(tags, TAG.software);
  if (software) out.push(metaSignal('software', 0, `Logiciel indiqué : ${software}.`));
  return out;
}

// The place of what a store says beyond its verified claim: earlier manifests, stray
// boxes, loose text. Shown, but never read as the signer's word.
export const UNVERIFIED_PLACE = 'C2PA non vérifié';

const C2PA_LISTS = ['sourceTypes', 'generators', 'agents', 'actions'];
const lists = (from) => Object.fromEntries(C2PA_LISTS.map((k) => [k, strings(from?.[k])]));

// What the credentials say, in two parts: `signed`, the active manifest's claim and the
// assertions it references by hash (the facts of a completed check), and `unverified`,
// everything else the store holds. Without a completed check there is nothing to tell
// them apart, and the summary is read as it stands.
export function c2paParts(record) {
  const summary = record?.c2pa;
  const check = record?.c2paCheck;
  if (!summary) return { signed: lists(null), unverified: lists(null) };
  const loose = strings(summary.looseTypes);
  if (!check?.checked) return { signed: lists(summary), unverified: { ...lists(null), sourceTypes: loose } };
  const signed = lists(check.facts);
  const unverified = {};
  for (const k of C2PA_LISTS) unverified[k] = strings(summary[k]).filter((v) => !signed[k].includes(v));
  unverified.sourceTypes = [...new Set([...unverified.sourceTypes, ...loose])];
  return { signed, unverified };
}

export function declaredOrigins(record) {
  const origins = {};
  const meet = (value, place) => {
    const st = classifySourceType(value);
    if (!st) return;
    const o = (origins[st.cls] ??= { label: st.label, where: [] });
    if (!o.where.includes(place)) o.where.push(place);
  };
  for (const facts of list(record?.xmpFacts)) {
    for (const v of strings(facts?.sourceTypes)) meet(v, 'XMP');
  }
  const { signed, unverified } = c2paParts(record);
  for (const v of signed.sourceTypes) meet(v, 'C2PA');
  for (const v of unverified.sourceTypes) meet(v, UNVERIFIED_PLACE);
  return origins;
}

export function allTexts(record) {
  const texts = list(record?.texts).filter((e) => e && typeof e.v === 'string');
  const exif = record?.exif;
  const comment = tagValue(exif, TAG.userComment);
  const description = tagValue(exif, TAG.description);
  if (typeof comment === 'string') texts.push({ k: 'UserComment', v: comment });
  if (typeof description === 'string') texts.push({ k: 'ImageDescription', v: description });
  return texts;
}

// The sentence on the state of the signature comes from statusText (the credential
// history's c2paStatusText) when the caller has it; without it only "not verified" can
// honestly be said, and only when verification did not run or reached no conclusion.
function c2paStatus(check, statusText) {
  if (statusText) {
    try {
      return statusText(check)?.short || '';
    } catch (e) {
      console.warn('c2paStatusText', e);
      return '';
    }
  }
  return !check || check.status === 'unchecked' ? 'signature non vérifiée' : '';
}

// The signer whose key verified the claim's signature; null otherwise (a name in an
// unverified certificate is anyone's to write).
export const verifiedSigner = (check) => (check?.sig === 'ok' && check.signer) || null;

function c2paPresentText(record, check, statusText) {
  const signer = verifiedSigner(check);
  const { signed } = c2paParts(record);
  const tools = [...new Set([...signed.generators, ...signed.agents])].slice(0, 3);
  const status = c2paStatus(check, statusText);
  return (
    'Identifiants de contenu (C2PA) présents' +
    (signer ? `, signés par « ${signer} »` : '') +
    (tools.length ? `, créés ou modifiés avec ${tools.join(', ')}` : '') +
    (status ? ` : ${status}` : '') +
    '.'
  );
}

// The texts that name the software that made the file, each with the place shown to
// the user.
function toolFields(record) {
  const fields = [];
  const software = tagValue(record.exif, TAG.software);
  if (typeof software === 'string') fields.push({ text: software, place: 'EXIF' });
  for (const facts of list(record.xmpFacts)) {
    for (const tool of strings(facts?.tools)) fields.push({ text: tool, place: 'XMP' });
  }
  for (const e of list(record.texts)) {
    const k = typeof e?.k === 'string' ? e.k : '';
    if (/^(software|source)$/i.test(k)) fields.push({ text: e.v, place: `champ « ${k} »` });
  }
  const { signed } = c2paParts(record);
  for (const text of [...signed.generators, ...signed.agents]) fields.push({ text, place: 'C2PA' });
  return fields;
}

// Weights of the declared origins, in log-odds towards AI, each named once.
const DECL_W = {
  ai: 4,
  aiForged: 2.5,
  mix: 2.5,
  mixForged: 1.5,
  camSealed: -3, // verified, bound to the file, one manifest: a capture untouched since
  camResigned: -1.5, // verified capture, then edited by tools that signed their changes
  camForged: 0,
  camAltered: -0.3,
  camUntrusted: -0.6,
  camClaimed: -1, // a plain claim, which anyone can copy or invent
  aiUnverified: 1.2, // said outside the verified claim: a mention, not evidence
  mixUnverified: 0.8,
  camUnverified: 0,
  neutral: 0,
};

// When a row applies, from the facts of one declared class: only (declared by the
// credentials alone), status (of a completed check), bound, pure (no AI declared), manifests.
const WHEN = {
  unverified: (d) => d.unverifiedOnly,
  forged: (d) => d.only && d.status === 'invalid',
  verified: (d) => d.only && d.status === 'valid',
  sealed: (d) => d.only && d.status === 'valid' && d.bound && d.pure && d.manifests === 1,
  resigned: (d) => d.only && d.status === 'valid' && d.bound && d.pure,
  altered: (d) => d.only && d.status === 'altered',
  untrusted: (d) => d.only && d.status === 'unknown',
  always: () => true,
};

const FORGED_TAIL = 'mais leur signature est invalide : ils ont été modifiés ou falsifiés.';
const UNVERIFIED_LEAD = 'Des identifiants de contenu (C2PA) non vérifiés (étape antérieure ou données ajoutées)';
const UNVERIFIED_TAIL = "Ce n'est qu'une déclaration, pas une preuve.";

// The first row of a declared class whose condition holds gives its signal "decl:{cls}".
const DECLARATION_ROWS = [
  {
    cls: 'ai',
    when: 'unverified',
    w: DECL_W.aiUnverified,
    text: (d) => `${UNVERIFIED_LEAD} disent « ${d.label} ». ${UNVERIFIED_TAIL}`,
  },
  {
    cls: 'ai',
    when: 'forged',
    w: DECL_W.aiForged,
    flags: { forged: true },
    text: (d) => `Les identifiants de contenu (C2PA) se disent « ${d.label} », ${FORGED_TAIL}`,
  },
  {
    cls: 'ai',
    when: 'verified',
    w: DECL_W.ai,
    flags: { strong: true },
    text: (d) => `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : le fichier se déclare « ${d.label} ».`,
  },
  {
    cls: 'ai',
    when: 'always',
    w: DECL_W.ai,
    flags: { strong: true },
    text: (d) => `Le fichier se déclare lui-même « ${d.label} » (norme IPTC), d'après son ${d.places}.`,
  },

  {
    cls: 'ai-mix',
    when: 'unverified',
    w: DECL_W.mixUnverified,
    text: () => `${UNVERIFIED_LEAD} indiquent une retouche ou une composition avec de l'IA. ${UNVERIFIED_TAIL}`,
  },
  {
    cls: 'ai-mix',
    when: 'forged',
    w: DECL_W.mixForged,
    flags: { forged: true },
    text: () => `Les identifiants de contenu (C2PA) indiquent une retouche avec de l'IA, ${FORGED_TAIL}`,
  },
  {
    cls: 'ai-mix',
    when: 'verified',
    w: DECL_W.mix,
    flags: { strong: true },
    text: (d) =>
      `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : le fichier indique une retouche ou une composition avec de l'IA.`,
  },
  {
    cls: 'ai-mix',
    when: 'always',
    w: DECL_W.mix,
    flags: { strong: true },
    text: (d) =>
      `Le fichier indique une retouche ou une composition avec de l'IA (norme IPTC), d'après son ${d.places}.`,
  },

  {
    cls: 'camera',
    when: 'unverified',
    w: DECL_W.camUnverified,
    text: (d) => `${UNVERIFIED_LEAD} se disent « ${d.label} ». ${UNVERIFIED_TAIL}`,
  },
  {
    cls: 'camera',
    when: 'sealed',
    w: DECL_W.camSealed,
    flags: { strong: true, cam: true },
    text: (d) =>
      `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : le fichier est une capture réelle (${d.label}) et n'a pas été modifié depuis.`,
  },
  {
    cls: 'camera',
    when: 'resigned',
    w: DECL_W.camResigned,
    flags: { cam: true },
    text: (d) =>
      `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : capture réelle (${d.label}), puis modifiée par des outils qui ont signé leurs changements.`,
  },
  {
    cls: 'camera',
    when: 'forged',
    w: DECL_W.camForged,
    flags: { forged: true },
    text: (d) => `Les identifiants de contenu (C2PA) se disent « ${d.label} », ${FORGED_TAIL}`,
  },
  {
    cls: 'camera',
    when: 'altered',
    w: DECL_W.camAltered,
    flags: { cam: true },
    text: (d) =>
      `Les identifiants de contenu (C2PA) se disent « ${d.label} », mais le fichier a été modifié après leur signature.`,
  },
  {
    cls: 'camera',
    when: 'untrusted',
    w: DECL_W.camUntrusted,
    flags: { cam: true },
    text: (d) =>
      `Les identifiants de contenu (C2PA) se disent « ${d.label} » avec une signature valide, mais le signataire est absent des listes de confiance : n'importe qui peut créer ce genre de signature.`,
  },
  {
    cls: 'camera',
    when: 'always',
    w: DECL_W.camClaimed,
    flags: { cam: true },
    text: (d) =>
      `Le fichier se déclare comme une capture réelle (${d.label}), d'après son ${d.places}. Cette mention peut être copiée ou inventée.`,
  },
];
const DECLARED_CLASSES = ['ai', 'ai-mix', 'camera'];

function declarationSignals(record, add, statusText) {
  const rawCheck = record.c2paCheck;
  const check = rawCheck && rawCheck.checked ? rawCheck : null;
  const invalid = check?.status === 'invalid';
  const origins = declaredOrigins(record);
  // Places that speak for the file; what only unverified credentials say counts for nothing.
  const placesOf = (cls) => origins[cls]?.where.filter((p) => p !== UNVERIFIED_PLACE) ?? [];
  const pure = !placesOf('ai').length && !placesOf('ai-mix').length;

  for (const cls of DECLARED_CLASSES) {
    const o = origins[cls];
    if (!o) continue;
    const where = placesOf(cls);
    const facts = {
      label: o.label,
      places: where.join(' et '),
      unverifiedOnly: !where.length,
      only: where.length === 1 && where[0] === 'C2PA',
      status: check?.status,
      bound: check?.bind === 'ok',
      manifests: check?.manifests,
      pure,
      by: verifiedSigner(check) ? ` par « ${verifiedSigner(check)} »` : '',
    };
    const row = DECLARATION_ROWS.find((r) => r.cls === cls && WHEN[r.when](facts));
    add(`decl:${cls}`, row.w, row.text(facts), row.flags);
  }

  for (const cls of ['synthetic', 'edit', 'other']) {
    const o = origins[cls];
    if (o) add(`decl:${cls}`, DECL_W.neutral, `Le fichier indique : ${o.label}. Cela ne dit pas si une IA a servi.`);
  }

  const facts = list(record.xmpFacts);
  const withSystem = facts.find((f) => strings(f?.aiSystems).length);
  if (withSystem) {
    add(
      'decl:aisystem',
      3,
      `Le fichier indique le système d'IA utilisé : ${strings(withSystem.aiSystems)[0]} (propriété IPTC).`,
      { strong: true },
    );
  }
  if (facts.some((f) => strings(f?.aiPrompts).length)) {
    add(
      'decl:aiprompt',
      3,
      "Le fichier contient la description (prompt) utilisée pour générer l'image (propriété IPTC).",
      { strong: true },
    );
  }

  if (record.c2pa?.present) add('c2pa', 0, c2paPresentText(record, check, statusText));
  return { invalid };
}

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
          2.5,
          `Outil de génération d'images indiqué dans les identifiants de contenu (C2PA) : ${name}, mais leur signature est invalide.`,
          { forged: true },
        );
      } else {
        add(`tool:${name}`, 4, `Outil de génération d'images indiqué dans le fichier : ${name} (${place}).`, {
          strong: true,
        });
      }
    }
  }

  const texts = allTexts(record);
  for (const { k, v } of texts) {
    const name = fingerprintText(k, v);
    if (!name || (name === GENERIC_TOOL && tools.length) || used.has(`tool:${name}`)) continue;
    tools.push(name);
    add(`tool:${name}`, 4, `Réglages de génération d'images trouvés dans le fichier : ${name}.`, { strong: true });
  }

  // A tool named only outside the verified claim is a mention: never a tool of the file.
  const { unverified } = c2paParts(record);
  for (const text of [...unverified.generators, ...unverified.agents]) {
    for (const name of matchTools(text, true)) {
      if (used.has(`tool:${name}`)) continue;
      add(
        `mention:${name}`,
        1.2,
        `Le nom « ${name} » apparaît dans des identifiants de contenu (C2PA) non vérifiés (étape antérieure ou données ajoutées). Ce n'est qu'une mention, pas une preuve.`,
      );
    }
  }

  for (const text of [...texts.map((e) => e.v), ...strings(record.xmp)]) {
    for (const name of matchTools(text, false)) {
      if (used.has(`tool:${name}`)) continue;
      add(
        `mention:${name}`,
        1.2,
        `Le nom « ${name} » apparaît dans les textes du fichier. Ce n'est qu'une mention, pas une preuve.`,
      );
    }
  }

  const softwareNamesTool = matchTools(tagValue(record.exif, TAG.software), true).length > 0;
  for (const s of exifSignals(record.exif)) {
    if (s.key === 'software' && softwareNamesTool) continue;
    add(s.key, s.w, s.t, flagsOf(s));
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
    add('decl:ai-mix', 2.5, "Le fichier indique une retouche ou une composition avec de l'IA (norme IPTC).", {
      strong: true,
    });
  }
  for (const label of strings(scan.core)) {
    const key = label === IPTC_AI_LABEL ? 'decl:ai' : `tool:${label}`;
    add(key, 4, `Marqueur d'IA trouvé dans le fichier : ${label}.`, { strong: true });
  }
  for (const label of strings(scan.edits)) {
    add(`edit:${label}`, 2.5, `Le fichier indique une retouche avec ${label}.`, { strong: true });
  }
  for (const app of list(scan.apps)) {
    if (!app || typeof app.label !== 'string') continue;
    if (app.core) {
      add(
        `app:${app.label}`,
        2.5,
        `Le fichier a été traité avec ${app.label}, une application qui retouche les images par IA (visage, netteté, arrière-plan…). L'image de départ peut être une vraie photo, mais ce qu'on voit a été modifié par IA.`,
        { strong: true },
      );
    } else {
      add(
        `app:${app.label}`,
        0.2,
        `Le fichier a été traité avec ${app.label}, un logiciel qui propose des outils d'IA (ciel, visage, détails…). Rien n'indique qu'ils ont servi.`,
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
        1.2,
        `Le mot « ${label} » apparaît dans le fichier. Ce n'est qu'une mention, pas une preuve.`,
      );
    }
  }
  if (scan.c2pa && !anyStrong()) {
    add('c2pa', 0, 'Informations de provenance (C2PA) présentes, sans mention de génération par IA.');
  }
  if (scan.mobileVideo) {
    add(
      'mobile',
      -1,
      "Données d'appareil mobile dans la vidéo (iPhone ou Android). C'est un bon signe, mais ces données peuvent être imitées.",
      { cam: true },
    );
  }
  if ((scan.isJpeg || parsed) && !prov?.exif && !anyStrong()) {
    add(
      'noexif',
      0,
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

export function metaTools(signals) {
  const names = [];
  for (const s of list(signals)) {
    if (typeof s?.key !== 'string' || !s.key.startsWith('tool:')) continue;
    const full = s.key.slice(5);
    if (full === GENERIC_TOOL) continue;
    const name = full.replace(/\s*\([^()]*\)\s*$/, '') || full;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}
