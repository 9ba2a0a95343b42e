// The invisible-watermark reader on pixel rows: the real lossless fixtures made
// with the reference encoder (every one of the 24 reads), pictures marked here
// block by block to sit on each threshold, the choice between reads, the pixel
// bounds and the signal records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { pngPixels, rowsOf } from '../../support/png-pixels.mjs';
import { wmScan, wmSkipReason, wmSignal, bestRead, WM_MESSAGES } from '../../../page/forensics/watermark.js';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'watermark');
const expected = JSON.parse(await readFile(join(dir, 'expected.json'), 'utf8'));
const SHORT = { 'Stable Diffusion XL': 'SDXL', 'Stable Diffusion 1': 'SD1', 'Stable Diffusion 2': 'SD2' };
const [SDXL, SD1, SD2] = WM_MESSAGES;

const PNGS = Object.keys(expected).filter((n) => n.endsWith('.png'));

test('real PNG fixtures: all 24 reads and the chosen result are those of the reference reading', async () => {
  assert.equal(PNGS.length, 8);
  for (const name of PNGS) {
    const model = expected[name].model;
    const want = model.scan_if_forced ?? model;
    const img = pngPixels(await readFile(join(dir, name)));
    const scan = await wmScan(rowsOf(img), img.width, img.height);
    const reads = scan.reads().map((r) => ({ msg: SHORT[r.msg.tool], mode: r.mode, same: r.same, len: r.len }));
    assert.deepEqual(
      reads,
      want.reads.map(({ msg, mode, same, len }) => ({ msg, mode, same, len })),
      name,
    );
    scan.reads().forEach((r, i) => assert.ok(Math.abs(r.perBit - want.reads[i].perBit) < 1e-6, `${name} perBit ${i}`));
    const result = scan.result();
    assert.deepEqual(
      result && { ...result, label: undefined },
      want.result && { ...want.result, label: undefined },
      name,
    );
    if (model.scanned) assert.deepEqual(wmSignal(result), model.signal, name);
  }
});

// ---- pictures marked here

// A grey picture whose every 4×4 block of the LL plane carries one bit in plane 0:
// the pixels behind the block's coefficient (1, 1) turn (128, 128, 160) for a 1
// (coefficient 284, remainder 32) or (128, 128, 142) for a 0 (268, remainder 16);
// the rest stays 256, so the gap test passes. bitAt(blockIndex) gives the bit, or
// null to leave the block flat (no vote).
function marked(width, height, bitAt) {
  const perRow = width >> 3;
  return (y, count) => {
    const out = new Uint8ClampedArray(width * count * 4).fill(128);
    for (let row = y; row < y + count; row++) {
      if ((row & 7) !== 2 && (row & 7) !== 3) continue;
      for (let x = 0; x < perRow * 8; x++) {
        if ((x & 7) !== 2 && (x & 7) !== 3) continue;
        const bit = bitAt((row >> 3) * perRow + (x >> 3));
        if (bit !== null) out[((row - y) * width + x) * 4 + 2] = bit ? 160 : 142;
      }
    }
    return out;
  };
}

const bitsOf = (m) => m.bits ?? [...m.text].map((c) => c.charCodeAt(0).toString(2).padStart(8, '0')).join('');

// The message, with the bits at the first `wrong` positions inverted.
const withErrors = (m, wrong) => {
  const bits = bitsOf(m);
  return (i) => {
    const p = i % bits.length;
    return Number(bits[p]) ^ (p < wrong ? 1 : 0);
  };
};

async function resultOf(bitAt, width = 512, height = 512) {
  return (await wmScan(marked(width, height, bitAt), width, height)).result();
}

test('agreement thresholds: sure, partial and nothing for each message', async () => {
  const cases = [
    [SDXL, 0, 'sure', 48],
    [SDXL, 4, 'sure', 44],
    [SDXL, 5, 'partial', 43],
    [SDXL, 8, 'partial', 40],
    [SDXL, 9, null],
    [SD1, 16, 'sure', 120],
    [SD1, 17, 'partial', 119],
    [SD1, 29, 'partial', 107],
    [SD1, 30, null],
    [SD2, 1, 'sure', 31],
    [SD2, 2, null], // 30 of 32: the third message is never partial
  ];
  for (const [msg, wrong, kind, same] of cases) {
    const r = await resultOf(withErrors(msg, wrong));
    const label = `${msg.tool} with ${wrong} wrong bits`;
    if (!kind) {
      assert.equal(r, null, label);
      continue;
    }
    assert.deepEqual(
      r,
      { tool: msg.tool, label: msg.label, same, len: bitsOf(msg).length, sure: kind === 'sure', mode: 0 },
      label,
    );
    const s = wmSignal(r);
    assert.equal(s.w, kind === 'sure' ? 4 : 1.5, label);
    assert.equal(s.strong, kind === 'sure' ? true : undefined, label);
  }
});

test('a position without votes never agrees, even where the message bit is 0', async () => {
  const bits = bitsOf(SD2);
  const ones = [...bits].filter((b) => b === '1').length;
  const onlyOnes = (i) => (bits[i % 32] === '1' ? 1 : null);
  const scan = await wmScan(marked(512, 512, onlyOnes), 512, 512);
  const read = scan.reads().find((r) => r.msg === SD2 && r.mode === 0);
  assert.equal(read.same, ones);
  assert.equal(scan.result(), null);
});

