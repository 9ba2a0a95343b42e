// The vocabulary of AI evidence in files: marker words found in raw bytes, generator and
// retouching-app names, IPTC digital source types, generator file names and the camera
// makers that always write a maker note. Pure data; the logic that uses it lives in
// scan.js (raw text markers) and signals.js (signal records).
import { WEIGHTS } from './weights.js';

// Raw markers, searched as substrings of the lower-cased scan text. Strength 3 is
// conclusive; 1 and 2 only give mentions. "textworkflow"/"textparameters" are a PNG
// tEXt chunk type followed by its keyword; "dallâ·e" is the UTF-8 of "DALL·E" read one
// byte per character and lower-cased.
export const MARKERS = [
  { text: 'trainedalgorithmicmedia', label: 'média généré par IA (norme IPTC)', strength: 3 },
  { text: 'textworkflow', label: 'ComfyUI', strength: 3 },
  { text: 'textparameters', label: 'Stable Diffusion (paramètres de génération)', strength: 3 },
  { text: 'sd-metadata', label: 'InvokeAI', strength: 3 },
  { text: 'invokeai_metadata', label: 'InvokeAI', strength: 3 },
  { text: 'invokeai_graph', label: 'InvokeAI', strength: 3 },
  { text: 'midjourney', label: 'Midjourney', strength: 2 },
  { text: 'dall-e', label: 'DALL·E', strength: 2 },
  { text: 'dallâ·e', label: 'DALL·E', strength: 2 },
  { text: 'stable diffusion', label: 'Stable Diffusion', strength: 2 },
  { text: 'comfyui', label: 'ComfyUI', strength: 2 },
  { text: 'automatic1111', label: 'Stable Diffusion (Automatic1111)', strength: 2 },
  { text: 'invokeai', label: 'InvokeAI', strength: 2 },
  { text: 'novelai', label: 'NovelAI', strength: 2 },
  { text: 'made with google ai', label: 'Google AI', strength: 2 },
  { text: 'synthid', label: 'SynthID (marquage Google)', strength: 2 },
  { text: 'leonardo.ai', label: 'Leonardo.ai', strength: 2 },
  { text: 'firefly', label: 'Adobe Firefly', strength: 1 },
  { text: 'openai', label: 'OpenAI', strength: 1 },
  { text: 'chatgpt', label: 'ChatGPT', strength: 1 },
  { text: 'ideogram', label: 'Ideogram', strength: 1 },
];

// The IPTC self-declaration marker's label: metaSignals maps it to "decl:ai".
export const IPTC_AI_LABEL = MARKERS[0].label;

