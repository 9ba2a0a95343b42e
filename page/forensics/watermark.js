// The invisible watermark of the open-source Stable Diffusion pipelines (the
// invisible-watermark library's DWT-DCT method): the Haar approximation (LL) of
// the picture's U chroma plane is cut into 4×4 blocks, and in each block the
// coefficient of largest magnitude (the first one excluded) is quantised with
// step 36 so that its remainder carries one bit of a repeating message.
//
// The reader looks for the three known messages through eight read modes: four
// chroma planes (the library's channel order and R/B swapped, in its integer
// conversion and in floating point), each read as it is and after the WM_INV
// filter that undoes a 1/8-3/4-1/8 blur. The picture is read one band of 8 block
// rows at a time through one small canvas, so the working memory depends on the
// width only: four LL strips of 40 rows, two filtered strips and the vote counts.

import { nextTask, workCanvas } from '../base/canvas.js';
import { WEIGHTS } from '../evidence/weights.js';

export const WM_SCALE = 36;
export const WM_MIN_GAP = 4;
// The centre seven taps of the inverse of the filter 1/8, 3/4, 1/8, summing to 1.
export const WM_INV = [-0.0071427, 0.0416306, -0.2426407, 1.4163056, -0.2426407, 0.0416306, -0.0071427];

// In this order: the order breaks ties. A `partial` of 2 is never reached.
export const WM_MESSAGES = [
  {
    tool: 'Stable Diffusion XL',
    label: 'Stable Diffusion XL (ou Stable Video Diffusion)',
    bits: '101100111110110010010000011110111011000110011110',
    sure: 0.9,
    partial: 0.83,
  },
  { tool: 'Stable Diffusion 1', label: 'Stable Diffusion 1', text: 'StableDiffusionV1', sure: 0.88, partial: 0.78 },
  { tool: 'Stable Diffusion 2', label: 'Stable Diffusion 2', text: 'SDV2', sure: 0.94, partial: 2 },
];

export const WM_MIN_PIXELS = 65536;
export const WM_MAX_PIXELS = 10500000;
// Chromium draws nothing on a canvas wider than this: a band would read as flat.
export const WM_MAX_WIDTH = 65535;

const MODES = 8;
const PLANES = 4;
const BAND_BLOCK_ROWS = 8;
const MARGIN = 4; // LL rows read above and below a band, for the filter's reach
const BAND_ROWS = 2 * (4 * BAND_BLOCK_ROWS + 2 * MARGIN); // image rows per band: 80
const MIN_PER_BIT = 3; // fewer votes per bit position on average: the read says nothing
const YIELD_EVERY = 12; // bands between two yields to the event loop…
const YIELD_AFTER_MS = 40; // …or sooner, once a run of bands has held the thread this long

// One bit each, first bit first; a text gives 8 bits per character, most significant first.
const messageBits = (m) =>
  Uint8Array.from(m.bits ?? [...m.text].map((c) => c.charCodeAt(0).toString(2).padStart(8, '0')).join(''), Number);
const BITS = WM_MESSAGES.map(messageBits);

// Votes are counted per block index modulo the least common multiple of the
// message lengths (48, 136, 32 → 1632), then folded into each message's
// positions: two counters per block instead of six, the same totals.
const gcd = (a, b) => (b ? gcd(b, a % b) : a);
const PERIOD = BITS.reduce((l, b) => (l * b.length) / gcd(l, b.length), 1);

// ---- eligibility and the signal

// Why a picture is not searched, or null when it is.
export function wmSkipReason(type, width, height) {
  if (/gif$/i.test(type || '')) return 'gif';
  const pixels = width * height;
  if (!(pixels >= WM_MIN_PIXELS)) return 'small';
  if (pixels > WM_MAX_PIXELS) return 'large';
  if (width < 8 || height < 8) return 'no-block';
  if (width > WM_MAX_WIDTH) return 'wide';
  return null;
}

export function wmSignal(result) {
  if (!result) return null;
  const { tool, label, same, len } = result;
  if (result.sure) {
    return {
      key: `tool:${tool} (filigrane invisible)`,
      g: 'meta',
      w: WEIGHTS.watermark.complete,
      strong: true,
      t: `Filigrane invisible de ${label} trouvé dans les pixels : ${same} bits sur ${len} correspondent au code que les outils de Stability AI cachent dans les images qu'ils génèrent.`,
    };
  }
  return {
    key: `wm:${tool}`,
    g: 'meta',
    w: WEIGHTS.watermark.partial,
    why: true,
    t: `Une partie du filigrane invisible de ${label} semble présente dans les pixels (${same} bits sur ${len}) : l'image a peut-être été générée, puis compressée ou retouchée.`,
  };
}

