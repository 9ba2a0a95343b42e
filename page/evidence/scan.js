// The metadata scan of one file: the raw bytes read as text for marker words, then the
// provenance record of the container readers (and the Content Credentials check when a
// manifest store was found).
import { MARKERS, RAW_PATTERNS, EDIT_MARKERS, AI_APPS, MOBILE_VIDEO_KEYS } from './vocabulary.js';
import { readProvenance, readVideoProvenance, inflateZlib } from './containers.js';
import { parts } from '../core/parts.js';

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
  const texts = [COMPOSITE, 'c2pa', ...MARKERS.map((m) => m.text), ...EDIT_MARKERS.map((m) => m.text), ...MOBILE_VIDEO_KEYS];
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
  const found = MARKERS.filter((m) => work.includes(m.text));
  const core = uniq(found.filter((m) => m.strength === 3).map((m) => m.label));
  for (const p of RAW_PATTERNS) if (!core.includes(p.label) && p.re.test(work)) core.push(p.label);
  const weak = uniq(found.filter((m) => m.strength < 3 && !core.includes(m.label)).map((m) => m.label));
  return {
    core,
    weak,
    composite,
    edits: EDIT_MARKERS.filter((m) => work.includes(m.text)).map((m) => m.label),
    c2pa: raw.includes('c2pa'),
    mobileVideo: MOBILE_VIDEO_KEYS.some((k) => raw.includes(k)),
    apps: AI_APPS.filter((a) => a.re.test(work)).map((a) => ({ label: a.label, core: a.core })),
  };
}

const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());

// Lower-casing a windows-1252 text never leaves windows-1252 (A-Z, À-Þ, Š, Œ, Ž, Ÿ move to
// other code points of the same set), so it can be done on the bytes through a table before
// the one decoding: several times faster than toLowerCase on megabytes of mostly binary text.
const LOWER = (() => {
  const byteOf = new Map();
  const chars = [];
  for (let b = 0; b < 256; b++) {
    chars.push(WIN1252.decode(Uint8Array.of(b)));
    byteOf.set(chars[b], b);
  }
  const table = new Uint8Array(256);
  for (let b = 0; b < 256; b++) {
    const lower = byteOf.get(chars[b].toLowerCase());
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

// First and last 5 MiB of a large file, the whole of a small one.
function scanParts(size, read) {
  if (size > 2 * SCAN_PART_BYTES) return [read(0, SCAN_PART_BYTES), read(size - SCAN_PART_BYTES, size)];
  return [read(0, size)];
}

function isJpegFile(file) {
  return file.type === 'image/jpeg' || /\.jpe?g$/i.test(String(file.name || ''));
}

// Metadata scan record of a File/Blob. Only a failure to read the bytes for the text scan
// reaches the caller; trouble in the provenance or verification steps leaves them empty.
export async function scanMeta(file, isVideo) {
  const size = file.size;
  // A small image is read once and serves both the text scan and the provenance.
  const whole = !isVideo && size <= WHOLE_IMAGE_MAX_BYTES ? await bytesOf(file) : null;
  const slices = whole
    ? scanParts(size, (a, b) => whole.subarray(a, b))
    : await Promise.all(scanParts(size, (a, b) => bytesOf(file.slice(a, b))));
  const rec = { ...scanText(slices.map(textOf).join('')), isJpeg: isJpegFile(file), prov: null };

  let provBytes = null;
  try {
    if (isVideo) {
      rec.prov = await readVideoProvenance((at, len) => bytesOf(file.slice(at, at + len)), size);
    } else {
      provBytes = whole || (await bytesOf(file.slice(0, IMAGE_HEAD_BYTES)));
      const inflate = typeof DecompressionStream === 'function' ? inflateZlib : null;
      rec.prov = await readProvenance(provBytes, inflate);
    }
  } catch {
    rec.prov = null;
  }

  if (rec.prov && rec.prov.c2pa && rec.prov.c2pa.present && parts.verifyC2pa) {
    try {
      rec.prov.c2paCheck = await parts.verifyC2pa(rec.prov, isVideo ? null : provBytes, size);
    } catch {
      // verification trouble: the record simply has no check
    }
  }
  return rec;
}
