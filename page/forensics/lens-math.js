// The lens maps' arithmetic, pure (node tests run it): values painted on a grey
// ramp whose white is a quantile of the values, and the noise of a picture as the
// median Laplacian residual of each block.

const RAMP_SAMPLES = 200000; // every k-th value, k = floor(count / this)
const RAMP_FLOOR = 0.001;

// Reference of the grey ramp: the quantile of a regular sample of the values
// (bytes are counted rather than sorted: the same element, found sooner).
export function rampReference(values, quantile) {
  const n = values.length;
  const k = Math.max(1, Math.floor(n / RAMP_SAMPLES));
  const m = Math.ceil(n / k);
  if (!m) return RAMP_FLOOR;
  const at = Math.floor((m - 1) * quantile);
  let ref;
  if (values instanceof Uint8Array) {
    const counts = new Uint32Array(256);
    for (let i = 0; i < n; i += k) counts[values[i]]++;
    let seen = 0;
    for (ref = 0; ref < 255 && seen + counts[ref] <= at; ref++) seen += counts[ref];
  } else {
    const sample = new Float64Array(m);
    for (let i = 0, j = 0; i < n; i += k, j++) sample[j] = values[i];
    sample.sort();
    ref = sample[at];
  }
  return Math.max(RAMP_FLOOR, ref);
}

const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;
// One opaque grey pixel as a 32-bit word of RGBA bytes.
const greyWord = (g) =>
  LITTLE_ENDIAN ? (0xff000000 | (g << 16) | (g << 8) | g) >>> 0 : ((g << 24) | (g << 16) | (g << 8) | 0xff) >>> 0;

// Paints values [from, to) into RGBA bytes from the out's first pixel on, one word
// per pixel; byte values (error levels, differences) through a table of their 256
// greys.
export function rampPainter(values, ref) {
  const grey = (v) => Math.round(255 * Math.sqrt(Math.min(1, v / ref)));
  const table = values instanceof Uint8Array ? Uint32Array.from({ length: 256 }, (_, v) => greyWord(grey(v))) : null;
  return (out, from, to) => {
    const words = new Uint32Array(out.buffer, out.byteOffset, out.length >> 2);
    if (table) for (let i = from, o = 0; i < to; i++, o++) words[o] = table[values[i]];
    else for (let i = from, o = 0; i < to; i++, o++) words[o] = greyWord(grey(values[i]));
  };
}

export function heatImage(values, width, height, quantile) {
  const out = new Uint8ClampedArray(width * height * 4);
  rampPainter(values, rampReference(values, quantile))(out, 0, Math.min(values.length, width * height));
  return out;
}

// Median of a[0..n) by selection (the element a sort would put at k), in place.
function selectKth(a, n, k) {
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const pivot = a[(lo + hi) >> 1];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) {
        const t = a[i];
        a[i] = a[j];
        a[j] = t;
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return a[k];
  }
  return a[k];
}

export const noiseGrid = (width, height, block) => ({
  bw: Math.max(1, Math.floor(width / block)),
  bh: Math.max(1, Math.floor(height / block)),
});

// Block rows [by0, by1) of the noise grid into v.
export function noiseRows(grey, width, height, block, v, bw, by0, by1) {
  const scratch = new Float64Array(block * block);
  for (let by = by0; by < by1; by++) {
    const y0 = Math.max(1, by * block);
    const y1 = Math.min(height - 1, (by + 1) * block);
    for (let bx = 0; bx < bw; bx++) {
      const x0 = Math.max(1, bx * block);
      const x1 = Math.min(width - 1, (bx + 1) * block);
      let n = 0;
      for (let y = y0; y < y1; y++) {
        for (let x = x0, i = y * width + x0; x < x1; x++, i++) {
          scratch[n++] = Math.abs(4 * grey[i] - grey[i - 1] - grey[i + 1] - grey[i - width] - grey[i + width]);
        }
      }
      v[by * bw + bx] = n ? selectKth(scratch, n, n >> 1) : 0;
    }
  }
}

// One value per block: the median Laplacian residual of its inner pixels.
export function noiseBlocks(grey, width, height, block) {
  const { bw, bh } = noiseGrid(width, height, block);
  const v = new Float64Array(bw * bh);
  noiseRows(grey, width, height, block, v, bw, 0, bh);
  return { v, bw, bh };
}
