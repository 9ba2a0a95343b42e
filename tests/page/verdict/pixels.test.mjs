import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  kthSmallest,
  pixelStats,
  grayOfRgba,
  statsFromSource,
  pixelSignals,
  dimSignal,
  reliabilityNotes,
} from '../../../page/verdict/pixels.js';
import { getBrowser, closeBrowser } from '../../support/browser.mjs';
import { moduleScript } from '../../support/harness.mjs';

// Deterministic standard normal values (mulberry32 + Box–Muller).
function normals(seed) {
  let a = seed >>> 0;
  const uniform = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return () => Math.sqrt(-2 * Math.log(1 - uniform())) * Math.cos(2 * Math.PI * uniform());
}

const grayImage = (side, valueAt) => {
  const g = new Float32Array(side * side);
  for (let y = 0; y < side; y++) for (let x = 0; x < side; x++) g[y * side + x] = valueAt(x, y);
  return g;
};

test('pixelStats: smooth pictures have no noise, Gaussian noise gives its sigma', () => {
  assert.deepEqual(
    pixelStats(
      grayImage(512, () => 117),
      512,
    ),
    { noise: 0 },
  );
  // A straight ramp equals its 3 × 3 mean everywhere: structure is not noise.
  assert.equal(
    pixelStats(
      grayImage(300, (x, y) => 20 + 0.3 * x + 0.2 * y),
      300,
    ).noise < 1e-3,
    true,
  );
  for (const [sigma, side] of [
    [1, 512],
    [5, 512],
    [12, 256],
    [3, 128],
  ]) {
    const n = normals(sigma * 1000 + side);
    const { noise } = pixelStats(
      grayImage(side, () => 128 + sigma * n()),
      side,
    );
    assert.ok(Math.abs(noise - sigma) <= 0.1 * sigma, `sigma ${sigma} on ${side} px measured ${noise}`);
  }
});

test('pixelStats: 8-bit RGBA noise, read through the gray weights, keeps its sigma', () => {
  const side = 512;
  const sigma = 5;
  const n = normals(7);
  const rgba = new Uint8ClampedArray(side * side * 4);
  for (let i = 0; i < rgba.length; i += 4) {
    const v = 128 + sigma * n();
    rgba[i] = rgba[i + 1] = rgba[i + 2] = Math.round(v);
    rgba[i + 3] = 255;
  }
  const { noise } = pixelStats(grayOfRgba(rgba, side * side), side);
  assert.ok(Math.abs(noise - sigma) <= 0.1 * sigma, `measured ${noise}`);
});

test('kthSmallest finds what a full sort puts at index k, whatever the order', () => {
  const n = normals(3);
  const shapes = {
    random: () => Math.abs(n()),
    'all equal': () => 0,
    'few values': (i) => i % 3,
    ascending: (i) => i,
    descending: (i) => -i,
    'organ pipe': (i, len) => Math.min(i, len - i),
    'two plateaus': (i, len) => (i < len / 2 ? 0 : 1),
  };
  for (const len of [1, 2, 3, 10, 4097]) {
    for (const [name, shape] of Object.entries(shapes)) {
      const data = Float64Array.from({ length: len }, (_, i) => shape(i, len));
      const sorted = data.slice().sort();
      for (const k of new Set([0, len >> 1, len - 1])) {
        assert.equal(kthSmallest(data.slice(), k), sorted[k], `${name}, ${len} values, k ${k}`);
      }
    }
  }
});

test('grayOfRgba weighs red, green and blue as 0.299, 0.587, 0.114', () => {
  const gray = grayOfRgba(new Uint8ClampedArray([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 10, 20, 30, 0]), 4);
  const want = [76.245, 149.685, 29.07, 18.15];
  want.forEach((v, i) => assert.ok(Math.abs(gray[i] - v) < 1e-3, `pixel ${i}: ${gray[i]}`));
});

test('no statistics for squares under 128 px or short data', () => {
  assert.equal(
    pixelStats(
      grayImage(127, () => 1),
      127,
    ),
    null,
  );
  assert.equal(pixelStats(new Float32Array(128 * 128 - 1), 128), null);
  assert.equal(pixelStats(null, 128), null);
  // Too small a source is refused before any canvas is made (none exists in node).
  for (const [w, h] of [
    [127, 4000],
    [4000, 100],
    [undefined, 600],
    [0, 0],
  ]) {
    assert.equal(statsFromSource({}, w, h), null, `${w}×${h}`);
  }
});

test('pixelSignals: smooth image, natural grain, and nothing in between', () => {
  const SMOOTH = 'Image très lisse, presque sans bruit de capteur (indice faible).';
  const GRAIN_IMAGE = 'Bruit naturel de type capteur photo (indice faible).';
  const GRAIN_VIDEO = 'Grain naturel présent dans les images de la vidéo (indice faible).';
  const cases = [
    [{ noise: 0 }, 1, false, [{ g: 'heur', w: 0.4, t: SMOOTH }]],
    [{ noise: 0.49 }, 1, false, [{ g: 'heur', w: 0.4, t: SMOOTH }]],
    [{ noise: 0.49 }, 0.5, false, [{ g: 'heur', w: 0.2, t: SMOOTH }]],
    [{ noise: 0.2 }, 0.5, true, []],
    [{ noise: 0.5 }, 1, false, []],
    [{ noise: 1.8 }, 1, false, []],
    [{ noise: 1.81 }, 1, false, [{ g: 'heur', w: -0.3, t: GRAIN_IMAGE }]],
    [{ noise: 6 }, 0.5, true, [{ g: 'heur', w: -0.15, t: GRAIN_VIDEO }]],
    [null, 1, false, []],
    [{ noise: NaN }, 1, false, []],
  ];
  for (const [stats, factor, isVideo, want] of cases) {
    assert.deepEqual(
      pixelSignals(stats, factor, isVideo),
      want,
      `${JSON.stringify(stats)} ×${factor} video ${isVideo}`,
    );
  }
});

