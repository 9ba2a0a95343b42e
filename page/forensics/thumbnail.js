// The hidden EXIF thumbnail check. Cameras store a small JPEG of the shot in the
// second directory (IFD1) of the EXIF block; an editor that changes the picture
// but copies the camera data back leaves that thumbnail behind. Compared on a
// coarse grey grid, it tells a swapped picture (everything differs), a local edit
// (one window differs far more than the rest) or a crop (other proportions).
//
// exifThumbBytes, zNorm, thumbMismatch and thumbFinding are pure (node tests run
// them); the others draw on canvases and run in the browser only.
import { newCanvas, ctx2d, canvasBlob, dropCanvas, grayOf, contentBox } from '../base/canvas.js';
import { WEIGHTS } from '../evidence/weights.js';

const SCAN_BYTES = 196608; // only the head of the file is read: EXIF comes first
const MAX_THUMB_BYTES = 131072;
const MIN_THUMB_W = 40;
const MIN_THUMB_H = 30;
const SOI = [255, 216];
const MARK_SOS = 218;
const MARK_EOI = 217;
const MARK_APP1 = 225;
const TAG_ORIENTATION = 274;
const TAG_THUMB_OFFSET = 513;
const TAG_THUMB_LENGTH = 514;
const TIFF_MAGIC = 42;

export const ASPECT_TOLERANCE = 0.06; // beyond: cropped, not comparable cell by cell
const GRID_COLS = 96;
const GRID_MIN_ROWS = 16;
const WINDOW = 8;
const OTHER_GLOBAL = 0.6;
const EDIT_WORST = 0.45;
const EDIT_RATIO = 3.5;
const EDIT_OFFSET = 0.2;

const ASPECT = {
  label: "autres proportions que l'image (recadrage ?)",
  signal: {
    key: 'thumb',
    g: 'note',
    w: WEIGHTS.thumb.note,
    t: "La vignette cachée dans le fichier n'a pas les mêmes proportions que l'image : l'image a sans doute été recadrée après la prise de vue. Compare-les avec la loupe « Vignette ».",
  },
};
const FINDINGS = {
  other: {
    spoof: true,
    label: 'montre une autre image',
    signal: {
      key: 'thumb',
      g: 'meta',
      w: WEIGHTS.thumb.other,
      why: true,
      t: "La vignette cachée dans le fichier montre une autre image : l'image a été remplacée, ou ses données d'appareil photo viennent d'un autre fichier. Regarde la loupe « Vignette ».",
    },
  },
  edited: {
    edited: true,
    label: "une zone diffère de l'image",
    signal: {
      key: 'thumb',
      g: 'meta',
      w: WEIGHTS.thumb.edited,
      why: true,
      t: "Une zone de l'image ne correspond pas à la vignette cachée dans le fichier : elle a été modifiée après la prise de vue (objet ajouté, effacé ou retouché). Compare avec la loupe « Vignette ».",
    },
  },
  same: {
    label: "correspond à l'image",
    signal: {
      key: 'thumb',
      g: 'note',
      w: WEIGHTS.thumb.note,
      t: "La vignette cachée dans le fichier correspond à l'image : rien de visible n'a changé depuis la prise de vue (une retouche fine, ou un logiciel qui met la vignette à jour, ne se voit pas ainsi).",
    },
  },
};

// ---- finding the thumbnail (pure)

// bytes: the head of a file. Returns {bytes: a copy of the thumbnail JPEG,
// orientation: 1 to 8} or null. Every offset is checked before it is read.
export function exifThumbBytes(bytes) {
  try {
    return findThumb(bytes);
  } catch {
    return null; // a reader of untrusted bytes answers "none" rather than throw
  }
}

function findThumb(bytes) {
  if (!(bytes instanceof Uint8Array)) return null;
  const n = Math.min(bytes.length, SCAN_BYTES);
  if (n < 4 || bytes[0] !== SOI[0] || bytes[1] !== SOI[1]) return null;
  let p = 2;
  while (p + 4 <= n) {
    if (bytes[p] !== 255) return null;
    const marker = bytes[p + 1];
    if (marker === MARK_SOS || marker === MARK_EOI) return null;
    const len = (bytes[p + 2] << 8) | bytes[p + 3];
    if (len < 2) return null;
    const data = p + 4;
    const segEnd = Math.min(p + 2 + len, n);
    if (marker === MARK_APP1 && len - 2 > 16 && isExifHeader(bytes, data)) {
      return readTiff(bytes, data + 6, segEnd, n);
    }
    p += 2 + len;
  }
  return null;
}

