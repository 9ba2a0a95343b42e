// The software named in a file: tool names in the fields that name the software
// (EXIF, XMP, text chunks, credentials) or in any text, and the generation
// settings some tools leave behind. Pure.
import { GENERIC_TOOL, TOOL_RULES } from './vocabulary.js';
import { list, strings } from './signal-record.js';
import { c2paParts } from './credential-facts.js';
import { TAG, tagValue } from './camera.js';

// Texts longer than this are only searched in their beginning: generation settings and
// tool names sit at the start, and a huge text must not stall the page.
export const MAX_TEXT_CHARS = 200000;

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

export function allTexts(record) {
  const texts = list(record?.texts).filter((e) => e && typeof e.v === 'string');
  const exif = record?.exif;
  const comment = tagValue(exif, TAG.userComment);
  const description = tagValue(exif, TAG.description);
  if (typeof comment === 'string') texts.push({ k: 'UserComment', v: comment });
  if (typeof description === 'string') texts.push({ k: 'ImageDescription', v: description });
  return texts;
}

// The texts that name the software that made the file, each with the place shown to
// the user.
export function toolFields(record) {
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