test('dimSignal: generator-like sizes without camera data', () => {
  const cases = [
    [1024, 1024, false, true],
    [512, 512, false, true],
    [2560, 512, false, true],
    [768, 1344, false, true],
    [1024, 1000, false, false],
    [448, 448, false, false],
    [2624, 1024, false, false],
    [1024, 1024, true, false],
    [undefined, 1024, false, false],
  ];
  for (const [w, h, cam, yes] of cases) {
    const s = dimSignal(w, h, cam);
    assert.equal(!!s, yes, `${w}×${h} camera ${cam}`);
    if (yes) {
      assert.deepEqual(s, {
        g: 'heur',
        w: 0.3,
        t: `Dimensions ${w}×${h} fréquentes chez les générateurs d'images (multiples de 64), mais aussi chez des images retaillées (indice faible).`,
      });
    }
  }
});

test('reliabilityNotes: small pictures and heavy compression weaken the result', () => {
  const small = (kind, w, h) =>
    `${kind} de petite taille (${w}×${h}) : les détecteurs sont nettement moins fiables sous 256 pixels.`;
  const lossy = (q) =>
    `Image fortement compressée (qualité JPEG estimée à ${q} %) : la compression efface une partie des traces laissées par l'IA.`;
  const cases = [
    [{ isVideo: false, w: 255, h: 1000, quality: null }, [small('Image', 255, 1000)]],
    [{ isVideo: true, w: 320, h: 180, quality: null }, [small('Vidéo', 320, 180)]],
    [{ isVideo: false, w: 256, h: 256, quality: 60 }, []],
    [{ isVideo: false, w: 200, h: 150, quality: 35 }, [small('Image', 200, 150), lossy(35)]],
    [{ isVideo: false, quality: 59 }, [lossy(59)]],
    [{ isVideo: false, w: 100, quality: undefined }, []],
  ];
  for (const [input, notes] of cases) {
    assert.deepEqual(reliabilityNotes(input), { notes, degraded: notes.length > 0 }, JSON.stringify(input));
  }
});

after(closeBrowser);

test('statsFromSource reads the centred square of a real bitmap through one reused canvas', async () => {
  const context = await (await getBrowser()).newContext();
  try {
    const page = await context.newPage();
    await page.setContent('<!doctype html><title>pixels</title>');
    await page.addScriptTag({
      content: await moduleScript(
        "import { statsFromSource, pixelStats, grayOfRgba } from './page/verdict/pixels.js';\nwindow.px = { statsFromSource, pixelStats, grayOfRgba };",
      ),
    });
    await page.waitForFunction(() => window.px);
    const got = await page.evaluate(async () => {
      const { statsFromSource, pixelStats, grayOfRgba } = window.px;
      // 1001 × 777 of colour noise whose strength grows to the right and downwards,
      // so a square one pixel off measures another level. The centred 512 square
      // starts at (244, 132).
      const W = 1001;
      const H = 777;
      const rgba = new Uint8ClampedArray(W * H * 4);
      let seed = 12345;
      for (let i = 0; i < rgba.length; i++) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        const x = (i >> 2) % W;
        const y = Math.floor((i >> 2) / W);
        const amp = 2 + x / 20 + y / 10;
        rgba[i] = (i & 3) === 3 ? 255 : 128 + amp * ((seed >>> 16) / 65536 - 0.5);
      }
      const canvas = new OffscreenCanvas(W, H);
      canvas.getContext('2d').putImageData(new ImageData(rgba, W, H), 0, 0);
      const bitmap = await createImageBitmap(canvas);
      const statsAt = (left, top) => {
        const crop = new Uint8ClampedArray(512 * 512 * 4);
        for (let y = 0; y < 512; y++) {
          crop.set(rgba.subarray(((top + y) * W + left) * 4, ((top + y) * W + left + 512) * 4), y * 512 * 4);
        }
        return pixelStats(grayOfRgba(crop, 512 * 512), 512).noise;
      };
      const flat = new OffscreenCanvas(300, 200);
      const fx = flat.getContext('2d');
      fx.fillStyle = '#7a7a7a';
      fx.fillRect(0, 0, 300, 200);
      return {
        drawn: statsFromSource(bitmap, W, H)?.noise,
        centred: statsAt(244, 132),
        shifted: [statsAt(245, 132), statsAt(244, 133)],
        flatAfter: statsFromSource(flat, 300, 200),
        tooSmall: statsFromSource(flat, 300, 127),
      };
    });
    assert.equal(got.drawn, got.centred);
    for (const s of got.shifted) assert.notEqual(s, got.centred, 'the probe must tell a one-pixel shift apart');
    assert.deepEqual(got.flatAfter, { noise: 0 });
    assert.equal(got.tooSmall, null);
  } finally {
    await context.close();
  }
});