const isExifHeader = (b, at) =>
  b[at] === 0x45 && b[at + 1] === 0x78 && b[at + 2] === 0x69 && b[at + 3] === 0x66 && !b[at + 4] && !b[at + 5];

// The directories must lie inside the EXIF segment. The thumbnail itself need
// only lie inside the bytes read: a 16-bit segment length cannot hold one past
// 64 KiB, and writers of larger EXIF blocks let it run on (a thumbnail that is
// not a JPEG there fails its own decoding).
function readTiff(b, tiff, end, readEnd) {
  if (tiff + 8 > end) return null;
  const le = b[tiff] === 73;
  const u16 = (o) => (le ? b[o] | (b[o + 1] << 8) : (b[o] << 8) | b[o + 1]);
  const u32 = (o) =>
    (le
      ? b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)
      : (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]) >>> 0;
  if (u16(tiff + 2) !== TIFF_MAGIC) return null;
  // One directory: its entries as [tag, value] and the next directory's offset.
  const dir = (off) => {
    const at = tiff + off;
    if (off < 8 || at + 2 > end) return null;
    const count = u16(at);
    if (at + 2 + count * 12 + 4 > end) return null;
    const entries = [];
    for (let i = 0; i < count; i++) {
      const e = at + 2 + i * 12;
      const type = u16(e + 2);
      entries.push([u16(e), type === 3 ? u16(e + 8) : u32(e + 8)]);
    }
    return { entries, next: u32(at + 2 + count * 12) };
  };
  const ifd0 = dir(u32(tiff + 4));
  if (!ifd0) return null;
  let orientation = 1;
  for (const [tag, v] of ifd0.entries) if (tag === TAG_ORIENTATION) orientation = v;
  if (!(orientation >= 1 && orientation <= 8)) orientation = 1;
  if (!ifd0.next) return null;
  const ifd1 = dir(ifd0.next);
  if (!ifd1) return null;
  let offset = 0;
  let length = 0;
  for (const [tag, v] of ifd1.entries) {
    if (tag === TAG_THUMB_OFFSET) offset = v;
    else if (tag === TAG_THUMB_LENGTH) length = v;
  }
  if (!offset || !length || length > MAX_THUMB_BYTES) return null;
  const start = tiff + offset;
  if (start + length > readEnd || b[start] !== SOI[0] || b[start + 1] !== SOI[1]) return null;
  return { bytes: b.slice(start, start + length), orientation };
}

// ---- grids and their comparison (pure)

// Values minus their mean, over their standard deviation (1 when they are flat).
export function zNorm(values) {
  const n = values.length;
  const out = new Float64Array(n);
  if (!n) return out;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += values[i];
  const mean = sum / n;
  let sq = 0;
  for (let i = 0; i < n; i++) sq += (values[i] - mean) ** 2;
  const sd = Math.sqrt(sq / n) || 1;
  for (let i = 0; i < n; i++) out[i] = (values[i] - mean) / sd;
  return out;
}

// Two grids of width × height compared cell by cell; every s × s window's mean
// difference is read from a summed-area table.
export function thumbMismatch(a, b, width, height, window) {
  const n = width * height;
  const sat = new Float64Array((width + 1) * (height + 1));
  let total = 0;
  for (let y = 0; y < height; y++) {
    let row = 0;
    for (let x = 0; x < width; x++) {
      const d = Math.abs(a[y * width + x] - b[y * width + x]);
      total += d;
      row += d;
      sat[(y + 1) * (width + 1) + x + 1] = sat[y * (width + 1) + x + 1] + row;
    }
  }
  const s = Math.max(1, Math.min(window, width, height));
  const area = s * s;
  const means = [];
  let worst = -Infinity;
  let box = { x: 0, y: 0, w: s / width, h: s / height };
  const at = (x, y) => sat[y * (width + 1) + x];
  for (let y = 0; y + s <= height; y++) {
    for (let x = 0; x + s <= width; x++) {
      const m = (at(x + s, y + s) - at(x, y + s) - at(x + s, y) + at(x, y)) / area;
      means.push(m);
      // Sums of equal windows may differ in the last bits: only a clearly higher one moves the zone.
      if (m > worst + 1e-9) {
        worst = m;
        box = { x: x / width, y: y / height, w: s / width, h: s / height };
      }
    }
  }
  means.sort((p, q) => p - q);
  return {
    global: n ? total / n : 0,
    worst: means.length ? means[means.length - 1] : 0,
    median: means.length ? means[Math.floor(means.length / 2)] : 0,
    box,
  };
}

