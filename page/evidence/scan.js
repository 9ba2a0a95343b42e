// The metadata scan of one file: the raw bytes read as text for marker words, then the
// provenance record of the container readers (and the Content Credentials check when a
// manifest store was found). scanText summarises a decoded scan text; scanMeta gets the same
// summary from the bytes themselves, decoding only where a pattern must be run.
import { MARKERS, RAW_PATTERNS, EDIT_MARKERS, AI_APPS, MOBILE_VIDEO_KEYS } from './vocabulary.js';
import { readProvenance, readVideoProvenance, inflateZlib } from './containers.js';
import { literalFinder, requiredStrings } from './literals.js';
import { concatBytes } from './bytes.js';

const SCAN_PART_BYTES = 5242880; // a large file is scanned at both ends only
const WHOLE_IMAGE_MAX_BYTES = 50331648; // larger images: provenance from their head
const IMAGE_HEAD_BYTES = 8388608;
const COMPOSITE = 'compositewithtrainedalgorithmicmedia';

// The Encoding Standard's "latin1" label is windows-1252: one character per byte, so a
// marker's UTF-8 bytes read as fixed characters ("dallâ·e").
const WIN1252 = new TextDecoder('windows-1252');

const uniq = (list) => [...new Set(list)];

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// One regular expression that matches wherever any text or pattern of the vocabulary would.
// Most files (camera photos, videos) contain none, and one pass over megabytes is ~10× faster
// than the thirty separate searches; a file with a hit gets the full, separate evaluation.
// Built only when the patterns can be joined without changing their meaning.
const ANY_HIT = (() => {
  const patterns = [...RAW_PATTERNS.map((p) => p.re), ...AI_APPS.map((a) => a.re)];
  if (patterns.some((re) => re.flags !== '' || /\\[1-9k]/.test(re.source))) return null;
  const texts = [
    COMPOSITE,
    'c2pa',
    ...MARKERS.map((m) => m.text),
    ...EDIT_MARKERS.map((m) => m.text),
    ...MOBILE_VIDEO_KEYS,
  ];
  return new RegExp([...texts.map(escapeRe), ...patterns.map((re) => `(?:${re.source})`)].join('|'));
})();

const NOTHING = () => ({ core: [], weak: [], composite: false, edits: [], c2pa: false, mobileVideo: false, apps: [] });

// Marker summary of a scan text (already lower-cased).
export function scanText(text) {
  const raw = String(text);
  if (ANY_HIT && !ANY_HIT.test(raw)) return NOTHING();
  const composite = raw.includes(COMPOSITE);
  // The composite declaration contains "trainedalgorithmicmedia": blank it out first.
  const work = composite ? raw.split(COMPOSITE).join(' ') : raw;
  return summarize({
    composite,
    has: (t) => work.includes(t),
    hasRaw: (t) => raw.includes(t),
    matches: (re) => re.test(work),
  });
}

// The marker fields from three questions about the text: does the working copy contain a
// text, does the text as scanned contain it, does a pattern match the working copy.
function summarize({ composite, has, hasRaw, matches }) {
  const found = MARKERS.filter((m) => has(m.text));
  const core = uniq(found.filter((m) => m.strength === 3).map((m) => m.label));
  for (const p of RAW_PATTERNS) if (!core.includes(p.label) && matches(p.re)) core.push(p.label);
  const weak = uniq(found.filter((m) => m.strength < 3 && !core.includes(m.label)).map((m) => m.label));
  return {
    core,
    weak,
    composite,
    edits: EDIT_MARKERS.filter((m) => has(m.text)).map((m) => m.label),
    c2pa: hasRaw('c2pa'),
    mobileVideo: MOBILE_VIDEO_KEYS.some((k) => hasRaw(k)),
    apps: AI_APPS.filter((a) => matches(a.re)).map((a) => ({ label: a.label, core: a.core })),
  };
}

const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());

// The character of each byte, and the byte of each character, in windows-1252.
const CHAR_OF = Array.from({ length: 256 }, (_, b) => WIN1252.decode(Uint8Array.of(b)));
const BYTE_OF = new Map(CHAR_OF.map((c, b) => [c, b]));

// Lower-casing a windows-1252 text never leaves windows-1252 (A-Z, À-Þ, Š, Œ, Ž, Ÿ move to
// other code points of the same set), so it can be done on the bytes through a table before
// the one decoding: several times faster than toLowerCase on megabytes of mostly binary text.
const LOWER = (() => {
  const table = new Uint8Array(256);
  for (let b = 0; b < 256; b++) {
    const lower = BYTE_OF.get(CHAR_OF[b].toLowerCase());
    if (lower === undefined) return null; // would not hold: fall back to toLowerCase
    table[b] = lower;
  }
  return table;
})();

function textOf(bytes) {
  if (!LOWER) return WIN1252.decode(bytes).toLowerCase() + '\n';
  const low = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) low[i] = LOWER[bytes[i]];
  return WIN1252.decode(low) + '\n';
}

// ---- The byte route: which vocabulary texts occur, asked of the bytes themselves.
// A text occurs in the lower-cased scan text exactly where its windows-1252 bytes occur in
// the lower-cased bytes, so the plain texts need no decoding. A pattern can only match where
// the strings it requires occur: the text is decoded only for the patterns that may match.
// When the composite declaration is there, the same questions are asked of the working copy's
// bytes (each declaration blanked out), since the blank can join words on either side.

const bytesOfText = (text) => {
  const out = Array.from(text, (c) => BYTE_OF.get(c));
  return out.includes(undefined) || text.includes('\n') ? null : out;
};

