// File-data rows of the result panel ("Données lues dans le fichier") and the
// small formatters they need. Pure: no DOM, so node tests import it.
import { camName } from '../evidence/camera.js';
import { declaredOrigins } from '../evidence/declarations.js';
import { allTexts } from '../evidence/tools.js';
import { verifiedSigner } from '../evidence/credential-facts.js';
import { PROMPT_ROW } from './texts.js';

export const FORMAT_NAMES = {
  jpeg: 'JPEG',
  png: 'PNG',
  webp: 'WebP',
  heif: 'HEIC / HEIF',
  mp4: 'MP4 / MOV',
};

const EXIF_DATE = /^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2})/;

// "2023:05:01 14:22:10" → "01/05/2023 14:22"; anything else → "".
export function fmtExifDate(text) {
  const m = typeof text === 'string' ? EXIF_DATE.exec(text) : null;
  return m ? `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}` : '';
}

const TEXT_LIMIT = 200000; // characters of one text that are searched
const EXCERPT_MAX = 200; // characters shown
const SETTINGS_LINE = /steps:\s*\d+,\s*sampler:/i;
const PROMPT_END = /\n(?=negative prompt:|steps:)/i;
const PROMPT_KEYS = new Set(['comment', 'parameters', 'description']);
const JSON_PROMPT = /"prompt"\s*:/;

// Cut by code points, so an emoji at the edge is never split in half.
const cut = (s, n) => Array.from(s).slice(0, n).join('');

// The first generation prompt in a list of {k, v} texts, or null.
export function promptExcerpt(texts) {
  if (!Array.isArray(texts)) return null;
  for (const entry of texts) {
    if (typeof entry?.v !== 'string') continue;
    const v = entry.v.slice(0, TEXT_LIMIT);
    // Generation settings written as "prompt\nNegative prompt: …\nSteps: 30, Sampler: …".
    if (SETTINGS_LINE.test(v)) {
      const end = v.search(PROMPT_END);
      const prompt = end >= 0 ? v.slice(0, end).trim() : '';
      if (prompt) return cut(prompt, EXCERPT_MAX);
    }
    // Workflows that store their settings as JSON with a "prompt" member.
    if (PROMPT_KEYS.has(String(entry.k ?? '').toLowerCase()) && JSON_PROMPT.test(v)) {
      let obj;
      try {
        obj = JSON.parse(v);
      } catch {
        obj = null; // not JSON after all: try the next text
      }
      const p = obj && typeof obj === 'object' && typeof obj.prompt === 'string' ? obj.prompt.trim() : '';
      if (p) return cut(p, EXCERPT_MAX);
    }
  }
  return null;
}

const uniq = (list) => [...new Set(list.filter((x) => typeof x === 'string' && x))];

function formatRow(prov, w, h) {
  const name = prov ? FORMAT_NAMES[prov.format] : undefined;
  const size = Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0 ? `${w} × ${h} pixels` : '';
  return [name, size].filter(Boolean).join(' · ');
}

function cameraRow(exif) {
  if (!exif) return '';
  return [camName(exif), fmtExifDate(exif[36867])].filter(Boolean).join(' · ');
}

function softwareRow(prov) {
  const soft = typeof prov.exif?.[305] === 'string' && prov.exif[305].trim() ? [prov.exif[305]] : [];
  const tools = (prov.xmpFacts ?? []).flatMap((f) => (Array.isArray(f?.tools) ? f.tools : []));
  return uniq([...soft, ...tools])
    .slice(0, 3)
    .join(' ; ');
}

function originRow(prov) {
  const map = declaredOrigins(prov);
  const classes = map instanceof Map ? [...map.values()] : Object.values(map ?? {});
  return classes
    .filter((c) => c?.label)
    .map((c) => `${c.label} (${(c.where ?? []).join(', ')})`)
    .join(' ; ');
}

// Status sentence of the signature check; it needs the credential history
// module, so without it a check that did run says nothing rather than guess.
function c2paStatus(check, statusText) {
  if (!check?.checked) return 'signature non vérifiée';
  return statusText ? statusText(check)?.short || '' : '';
}

function c2paRow(prov, statusText) {
  const c = prov.c2pa;
  if (!c?.present) return '';
  if (!c.parsed || !(c.manifests > 0)) return 'présents, mais illisibles (fichier coupé ou abîmé)';
  const check = prov.c2paCheck;
  const signer = verifiedSigner(check);
  // Tools and actions of the verified claim, once a check could tell it from the rest.
  const facts = check?.checked ? check.facts : c;
  const tools = uniq([...(facts?.generators ?? []), ...(facts?.agents ?? [])]).slice(0, 3);
  // The first six as recorded: an action done twice is two steps of the history.
  const actions = (facts?.actions ?? []).filter((a) => typeof a === 'string' && a).slice(0, 6);
  return [
    'présents',
    signer ? `signés par « ${signer} »` : '',
    tools.length ? `créés ou modifiés avec ${tools.join(', ')}` : '',
    actions.length ? `actions : ${actions.join(', ')}` : '',
    c.manifests > 1 ? `${c.manifests} manifestes (historique de modifications)` : '',
    c2paStatus(check, statusText),
  ]
    .filter(Boolean)
    .join(' · ');
}

function textKeysRow(prov) {
  return uniq((prov.texts ?? []).map((t) => t?.k))
    .slice(0, 8)
    .join(', ');
}

// File-data rows {k, v} from the provenance record and the decoded size.
// A row whose text would be empty is left out. c2paStatusText (optional) gives the
// sentence on the credential check's status.
export function fileDetails({ prov, w, h, c2paStatusText } = {}) {
  const rows = [];
  const add = (k, v) => {
    if (v) rows.push({ k, v });
  };
  add('Format', formatRow(prov, w, h));
  if (!prov) return rows;
  add('Qualité JPEG estimée', typeof prov.quality === 'number' ? `environ ${prov.quality} %` : '');
  add('Appareil photo', cameraRow(prov.exif));
  add('Logiciel', softwareRow(prov));
  add('Origine déclarée (IPTC)', originRow(prov));
  add('Identifiants de contenu (C2PA)', c2paRow(prov, c2paStatusText));
  add('Champs texte', textKeysRow(prov));
  add(PROMPT_ROW, promptExcerpt(allTexts(prov)));
  return rows;
}
