// What a file declares of its own origin (IPTC digital source type in XMP, the
// credentials' source types, the IPTC AI system and prompt properties) and the
// sentence on the credentials present, as "decl:*" and "c2pa" signals. Pure.
import { SOURCE_TYPES } from './vocabulary.js';
import { list, strings } from './signal-record.js';
import { UNVERIFIED_PLACE, c2paParts, verifiedSigner } from './credential-facts.js';
import { WEIGHTS } from './weights.js';

// A declaration that no checked signature covers: anyone may have written it. The
// panel labels it; its weight stays what the table says.
export const UNSIGNED = Object.freeze({ unsigned: true });
export const unsignedUnless = (signed) => (signed ? {} : UNSIGNED);

export function classifySourceType(value) {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim().replace(/[/#]+$/, '');
  const term = trimmed.split(/[/#:]/).pop().toLowerCase();
  const found = SOURCE_TYPES.find((s) => s.term === term);
  return found ? { term: found.term, cls: found.cls, label: found.label } : null;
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
    w: WEIGHTS.declAi.unverified,
    text: (d) => `${UNVERIFIED_LEAD} disent « ${d.label} ». ${UNVERIFIED_TAIL}`,
  },
  {
    cls: 'ai',
    when: 'forged',
    w: WEIGHTS.declAi.forged,
    flags: { forged: true },
    text: (d) => `Les identifiants de contenu (C2PA) se disent « ${d.label} », ${FORGED_TAIL}`,
  },
  {
    cls: 'ai',
    when: 'verified',
    w: WEIGHTS.declAi.declared,
    flags: { strong: true },
    text: (d) => `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : le fichier se déclare « ${d.label} ».`,
  },
  {
    cls: 'ai',
    when: 'always',
    w: WEIGHTS.declAi.declared,
    flags: { strong: true },
    text: (d) => `Le fichier se déclare lui-même « ${d.label} » (norme IPTC), d'après son ${d.places}.`,
  },

  {
    cls: 'ai-mix',
    when: 'unverified',
    w: WEIGHTS.declAiMix.unverified,
    text: () => `${UNVERIFIED_LEAD} indiquent une retouche ou une composition avec de l'IA. ${UNVERIFIED_TAIL}`,
  },
  {
    cls: 'ai-mix',
    when: 'forged',
    w: WEIGHTS.declAiMix.forged,
    flags: { forged: true },
    text: () => `Les identifiants de contenu (C2PA) indiquent une retouche avec de l'IA, ${FORGED_TAIL}`,
  },
  {
    cls: 'ai-mix',
    when: 'verified',
    w: WEIGHTS.declAiMix.declared,
    flags: { strong: true },
    text: (d) =>
      d.placed
        ? `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : image modifiée avec l'IA (${placedText(d.placed)}).`
        : `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : le fichier indique une retouche ou une composition avec de l'IA.`,
  },
  {
    cls: 'ai-mix',
    when: 'always',
    w: WEIGHTS.declAiMix.declared,
    flags: { strong: true },
    text: (d) =>
      d.placed
        ? `Le fichier indique une image modifiée avec l'IA (${placedText(d.placed)}), d'après son ${d.places}.`
        : `Le fichier indique une retouche ou une composition avec de l'IA (norme IPTC), d'après son ${d.places}.`,
  },

  {
    cls: 'camera',
    when: 'unverified',
    w: WEIGHTS.declCamera.unverified,
    text: (d) => `${UNVERIFIED_LEAD} se disent « ${d.label} ». ${UNVERIFIED_TAIL}`,
  },
  {
    cls: 'camera',
    when: 'sealed',
    w: WEIGHTS.declCamera.sealed,
    flags: { strong: true, cam: true },
    text: (d) =>
      `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : le fichier est une capture réelle (${d.label}) et n'a pas été modifié depuis.`,
  },
  {
    cls: 'camera',
    when: 'resigned',
    w: WEIGHTS.declCamera.resigned,
    flags: { cam: true },
    text: (d) =>
      `Identifiants de contenu (C2PA) vérifiés, signés${d.by} : capture réelle (${d.label}), puis modifiée par des outils qui ont signé leurs changements.`,
  },
  {
    cls: 'camera',
    when: 'forged',
    w: WEIGHTS.declCamera.forged,
    flags: { forged: true },
    text: (d) => `Les identifiants de contenu (C2PA) se disent « ${d.label} », ${FORGED_TAIL}`,
  },
  {
    cls: 'camera',
    when: 'altered',
    w: WEIGHTS.declCamera.altered,
    flags: { cam: true },
    text: (d) =>
      `Les identifiants de contenu (C2PA) se disent « ${d.label} », mais le fichier a été modifié après leur signature.`,
  },
  {
    cls: 'camera',
    when: 'untrusted',
    w: WEIGHTS.declCamera.untrusted,
    flags: { cam: true },
    text: (d) =>
      `Les identifiants de contenu (C2PA) se disent « ${d.label} » avec une signature valide, mais le signataire est absent des listes de confiance : n'importe qui peut créer ce genre de signature.`,
  },
  {
    cls: 'camera',
    when: 'always',
    w: WEIGHTS.declCamera.claimed,
    flags: { cam: true },
    text: (d) =>
      `Le fichier se déclare comme une capture réelle (${d.label}), d'après son ${d.places}. Cette mention peut être copiée ou inventée.`,
  },
];
const DECLARED_CLASSES = ['ai', 'ai-mix', 'camera'];

const only = (where) => where.length === 1 && where[0] === 'C2PA';

// A picture whose verified actions only place generated parts into it (a generative
// fill) was edited with AI, not generated: its "generated" source type reads as a
// composite. Anything else that declares a generated source keeps "generated".
function editedWithAi(origins, placesOf, check) {
  const facts = check?.sig === 'ok' ? check.facts : null;
  if (!(facts?.aiPlaced > 0) || facts.aiMade || !origins.ai || !only(placesOf('ai'))) return;
  const mix = (origins['ai-mix'] ??= { label: 'composition avec du contenu généré par IA', where: [] });
  for (const p of origins.ai.where) if (!mix.where.includes(p)) mix.where.push(p);
  delete origins.ai;
}

const placedText = (n) => (n > 1 ? `${n} éléments générés ajoutés` : '1 élément généré ajouté');

export function declarationSignals(record, add, statusText) {
  const rawCheck = record.c2paCheck;
  const check = rawCheck && rawCheck.checked ? rawCheck : null;
  const invalid = check?.status === 'invalid';
  const origins = declaredOrigins(record);
  // Places that speak for the file; what only unverified credentials say counts for nothing.
  const placesOf = (cls) => origins[cls]?.where.filter((p) => p !== UNVERIFIED_PLACE) ?? [];
  editedWithAi(origins, placesOf, check);
  const placed = check?.sig === 'ok' ? (check.facts?.aiPlaced ?? 0) : 0;
  const pure = !placesOf('ai').length && !placesOf('ai-mix').length;
  // Covered by a checked signature: said by the verified claim, whose signature holds.
  const signedIn = (where) => where.includes('C2PA') && check?.sig === 'ok';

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
      placed: cls === 'ai-mix' && only(where) ? placed : 0,
    };
    const row = DECLARATION_ROWS.find((r) => r.cls === cls && WHEN[r.when](facts));
    add(`decl:${cls}`, row.w, row.text(facts), { ...row.flags, ...unsignedUnless(signedIn(where)) });
  }

  for (const cls of ['synthetic', 'edit', 'other']) {
    const o = origins[cls];
    if (o) {
      add(
        `decl:${cls}`,
        WEIGHTS.declOther,
        `Le fichier indique : ${o.label}. Cela ne dit pas si une IA a servi.`,
        unsignedUnless(signedIn(placesOf(cls))),
      );
    }
  }

  const facts = list(record.xmpFacts);
  const withSystem = facts.find((f) => strings(f?.aiSystems).length);
  if (withSystem) {
    add(
      'decl:aisystem',
      WEIGHTS.iptcAi,
      `Le fichier indique le système d'IA utilisé : ${strings(withSystem.aiSystems)[0]} (propriété IPTC).`,
      { strong: true, ...UNSIGNED },
    );
  }
  if (facts.some((f) => strings(f?.aiPrompts).length)) {
    add(
      'decl:aiprompt',
      WEIGHTS.iptcAi,
      "Le fichier contient la description (prompt) utilisée pour générer l'image (propriété IPTC).",
      { strong: true, ...UNSIGNED },
    );
  }

  if (record.c2pa?.present) add('c2pa', WEIGHTS.c2pa, c2paPresentText(record, check, statusText));
  return { invalid };
}