export function thumbFinding(m) {
  if (m.global > OTHER_GLOBAL) return 'other';
  if (m.worst > EDIT_WORST && m.worst > EDIT_RATIO * m.median + EDIT_OFFSET) return 'edited';
  return 'same';
}

// |aspect of a − aspect of b| as a fraction of b's aspect.
export const aspectGap = (aw, ah, bw, bh) => Math.abs(aw / ah - bw / bh) / (bw / bh);

// ---- drawing (browser)

// Canvas transforms (a, b, c, d, e, f) that set each EXIF orientation upright.
const ORIENT = {
  2: (W) => [-1, 0, 0, 1, W, 0],
  3: (W, H) => [-1, 0, 0, -1, W, H],
  4: (W, H) => [1, 0, 0, -1, 0, H],
  5: () => [0, 1, 1, 0, 0, 0],
  6: (W, H) => [0, 1, -1, 0, H, 0],
  7: (W, H) => [0, -1, -1, 0, H, W],
  8: (W) => [0, -1, 1, 0, 0, W],
};

export function orientCanvas(bitmap, orientation) {
  const W = bitmap.width;
  const H = bitmap.height;
  const turn = ORIENT[orientation];
  const sideways = orientation >= 5 && orientation <= 8;
  const c = sideways ? newCanvas(H, W) : newCanvas(W, H);
  const g = ctx2d(c);
  if (turn) g.setTransform(...turn(W, H));
  g.drawImage(bitmap, 0, 0);
  return c;
}

// The picture a and the picture b on the comparison grid (b's proportions set
// the rows). Shared with the starting image of the Content Credentials.
export function comparePictures(a, b) {
  const rows = Math.max(GRID_MIN_ROWS, Math.round(GRID_COLS / (b.width / b.height)));
  const ga = zNorm(grayOf(a, [0, 0, a.width, a.height], GRID_COLS, rows));
  const gb = zNorm(grayOf(b, [0, 0, b.width, b.height], GRID_COLS, rows));
  const measure = thumbMismatch(ga, gb, GRID_COLS, rows, WINDOW);
  return { finding: thumbFinding(measure), measure };
}

// The thumbnail upright with dark bars (letterboxing) cut away.
function trimmed(upright) {
  const W = upright.width;
  const H = upright.height;
  const box = contentBox(grayOf(upright, [0, 0, W, H], W, H), W, H);
  if (box.x === 0 && box.y === 0 && box.w === 1 && box.h === 1) return upright;
  const x = Math.round(box.x * W);
  const y = Math.round(box.y * H);
  const w = Math.max(1, Math.round(box.w * W));
  const h = Math.max(1, Math.round(box.h * H));
  const c = newCanvas(w, h);
  ctx2d(c).drawImage(upright, x, y, w, h, 0, 0, w, h);
  dropCanvas(upright);
  return c;
}

async function decodeThumb(bytes) {
  try {
    // The orientation comes from the photo's own EXIF, not from anything inside the thumbnail.
    return await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }), { imageOrientation: 'none' });
  } catch {
    return null; // an undecodable thumbnail is no thumbnail
  }
}

// file: the picked file; image: its decoded picture (upright, with width and height).
export async function checkExifThumb(file, image) {
  if (!file || !(image?.width > 0 && image?.height > 0)) return null;
  const found = exifThumbBytes(new Uint8Array(await file.slice(0, SCAN_BYTES).arrayBuffer()));
  if (!found) return null;
  const bmp = await decodeThumb(found.bytes);
  if (!bmp) return null;
  let canvas;
  try {
    if (bmp.width < MIN_THUMB_W || bmp.height < MIN_THUMB_H) return null;
    canvas = trimmed(orientCanvas(bmp, found.orientation));
  } finally {
    bmp.close();
  }
  let out;
  if (aspectGap(canvas.width, canvas.height, image.width, image.height) > ASPECT_TOLERANCE) {
    out = { label: ASPECT.label, signal: { ...ASPECT.signal }, spoof: false, edited: false, zone: null };
  } else {
    const { finding, measure } = comparePictures(canvas, image);
    const f = FINDINGS[finding];
    out = {
      label: f.label,
      signal: { ...f.signal },
      spoof: !!f.spoof,
      edited: !!f.edited,
      zone: f.edited ? measure.box : null,
    };
  }
  // Last, so that nothing after it can fail and leave the address behind.
  const url = URL.createObjectURL(await canvasBlob(canvas, 'image/png'));
  return { thumb: { url, canvas }, ...out };
}