// The watermark signal of one decoded still image, or null. The file is decoded
// once more without colour management or premultiplied alpha, so the search sees
// the stored pixel values; when that decode fails or differs in size, the given
// image is searched. The extra bitmap is released in every case.
export async function sdWatermark(file, image) {
  if (!image || wmSkipReason(file?.type, image.width, image.height)) return null;
  const raw = await rawBitmap(file);
  try {
    const exact = raw && raw.width === image.width && raw.height === image.height;
    return wmSignal(await wmRead(exact ? raw : image, image.width, image.height));
  } finally {
    raw?.close();
  }
}

const RAW_OPTIONS = { colorSpaceConversion: 'none', premultiplyAlpha: 'none' };

// With these options chromium decodes on the calling thread (for a 10-megapixel
// photo, a freeze of a second or more), so a small worker made from this text
// decodes and hands the bitmap back. Null when the file cannot be decoded.
const RAW_DECODER = `onmessage = async (e) => {
  let bmp = null;
  try {
    bmp = await createImageBitmap(e.data.file, e.data.options);
  } catch {
    // answered with null: the page searches the image it already has
  }
  e.data.port.postMessage(bmp, bmp ? [bmp] : []);
};`;
let rawDecoderUrl = null; // made once, kept for the page's life (a few bytes)

async function rawBitmap(file) {
  let worker = null;
  try {
    rawDecoderUrl ??= URL.createObjectURL(new Blob([RAW_DECODER], { type: 'text/javascript' }));
    worker = new Worker(rawDecoderUrl);
  } catch {
    // no worker here (a policy may forbid them): decode on this thread
    return createImageBitmap(file, RAW_OPTIONS).catch(() => null);
  }
  try {
    return await new Promise((resolve) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = (e) => resolve(e.data || null);
      worker.onerror = () => resolve(null);
      worker.postMessage({ file, options: RAW_OPTIONS, port: ch.port2 }, [ch.port2]);
    });
  } finally {
    worker.terminate();
  }
}

// ---- reading a drawable picture

// The watermark result of a drawable source of that size, or null. Its rows are
// drawn band by band onto one canvas `width` × 80, released at the end.
export async function wmRead(source, width, height) {
  if (width < 8 || height < 8) return null;
  const band = bandCanvas(width);
  try {
    const g = band.getContext('2d', { willReadFrequently: true });
    if (!g) throw new Error(`no 2D context for a band ${width} pixels wide`);
    g.imageSmoothingEnabled = false;
    g.globalCompositeOperation = 'copy'; // each drawing replaces the band's pixels: no clearing pass
    const rows = (y, count) => {
      g.drawImage(source, 0, y, width, count, 0, 0, width, count);
      return g.getImageData(0, 0, width, count).data;
    };
    return (await wmScan(rows, width, height, bandPause())).result();
  } finally {
    band.width = 0; // hand the pixels back at once, not at the next collection
    band.height = 0;
  }
}

const bandCanvas = (width) => workCanvas(width, BAND_ROWS);

// Yields to the event loop every 12th band, or sooner once bands have held the
// thread for 40 ms, so that progress and the Stop button stay alive.
function bandPause() {
  let calls = 0;
  let since = performance.now();
  return async () => {
    if (++calls % YIELD_EVERY !== 0 && performance.now() - since < YIELD_AFTER_MS) return;
    await nextTask();
    since = performance.now();
  };
}

// ---- the scan on pixel rows