test('fewer than 3 votes per bit on average: the read is ignored, however well its votes agree', async () => {
  const few = (blocks) => (i) => (i < blocks ? withErrors(SDXL, 0)(i) : null);
  assert.equal(await resultOf(few(2 * 48), 256, 256), null, '2 votes per bit');
  assert.deepEqual(await resultOf(few(3 * 48), 256, 256), {
    tool: SDXL.tool,
    label: SDXL.label,
    same: 48,
    len: 48,
    sure: true,
    mode: 0,
  });
});

test('pictures without blocks or with ragged edges: no throw, remainders unused', async () => {
  for (const [w, h] of [
    [1, 70000],
    [70000, 1],
    [7, 9000],
    [9000, 7],
  ]) {
    const scan = await wmScan(
      marked(w, h, () => 1),
      w,
      h,
    );
    assert.equal(scan.result(), null, `${w}×${h}`);
    assert.ok(scan.reads().every((r) => r.perBit === 0));
  }
  // 8k + 7 wide and high: k blocks per row and per column, the same votes as 8k.
  const bit = withErrors(SDXL, 0);
  const ragged = await wmScan(marked(519, 519, bit), 519, 519);
  const even = await wmScan(marked(512, 512, bit), 512, 512);
  assert.deepEqual(
    ragged.reads().map((r) => [r.same, r.perBit]),
    even.reads().map((r) => [r.same, r.perBit]),
  );
});

test('rows are asked one band at a time, at most 80, each row once, top to bottom', async () => {
  const asked = [];
  const rows = marked(256, 1000, () => 1);
  await wmScan(
    (y, count) => {
      asked.push([y, count]);
      return rows(y, count);
    },
    256,
    1000,
  );
  assert.ok(asked.every(([, n]) => n <= 80));
  // 125 block rows: 16 bands, the last of 5 block rows; the rows under the last
  // whole block are read only as far as the filter reaches (4 LL rows).
  assert.equal(asked.length, 16);
  assert.deepEqual(asked[0], [0, 72]);
  asked.forEach(([y], i) => i && assert.equal(y, asked[i - 1][0] + asked[i - 1][1], 'the next rows, none twice'));
  assert.deepEqual(asked.at(-1), [968, 32]);
  await assert.rejects(
    wmScan(() => new Uint8ClampedArray(10), 256, 256),
    /too few bytes/,
  );
});

test('choosing between reads: sure first, then agreement, then the earlier read', () => {
  const read = (msg, mode, same, perBit = 10) => ({ msg, mode, same, len: bitsOf(msg).length, perBit });
  const cases = [
    ['a sure finding beats an earlier partial one', [read(SDXL, 0, 43), read(SD2, 3, 31)], [SD2.tool, 3]],
    ['between two sure findings the higher agreement', [read(SDXL, 1, 44), read(SD1, 2, 130)], [SD1.tool, 2]],
    ['equal agreement: the earlier mode', [read(SDXL, 2, 46), read(SDXL, 5, 46)], [SDXL.tool, 2]],
    ['equal agreement in one mode: the earlier message', [read(SDXL, 4, 48), read(SD2, 4, 32)], [SDXL.tool, 4]],
    ['too few votes per bit', [read(SDXL, 0, 48, 2.99)], null],
    ['below every threshold', [read(SDXL, 0, 39), read(SD1, 0, 106), read(SD2, 0, 30)], null],
  ];
  for (const [label, reads, want] of cases) {
    const r = bestRead(reads);
    assert.deepEqual(r && [r.tool, r.mode], want, label);
  }
});

test('pixel bounds and media types that are never searched', () => {
  const cases = [
    ['image/gif', 1024, 1024, 'gif'],
    ['image/GIF', 1024, 1024, 'gif'],
    ['image/png', 255, 256, 'small'],
    ['image/png', 256, 256, null],
    ['image/png', 65535, 1, 'small'],
    ['image/png', 65536, 1, 'no-block'],
    ['image/png', 1, 65536, 'no-block'],
    ['image/png', 8192, 8, null],
    ['image/jpeg', 4375, 2400, null], // 10500000 pixels
    ['image/jpeg', 10500001, 1, 'large'],
    ['image/jpeg', 3501, 3000, 'large'],
    ['image/png', 65535, 8, null],
    ['image/png', 65536, 8, 'wide'],
    ['', 512, 512, null],
    ['image/png', undefined, undefined, 'small'],
  ];
  for (const [type, w, h, reason] of cases) assert.equal(wmSkipReason(type, w, h), reason, `${type} ${w}×${h}`);
});

test('signal records: the sure one names the tool for the generator list, the partial one is weak', () => {
  assert.equal(wmSignal(null), null);
  assert.deepEqual(wmSignal({ tool: SD2.tool, label: SD2.label, same: 31, len: 32, sure: true }), {
    key: 'tool:Stable Diffusion 2 (filigrane invisible)',
    g: 'meta',
    w: 4,
    strong: true,
    t: "Filigrane invisible de Stable Diffusion 2 trouvé dans les pixels : 31 bits sur 32 correspondent au code que les outils de Stability AI cachent dans les images qu'ils génèrent.",
  });
  assert.deepEqual(wmSignal({ tool: SDXL.tool, label: SDXL.label, same: 43, len: 48, sure: false }), {
    key: 'wm:Stable Diffusion XL',
    g: 'meta',
    w: 1.5,
    why: true,
    t: "Une partie du filigrane invisible de Stable Diffusion XL (ou Stable Video Diffusion) semble présente dans les pixels (43 bits sur 48) : l'image a peut-être été générée, puis compressée ou retouchée.",
  });
});