// Generation settings recognisable in the raw scan text, tried after the markers.
export const RAW_PATTERNS = [
  { re: /steps: \d+, sampler: /, label: 'Stable Diffusion (paramètres de génération)' },
  { re: /"class_type"\s*:\s*"[a-z]*ksampler/, label: 'ComfyUI' },
];

// Texts that phones write when an AI edit was applied.
export const EDIT_MARKERS = [
  { text: 'modified with clean up', label: "l'outil « Clean Up » d'Apple Photos (suppression d'objets par IA)" },
];

// Applications matched on the lower-cased scan text. A core app retouches the picture
// with AI; the others merely offer AI tools.
export const AI_APPS = [
  { re: /\bremini\b/, label: 'Remini', core: true },
  { re: /\bfaceapp\b/, label: 'FaceApp', core: true },
  { re: /\bfacetune/, label: 'Facetune', core: true },
  { re: /\bmeitu\b/, label: 'Meitu', core: true },
  { re: /\bbeautyplus\b/, label: 'BeautyPlus', core: true },
  { re: /\byoucam\b/, label: 'YouCam', core: true },
  { re: /\bevoto\b/, label: 'Evoto', core: true },
  { re: /retouch4me/, label: 'Retouch4me', core: true },
  { re: /\bgfpgan\b/, label: 'GFPGAN', core: true },
  { re: /\bcodeformer\b/, label: 'CodeFormer', core: true },
  { re: /real-?esrgan/, label: 'Real-ESRGAN', core: true },
  { re: /\bupscayl\b/, label: 'Upscayl', core: true },
  { re: /topaz photo ai/, label: 'Topaz Photo AI', core: true },
  { re: /topaz gigapixel|gigapixel ai/, label: 'Topaz Gigapixel', core: true },
  { re: /topaz video ai/, label: 'Topaz Video AI', core: true },
  { re: /let'?s ?enhance/, label: "Let's Enhance", core: true },
  { re: /vance ?ai\b/, label: 'VanceAI', core: true },
  { re: /\bphotoroom\b/, label: 'PhotoRoom', core: true },
  { re: /luminar (?:neo|ai)\b|\bskylum\b/, label: 'Luminar', core: false },
  { re: /\bpicsart\b/, label: 'Picsart', core: false },
  { re: /\bfotor\b/, label: 'Fotor', core: false },
];

// Metadata keys that phones write into the videos they record.
export const MOBILE_VIDEO_KEYS = [
  'com.apple.quicktime.model',
  'com.apple.quicktime.make',
  'com.android.version',
  'com.android.manufacturer',
];

// IPTC digital source types: the last segment of the vocabulary address (lower case),
// its class and the French label shown to the user.
export const SOURCE_TYPES = [
  { term: 'trainedalgorithmicmedia', cls: 'ai', label: 'généré par IA' },
  { term: 'compositewithtrainedalgorithmicmedia', cls: 'ai-mix', label: 'composition avec du contenu généré par IA' },
  { term: 'algorithmicmedia', cls: 'synthetic', label: 'créé par un algorithme (sans entraînement)' },
  { term: 'datadrivenmedia', cls: 'synthetic', label: 'généré à partir de données' },
  { term: 'compositesynthetic', cls: 'synthetic', label: "composition d'éléments synthétiques" },
  { term: 'softwareimage', cls: 'synthetic', label: 'image créée par un logiciel' },
  { term: 'digitalcreation', cls: 'synthetic', label: 'création numérique (dessin, 3D…)' },
  { term: 'digitalart', cls: 'synthetic', label: 'art numérique' },
  { term: 'digitalcapture', cls: 'camera', label: "capture numérique d'une scène réelle" },
  {
    term: 'computationalcapture',
    cls: 'camera',
    label: 'capture numérique avec traitement logiciel (appareil mobile)',
  },
  { term: 'negativefilm', cls: 'camera', label: "numérisation d'un négatif argentique" },
  { term: 'positivefilm', cls: 'camera', label: "numérisation d'une diapositive argentique" },
  { term: 'print', cls: 'camera', label: "numérisation d'un tirage" },
  { term: 'humanedits', cls: 'edit', label: 'retouche humaine' },
  { term: 'minorhumanedits', cls: 'edit', label: 'retouches humaines mineures' },
  { term: 'algorithmicallyenhanced', cls: 'edit', label: 'amélioré par algorithme (netteté, agrandissement…)' },
  { term: 'composite', cls: 'edit', label: 'composition de plusieurs éléments' },
  { term: 'compositecapture', cls: 'edit', label: 'composition de captures réelles' },
  { term: 'screencapture', cls: 'other', label: "capture d'écran" },
  { term: 'virtualrecording', cls: 'other', label: 'enregistrement dans un monde virtuel' },
];

// Finds source-type addresses in raw credential data. Longest terms first, so that
// "compositewithtrainedalgorithmicmedia" is not read as "composite". Global: callers
// reset lastIndex or use matchAll.
export const SOURCE_TYPE_RE = new RegExp(
  'digitalsourcetype/(' +
    SOURCE_TYPES.map((s) => s.term)
      .sort((a, b) => b.length - a.length)
      .join('|') +
    ')',
  'gi',
);

// Name given to generation settings whose tool cannot be told.
export const GENERIC_TOOL = 'outil de génération non identifié';

// Generator names. A rule with toolOnly is tried only on texts that name the software
// that made the file (EXIF Software, XMP tool properties, "software"/"source" texts,
// C2PA generators and agents): these words are too common in free text.
export const TOOL_RULES = [
  { re: /midjourney/i, name: 'Midjourney', toolOnly: false },
  { re: /\bdall[·.\-\s]?e(?![a-z])/i, name: 'DALL·E', toolOnly: false },
  { re: /stable[\s_-]?diffusion|\bsdxl\b/i, name: 'Stable Diffusion', toolOnly: false },
  { re: /comfy[\s_-]?ui/i, name: 'ComfyUI', toolOnly: false },
  { re: /automatic1111|stable-diffusion-webui/i, name: 'Stable Diffusion (Automatic1111)', toolOnly: false },
  { re: /invoke[\s_-]?ai/i, name: 'InvokeAI', toolOnly: false },
  { re: /novel[\s_-]?ai/i, name: 'NovelAI', toolOnly: false },
  { re: /fooocus/i, name: 'Fooocus', toolOnly: false },
  { re: /leonardo[\s._-]?ai\b/i, name: 'Leonardo.ai', toolOnly: false },
  { re: /synthid/i, name: 'SynthID (marquage Google)', toolOnly: false },
  { re: /made with google ai/i, name: 'Google AI', toolOnly: false },
  { re: /firefly/i, name: 'Adobe Firefly', toolOnly: true },
  { re: /chatgpt|gpt-?image|openai|\bgpt-?(?:4o|5)\b/i, name: 'OpenAI (ChatGPT)', toolOnly: true },
  { re: /ideogram/i, name: 'Ideogram', toolOnly: true },
  { re: /\bnano[\s_-]?banana\b/i, name: 'Google Gemini', toolOnly: false },
  { re: /\bgemini[\s_-]?(?:\d|pro\b|flash\b|nano\b|ultra\b|image\b)/i, name: 'Google Gemini', toolOnly: true },
  { re: /\bimagen[\s_-]?\d/i, name: 'Google Imagen', toolOnly: true },
  { re: /\bveo[\s_-]?\d/i, name: 'Google Veo', toolOnly: true },
  { re: /\bsora\b/i, name: 'Sora (OpenAI)', toolOnly: true },
  { re: /\bflux[.\s_-]?(?:1|2|dev|schnell|pro|kontext)/i, name: 'Flux', toolOnly: true },
  { re: /black[\s_-]?forest[\s_-]?labs/i, name: 'Flux (Black Forest Labs)', toolOnly: false },
  { re: /\bgrok\b/i, name: 'Grok (xAI)', toolOnly: true },
  { re: /\bmeta[\s_-]?ai\b|imagined with ai/i, name: 'Meta AI', toolOnly: true },
  {
    re: /microsoft[\s_-]?designer|bing[\s_-]?image[\s_-]?creator|\bmai[\s_-]?image/i,
    name: 'Microsoft (Designer, Bing Image Creator)',
    toolOnly: true,
  },
  { re: /stability[\s_-]?ai/i, name: 'Stability AI', toolOnly: true },
  { re: /\bkling\b/i, name: 'Kling', toolOnly: true },
  { re: /hailuo|\bminimax\b/i, name: 'Hailuo (MiniMax)', toolOnly: true },
  { re: /\brunway(?:[\s_-]?ml)?\b/i, name: 'Runway', toolOnly: true },
  { re: /\bpika[\s_-]?(?:labs|art|\d)/i, name: 'Pika', toolOnly: true },
  { re: /\bluma[\s_-]?(?:dream|ray|ai\b)/i, name: 'Luma', toolOnly: true },
  { re: /seedream|seedance/i, name: 'Seedream / Seedance (ByteDance)', toolOnly: false },
  { re: /qwen[\s_-]?image/i, name: 'Qwen Image', toolOnly: false },
  { re: /hunyuan/i, name: 'Hunyuan', toolOnly: true },
  { re: /hidream/i, name: 'HiDream', toolOnly: false },
  { re: /\brecraft\b/i, name: 'Recraft', toolOnly: true },
  { re: /\breve[\s_-]?(?:image|ai|art)\b/i, name: 'Reve', toolOnly: true },
  { re: /\bkrea\b/i, name: 'Krea', toolOnly: true },
  { re: /higgsfield/i, name: 'Higgsfield', toolOnly: false },
  { re: /playground[\s_-]?(?:v\d|ai\b)/i, name: 'Playground', toolOnly: true },
  {
    re: /amazon[\s_-]?(?:titan[\s_-]?image|nova[\s_-]?(?:canvas|reel))/i,
    name: 'Amazon (Titan, Nova)',
    toolOnly: false,
  },
  { re: /\bvidu\b/i, name: 'Vidu', toolOnly: true },
];

// A UUID in lower-case hex, as generators put it into file names.
export const UUID_RE = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';

// File names that generators give to what they create, matched on the base name. A
// specific rule fits one generator only and sets nameHint on its signal.
export const NAME_RULES = [
  {
    re: /^gemini[_ -]generated[_ -](?:image|video)[_ -]?[a-z0-9]{6,}/i,
    generator: 'Google Gemini',
    w: WEIGHTS.name.specific,
    specific: true,
  },
  { re: /^chatgpt image\b/i, generator: 'ChatGPT (OpenAI)', w: WEIGHTS.name.specific, specific: true },
  { re: /^dall[·.\-_ ]?e[ _-]+\d{4}-\d{2}-\d{2}/i, generator: 'DALL·E', w: WEIGHTS.name.specific, specific: true },
  {
    re: /^oig\d?\.[a-z0-9_~-]{8,}\./i,
    generator: 'Bing Image Creator (Microsoft)',
    w: WEIGHTS.name.specific,
    specific: true,
  },
  { re: /^copilot[_ -]\d{8}[_ -]\d{6}/i, generator: 'Microsoft Copilot', w: WEIGHTS.name.specific, specific: true },
  {
    re: /^comfyui_(?:temp_[a-z0-9]+_)?\d{4,6}_?\.(?:png|jpe?g|webp)$/i,
    generator: 'ComfyUI',
    w: WEIGHTS.name.specific,
    specific: true,
  },
  {
    re: /^leonardo[_ ](?:phoenix|diffusion[_ ]xl|kino[_ ]xl|lightning[_ ]xl|vision[_ ]xl|anime[_ ]xl)/i,
    generator: 'Leonardo.ai',
    w: WEIGHTS.name.specific,
    specific: true,
  },
  {
    re: new RegExp('^default_.{6,}_' + UUID_RE + '_\\d\\.(?:jpe?g|png|webp)$', 'i'),
    generator: 'Leonardo.ai',
    w: WEIGHTS.name.specific,
    specific: true,
  },
  { re: /^kling[_-]\d{8}/i, generator: 'Kling', w: WEIGHTS.name.specific, specific: true },
  { re: /^gen-[234][ _](?:alpha|turbo|\d{6,})/i, generator: 'Runway', w: WEIGHTS.name.specific, specific: true },
  {
    re: /^\d{5}-\d{7,10}(?:-[^/]*)?\.(?:png|jpe?g|webp)$/i,
    generator: 'Stable Diffusion (Automatic1111)',
    w: WEIGHTS.name.other,
    specific: false,
  },
  {
    re: /^firefly[ _].+[ _]\d{3,6}\.(?:jpe?g|png|webp|mp4)$/i,
    generator: 'Adobe Firefly',
    w: WEIGHTS.name.other,
    specific: false,
  },
  {
    re: /^ideogram(?:[ _-][^/]*|\s*\(\d+\))?\.(?:jpe?g|png|webp)$/i,
    generator: 'Ideogram',
    w: WEIGHTS.name.other,
    specific: false,
  },
  {
    re: /^hailuo[_ -][^/]*\.(?:mp4|mov|webm)$/i,
    generator: 'Hailuo (MiniMax)',
    w: WEIGHTS.name.other,
    specific: false,
  },
  {
    re: new RegExp('^[a-z0-9][a-z0-9._-]*_.{8,}_' + UUID_RE + '(?:_\\d)?\\.(?:png|webp|jpe?g|mp4)$', 'i'),
    generator: 'Midjourney',
    w: WEIGHTS.name.other,
    specific: false,
  },
];

// Camera makers whose photos always carry an EXIF maker note: camera data from them
// without one was likely added afterwards or rewritten by software.
export const MAKERNOTE_BRANDS =
  /apple|samsung|google|canon|nikon|sony|fujifilm|olympus|om digital|panasonic|huawei|leica|pentax|ricoh/i;