// rowReader(y, count) gives (maybe asynchronously) the RGBA bytes of `count`
// rows from row y; pause(), when given, is awaited after each band. Resolves to
// { result(), reads() }. Consecutive bands share 8 LL rows (the filter's margin):
// those are kept from the previous band, so every image row is read and
// converted once, at most 80 rows at a time.
export async function wmScan(rowReader, width, height, pause) {
  const llW = width >> 1;
  const llH = height >> 1;
  const perRow = width >> 3; // blocks per row
  const blockRows = height >> 3;
  const cw = 4 * perRow; // LL columns covered by blocks
  const votes = Array.from({ length: MODES }, () => ({ sum: new Int32Array(PERIOD), n: new Int32Array(PERIOD) }));

  if (perRow > 0 && blockRows > 0) {
    const stripRows = Math.min(4 * BAND_BLOCK_ROWS + 2 * MARGIN, llH);
    const ll = Array.from({ length: PLANES }, () => new Float64Array(stripRows * llW));
    const hf = new Float64Array(stripRows * cw);
    const vf = new Float64Array(4 * BAND_BLOCK_ROWS * cw);
    let had0 = 0; // LL rows [had0, had1) are in the strips
    let had1 = 0;
    for (let i0 = 0; i0 < blockRows; i0 += BAND_BLOCK_ROWS) {
      const i1 = Math.min(i0 + BAND_BLOCK_ROWS, blockRows);
      const r0 = Math.max(0, 4 * i0 - MARGIN);
      const r1 = Math.min(llH, 4 * i1 + MARGIN);
      const nr = r1 - r0;
      const kept = Math.max(0, had1 - r0);
      if (kept) for (const p of ll) p.copyWithin(0, (r0 - had0) * llW, (had1 - had0) * llW);
      const fresh = nr - kept;
      const px = await rowReader(2 * (r0 + kept), 2 * fresh);
      if (!px || px.length < 2 * fresh * width * 4) {
        throw new Error(`rows ${2 * (r0 + kept)}+${2 * fresh}: too few bytes`);
      }
      toPlanes(px, width, llW, fresh, ll, kept * llW);
      had0 = r0;
      had1 = r1;
      const first = (i0 * perRow) % PERIOD;
      const top = 4 * i0 - r0; // first band row inside the strip
      const nb = 4 * (i1 - i0); // LL rows of the band
      for (let k = 0; k < PLANES; k++) {
        decodeBlocks(ll[k], llW, top, i1 - i0, perRow, first, votes[k]);
        filterRows(ll[k], llW, nr, cw, hf);
        filterColumns(hf, cw, nr, top, nb, vf);
        decodeBlocks(vf, cw, 0, i1 - i0, perRow, first, votes[PLANES + k]);
      }
      if (pause) await pause();
    }
  }

  let reads = null;
  const readsNow = () => (reads ??= readVotes(votes));
  return { reads: readsNow, result: () => bestRead(readsNow()) };
}

// The four chroma planes' LL coefficients of `nr` LL rows, written from index
// `at` of the strips: each is 0.5 × the sum of its 2×2 pixels' values. Planes 0
// and 1: the integer U of the library's conversion, in its channel order and
// with R and B exchanged; planes 2 and 3: the floating-point U of the same two
// orders, not clamped.
function toPlanes(px, width, llW, nr, ll, at) {
  const [p0, p1, p2, p3] = ll;
  const rowBytes = 4 * width;
  for (let r = 0; r < nr; r++) {
    let a = 2 * r * rowBytes;
    let o = at + r * llW;
    for (let c = 0; c < llW; c++, a += 8, o++) {
      const b = a + rowBytes;
      const R0 = px[a];
      const G0 = px[a + 1];
      const B0 = px[a + 2];
      const R1 = px[a + 4];
      const G1 = px[a + 5];
      const B1 = px[a + 6];
      const R2 = px[b];
      const G2 = px[b + 1];
      const B2 = px[b + 2];
      const R3 = px[b + 4];
      const G3 = px[b + 5];
      const B3 = px[b + 6];
      const u0 = intU(R0, G0, B0) + intU(R1, G1, B1) + intU(R2, G2, B2) + intU(R3, G3, B3);
      const u1 = intU(B0, G0, R0) + intU(B1, G1, R1) + intU(B2, G2, R2) + intU(B3, G3, R3);
      const f2 = floatU(R0, G0, B0) + floatU(R1, G1, B1) + floatU(R2, G2, B2) + floatU(R3, G3, B3);
      const f3 = floatU(B0, G0, R0) + floatU(B1, G1, R1) + floatU(B2, G2, R2) + floatU(B3, G3, R3);
      p0[o] = u0 * 0.5;
      p1[o] = u1 * 0.5;
      p2[o] = f2 * 0.5;
      p3[o] = f3 * 0.5;
    }
  }
}

// The U of one pixel in the library's integer conversion, clamped to a byte, and
// in floating point, not clamped; R and B come in the order of the plane.
const intU = (R, G, B) => {
  const v = (8061 * (B - ((4899 * R + 9617 * G + 1868 * B + 8192) >> 14)) + 2105344) >> 14;
  return v < 0 ? 0 : v > 255 ? 255 : v;
};
const floatU = (R, G, B) => 0.492 * (B - (0.299 * R + 0.587 * G + 0.114 * B)) + 0.5;