const BYTE_ROUTE = (() => {
  if (!LOWER) return null;
  const plain = [
    COMPOSITE,
    'c2pa',
    ...MARKERS.map((m) => m.text),
    ...EDIT_MARKERS.map((m) => m.text),
    ...MOBILE_VIDEO_KEYS,
  ];
  const patterns = [...RAW_PATTERNS, ...AI_APPS].map((p) => ({ re: p.re, strings: requiredStrings(p.re) }));
  if (patterns.some((p) => !p.strings)) return null;
  const texts = uniq([...plain, ...patterns.flatMap((p) => p.strings)]);
  const strings = texts.map(bytesOfText);
  if (strings.includes(null)) return null;
  const find = literalFinder(strings, LOWER);
  if (!find) return null;
  const idOf = new Map(texts.map((t, k) => [t, k]));
  for (const p of patterns) p.ids = p.strings.map((t) => idOf.get(t));
  const findComposite = literalFinder([bytesOfText(COMPOSITE)], LOWER);
  return { find, findComposite, idOf, patterns, count: texts.length };
})();

// A part with every composite declaration (any case, taken left to right as split does)
// replaced by one space: the bytes of scanText's working copy.
function blankComposite(part) {
  const starts = [];
  BYTE_ROUTE.findComposite(part, new Uint8Array(1), (k, start) => starts.push(start));
  starts.sort((x, y) => x - y);
  const pieces = [];
  let from = 0;
  for (const start of starts) {
    if (start < from) continue; // overlaps the one just blanked
    pieces.push(part.subarray(from, start), SPACE);
    from = start + COMPOSITE.length;
  }
  pieces.push(part.subarray(from));
  return concatBytes(pieces);
}

const SPACE = Uint8Array.of(0x20);

// Marker fields of the scanned parts, as scanText would give for their text.
function scanBytes(parts) {
  const { find, idOf, patterns, count } = BYTE_ROUTE;
  const foundRaw = new Uint8Array(count);
  for (const part of parts) find(part, foundRaw);
  const hasRaw = (t) => foundRaw[idOf.get(t)] === 1;
  const composite = hasRaw(COMPOSITE);
  const work = composite ? parts.map(blankComposite) : parts;
  let found = foundRaw;
  if (composite) {
    found = new Uint8Array(count);
    for (const part of work) find(part, found);
  }
  const has = (t) => found[idOf.get(t)] === 1;
  const candidates = new Set(patterns.filter((p) => p.ids.some((k) => found[k])).map((p) => p.re));
  let text = null;
  const matches = (re) => {
    if (!candidates.has(re)) return false;
    text ??= work.map(textOf).join('');
    return re.test(text);
  };
  return summarize({ composite, has, hasRaw, matches });
}

// First and last 5 MiB of a large file, the whole of a small one.
function scanParts(size, read) {
  if (size > 2 * SCAN_PART_BYTES) return [read(0, SCAN_PART_BYTES), read(size - SCAN_PART_BYTES, size)];
  return [read(0, size)];
}

function isJpegFile(file) {
  return file.type === 'image/jpeg' || /\.jpe?g$/i.test(String(file.name || ''));
}

// The bytes of the text scan, with the bytes an image's provenance is read from, each range
// of the file read once: a small image whole, a large one's head (which holds the first
// part of the text scan) and last part.
async function readImage(file, size) {
  if (size <= WHOLE_IMAGE_MAX_BYTES) {
    const whole = await bytesOf(file);
    return { provBytes: whole, slices: scanParts(size, (a, b) => whole.subarray(a, b)) };
  }
  const [head, tail] = await Promise.all([
    bytesOf(file.slice(0, IMAGE_HEAD_BYTES)),
    bytesOf(file.slice(size - SCAN_PART_BYTES, size)),
  ]);
  return { provBytes: head, slices: [head.subarray(0, SCAN_PART_BYTES), tail] };
}

// Metadata scan record of a File/Blob. Only a failure to read the bytes for the text scan
// reaches the caller; trouble in the provenance or verification steps leaves them empty.
// credentials (optional): { analyzeC2pa, verifyC2pa } for the Content Credentials.
export async function scanMeta(file, isVideo, credentials = {}) {
  const size = file.size;
  let provBytes = null;
  let slices;
  let videoProv = null;
  if (isVideo) {
    // The box walk's small reads go on while the two ends are read for the text scan.
    videoProv = readVideoProvenance((at, len) => bytesOf(file.slice(at, at + len)), size, credentials).catch(
      () => null,
    );
    slices = await Promise.all(scanParts(size, (a, b) => bytesOf(file.slice(a, b))));
  } else {
    ({ provBytes, slices } = await readImage(file, size));
  }
  const marks = BYTE_ROUTE ? scanBytes(slices) : scanText(slices.map(textOf).join(''));
  const rec = { ...marks, isJpeg: isJpegFile(file), prov: null };

  try {
    if (isVideo) {
      rec.prov = await videoProv;
    } else {
      const inflate = typeof DecompressionStream === 'function' ? inflateZlib : null;
      rec.prov = await readProvenance(provBytes, inflate, credentials);
    }
  } catch {
    rec.prov = null;
  }

  const verify = credentials?.verifyC2pa;
  if (rec.prov && rec.prov.c2pa && rec.prov.c2pa.present && verify) {
    try {
      // The binding is re-computed over the file itself, read in pieces: a video or a
      // large image is never held whole.
      const read = (at, len) => bytesOf(file.slice(at, at + len));
      const stream = (start, end) => file.slice(start, end).stream();
      rec.prov.c2paCheck = await verify(rec.prov, isVideo ? null : provBytes, size, { read, stream });
    } catch (e) {
      console.warn('verifyC2pa', e); // the record simply has no check
    }
  }
  return rec;
}
