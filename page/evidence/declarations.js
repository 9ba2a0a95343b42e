// What a file declares of its own origin (IPTC digital source type in XMP, the
// credentials' source types, the IPTC AI system and prompt properties) and the
// sentence on the credentials present, as "decl:*" and "c2pa" signals. Pure.
import { SOURCE_TYPES } from './vocabulary.js';
import { list, strings } from './signal-record.js';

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
  for (const v of strings(record?.c2pa?.sourceTypes)) meet(v, 'C2PA');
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

function c2paPresentText(summary, check, statusText) {
  const signer = check?.signer || summary.signer;
  const tools = [...new Set([...strings(summary.generators), ...strings(summary.agents)])].slice(0, 3);
  const status = c2paStatus(check, statusText);
  return (
    'Identifiants de contenu (C2PA) présents' +
    (signer ? `, signés par ${signer}` : '') +
    (tools.length ? `, créés ou modifiés avec ${tools.join(', ')}` : '') +
    (status ? ` : ${status}` : '') +
    '.'
  );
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
  neutral: 0,
};

// When a row applies, from the facts of one declared class: only (declared by the
// credentials alone), status (of a completed check), bound, pure (no AI declared), manifests.
const WHEN = {
  forged: (d) => d.only && d.status === 'invalid',
  verified: (d) => d.only && d.status === 'valid',
  sealed: (d) => d.only && d.status === 'valid' && d.bound && d.pure && d.manifests === 1,
  resigned: (d) => d.only && d.status === 'valid' && d.bound && d.pure,
  altered: (d) => d.only && d.status === 'altered',
  untrusted: (d) => d.only && d.status === 'unknown',
  always: () => true,
};

const FORGED_TAIL = 'mais leur signature est invalide : ils ont été modifiés ou falsifiés.';

// The first row of a declared class whose condition holds gives its signal "decl:{cls}".
const DECLARATION_ROWS = [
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

export function declarationSignals(record, add, statusText) {
  const rawCheck = record.c2paCheck;
  const check = rawCheck && rawCheck.checked ? rawCheck : null;
  const invalid = check?.status === 'invalid';
  const origins = declaredOrigins(record);
  const pure = !origins.ai && !origins['ai-mix'];

  for (const cls of DECLARED_CLASSES) {
    const o = origins[cls];
    if (!o) continue;
    const facts = {
      label: o.label,
      places: o.where.join(' et '),
      only: o.where.length === 1 && o.where[0] === 'C2PA',
      status: check?.status,
      bound: check?.bind === 'ok',
      manifests: check?.manifests,
      pure,
      by: check?.signer ? ` par ${check.signer}` : '',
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

  if (record.c2pa?.present) add('c2pa', 0, c2paPresentText(record.c2pa, check, statusText));
  return { invalid };
}