// WM_INV along each of the strip's rows, over the block-covered columns, taking
// neighbours from the whole LL width (indexes clamped to its edges).
function filterRows(src, llW, nr, cw, out) {
  const [t0, t1, t2, t3, t4, t5, t6] = WM_INV;
  const last = llW - 1;
  const inner = Math.min(cw, llW - 3); // columns whose seven neighbours all exist
  for (let r = 0; r < nr; r++) {
    const s = r * llW;
    const o = r * cw;
    for (let c = 0; c < cw; c++) {
      if (c === 3 && inner > 3) c = inner; // the inner columns are done below
      let v = 0;
      for (let t = 0; t < 7; t++) v += WM_INV[t] * src[s + clampIndex(c + t - 3, last)];
      out[o + c] = v;
    }
    for (let c = 3, i = s + 3; c < inner; c++, i++) {
      out[o + c] =
        t0 * src[i - 3] +
        t1 * src[i - 2] +
        t2 * src[i - 1] +
        t3 * src[i] +
        t4 * src[i + 1] +
        t5 * src[i + 2] +
        t6 * src[i + 3];
    }
  }
}

// WM_INV down the columns for the band's `nb` rows (from strip row `top`),
// neighbours clamped to the rows read: at the picture's top and bottom, its edges.
function filterColumns(src, cw, nr, top, nb, out) {
  const last = nr - 1;
  for (let q = 0; q < nb; q++) {
    const s = top + q;
    const o = q * cw;
    const rows = WM_INV.map((_, t) => clampIndex(s + t - 3, last) * cw);
    const [a, b, c, d, e, f, g] = rows;
    const [t0, t1, t2, t3, t4, t5, t6] = WM_INV;
    for (let x = 0; x < cw; x++) {
      out[o + x] =
        t0 * src[a + x] +
        t1 * src[b + x] +
        t2 * src[c + x] +
        t3 * src[d + x] +
        t4 * src[e + x] +
        t5 * src[f + x] +
        t6 * src[g + x];
    }
  }
}

const clampIndex = (i, last) => (i < 0 ? 0 : i > last ? last : i);

// Each block's vote: among its 15 values after the first, the largest magnitude
// must beat the second largest by WM_MIN_GAP; its remainder modulo WM_SCALE then
// reads as 1 above half the step, else 0.
function decodeBlocks(plane, stride, top, rowsOfBlocks, perRow, first, acc) {
  const { sum, n } = acc;
  // The 15 values after the first, in row order.
  const at = Int32Array.from({ length: 15 }, (_, k) => ((k + 1) >> 2) * stride + ((k + 1) & 3));
  let pos = first;
  for (let bi = 0; bi < rowsOfBlocks; bi++) {
    let o = (top + 4 * bi) * stride;
    for (let j = 0; j < perRow; j++, o += 4) {
      let big = -1;
      let second = -1;
      for (let k = 0; k < 15; k++) {
        const v = plane[o + at[k]];
        const m = v < 0 ? -v : v;
        if (m > big) {
          second = big;
          big = m;
        } else if (m > second) second = m;
      }
      if (big - second >= WM_MIN_GAP) {
        n[pos]++;
        if (big % WM_SCALE > WM_SCALE / 2) sum[pos]++;
      }
      if (++pos === PERIOD) pos = 0;
    }
  }
}

// ---- votes to reads, reads to a result

// One read per mode and message, modes first: the decided bits (1 where more
// than 127/255 of the votes are ones), the positions that agree with the message
// (a position without votes never agrees) and the votes per bit position.
function readVotes(votes) {
  const reads = [];
  for (let mode = 0; mode < MODES; mode++) {
    const { sum, n } = votes[mode];
    WM_MESSAGES.forEach((msg, m) => {
      const want = BITS[m];
      const len = want.length;
      const s = new Int32Array(len);
      const c = new Int32Array(len);
      for (let p = 0; p < PERIOD; p++) {
        s[p % len] += sum[p];
        c[p % len] += n[p];
      }
      const bits = new Uint8Array(len);
      let same = 0;
      let total = 0;
      for (let p = 0; p < len; p++) {
        bits[p] = 255 * s[p] > 127 * c[p] ? 1 : 0;
        if (c[p] > 0 && bits[p] === want[p]) same++;
        total += c[p];
      }
      reads.push({ msg, mode, bits, same, len, perBit: total / len });
    });
  }
  return reads;
}

// The best read: a sure finding before a partial one, then the higher agreement;
// on a tie the earlier read (mode, then message order) stays.
export function bestRead(reads) {
  let best = null;
  let bestLevel = 0;
  let bestQ = 0;
  for (const r of reads) {
    if (r.perBit < MIN_PER_BIT) continue;
    const q = r.same / r.len;
    const level = q >= r.msg.sure ? 2 : q >= r.msg.partial ? 1 : 0;
    if (!level) continue;
    if (!best || level > bestLevel || (level === bestLevel && q > bestQ)) {
      best = r;
      bestLevel = level;
      bestQ = q;
    }
  }
  if (!best) return null;
  const { tool, label } = best.msg;
  return { tool, label, same: best.same, len: best.len, sure: bestLevel === 2, mode: best.mode };
}
