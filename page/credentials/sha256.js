// SHA-256 (FIPS 180-4) fed in pieces. Web Crypto only digests one whole buffer, so a
// file far larger than the memory the page may take (a 300 MB video, a photo past the
// whole-file read) is hashed here, a few megabytes at a time, as it is read. The block
// function runs as a small WebAssembly module written out below (its native rotations
// make it several times faster than JavaScript); JavaScript is the fallback.

const K = Int32Array.from([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);
const INIT = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

// Folds every whole 64-byte block of bytes[from, to) into the state; returns where it stopped.
function blocks(h, w, bytes, from, to) {
  let [a0, b0, c0, d0, e0, f0, g0, h0] = h;
  let at = from;
  for (; at + 64 <= to; at += 64) {
    for (let i = 0; i < 16; i++) {
      const j = at + 4 * i;
      w[i] = (bytes[j] << 24) | (bytes[j + 1] << 16) | (bytes[j + 2] << 8) | bytes[j + 3];
    }
    for (let i = 16; i < 64; i++) {
      const x = w[i - 15];
      const y = w[i - 2];
      const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
      const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
    }
    let a = a0;
    let b = b0;
    let c = c0;
    let d = d0;
    let e = e0;
    let f = f0;
    let g = g0;
    let hh = h0;
    for (let i = 0; i < 64; i++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const t1 = (hh + S1 + ((e & f) ^ (~e & g)) + K[i] + w[i]) | 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      hh = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    a0 = (a0 + a) | 0;
    b0 = (b0 + b) | 0;
    c0 = (c0 + c) | 0;
    d0 = (d0 + d) | 0;
    e0 = (e0 + e) | 0;
    f0 = (f0 + f) | 0;
    g0 = (g0 + g) | 0;
    h0 = (h0 + hh) | 0;
  }
  h[0] = a0;
  h[1] = b0;
  h[2] = c0;
  h[3] = d0;
  h[4] = e0;
  h[5] = f0;
  h[6] = g0;
  h[7] = h0;
  return at;
}

// ---- the block function in WebAssembly, assembled here from its opcodes

const leb = (n) => {
  const out = [];
  let v = n >>> 0;
  do {
    let b = v & 127;
    v >>>= 7;
    if (v) b |= 128;
    out.push(b);
  } while (v);
  return out;
};
const sleb = (n) => {
  const out = [];
  let v = n | 0;
  for (;;) {
    const b = v & 127;
    v >>= 7;
    if ((v === 0 && !(b & 64)) || (v === -1 && b & 64)) return [...out, b];
    out.push(b | 128);
  }
};

// Memory: the state (8 words) at 0, the round constants at 64, the schedule at 320, the
// data from 65536 on (up to DATA_BYTES).
const STATE = 0;
const KOFF = 64;
const W = 320;
const DATA = 65536;
const DATA_BYTES = 4194304;

// blocks(p, n): folds n 64-byte blocks at p into the state. Locals: 0 p, 1 n, 2-9 a-h,
// 10 i, 11 t1, 12 t2, 13 x.
function blocksCode() {
  const [P, N, I, T1, T2, X] = [0, 1, 10, 11, 12, 13];
  const [a, b, c, d, e, f, g, h] = [2, 3, 4, 5, 6, 7, 8, 9];
  const get = (l) => [0x20, l];
  const set = (l) => [0x21, l];
  const tee = (l) => [0x22, l];
  const k = (v) => [0x41, ...sleb(v)];
  const load = (off) => [0x28, 2, ...leb(off)];
  const store = (off) => [0x36, 2, ...leb(off)];
  const [add, and, or, xor, shl, shr, rotl, rotr, ltu] = [
    [0x6a],
    [0x71],
    [0x72],
    [0x73],
    [0x74],
    [0x76],
    [0x77],
    [0x78],
    [0x49],
  ];
  const rot = (l, n) => [...get(l), ...k(n), ...rotr];
  const times4 = [...get(I), ...k(2), ...shl];
  const nextI = (limit) => [...get(I), ...k(1), ...add, ...tee(I), ...k(limit), ...ltu, 0x0d, 0, 0x0b];
  const code = [];
  const emit = (...xs) => xs.forEach((x) => code.push(...x));
  emit([0x02, 0x40, 0x03, 0x40], get(N), [0x45, 0x0d, 1]); // until n is 0
  // The first 16 words, big-endian: rotations and masks swap the bytes.
  emit(k(0), set(I), [0x03, 0x40], times4, get(P), times4, add, load(0), tee(X), k(8), rotl, k(0x00ff00ff), and);
  emit(get(X), k(8), rotr, k(0xff00ff00 | 0), and, or, store(W), nextI(16));
  // The other 48: s1(w[i-2]) + w[i-7] + s0(w[i-15]) + w[i-16].
  emit([0x03, 0x40], times4, times4, load(W - 8), tee(X), k(17), rotr, get(X), k(19), rotr, xor, get(X), k(10), shr);
  emit(xor, times4, load(W - 28), add, times4, load(W - 60), tee(X), k(7), rotr, get(X), k(18), rotr, xor, get(X));
  emit(k(3), shr, xor, add, times4, load(W - 64), add, store(W), nextI(64));
  for (let j = 0; j < 8; j++) emit(k(0), load(STATE + 4 * j), set(a + j));
  // 64 rounds.
  emit(k(0), set(I), [0x03, 0x40], get(h), rot(e, 6), rot(e, 11), xor, rot(e, 25), xor, add);
  emit(get(e), get(f), and, get(e), k(-1), xor, get(g), and, xor, add);
  emit(times4, load(KOFF), add, times4, load(W), add, set(T1));
  emit(rot(a, 2), rot(a, 13), xor, rot(a, 22), xor, get(a), get(b), and, get(a), get(c), and, xor);
  emit(get(b), get(c), and, xor, add, set(T2), get(g), set(h), get(f), set(g), get(e), set(f));
  emit(get(d), get(T1), add, set(e), get(c), set(d), get(b), set(c), get(a), set(b), get(T1), get(T2), add, set(a));
  emit(nextI(64));
  for (let j = 0; j < 8; j++) emit(k(0), k(0), load(STATE + 4 * j), get(a + j), add, store(STATE + 4 * j));
  emit(get(P), k(64), add, set(P), get(N), k(-1), add, set(N), [0x0c, 0, 0x0b, 0x0b]);
  return [1, 12, 0x7f, ...code, 0x0b];
}

function moduleBytes() {
  const section = (id, bytes) => [id, ...leb(bytes.length), ...bytes];
  const name = (t) => [...leb(t.length), ...Array.from(t, (ch) => ch.charCodeAt(0))];
  const body = blocksCode();
  const pages = (DATA + DATA_BYTES) / 65536;
  return Uint8Array.from([
    ...[0, 0x61, 0x73, 0x6d, 1, 0, 0, 0],
    ...section(1, [1, 0x60, 2, 0x7f, 0x7f, 0]), // (i32, i32) → ()
    ...section(3, [1, 0]),
    ...section(5, [1, 0, ...leb(pages)]),
    ...section(7, [2, ...name('memory'), 2, 0, ...name('blocks'), 0, 0]),
    ...section(10, [1, ...leb(body.length), ...body]),
  ]);
}

// The module, instantiated once; null where WebAssembly is missing or refused (the page's
// content policy allows compiling it: 'wasm-unsafe-eval', which the HEIF decoder needs too).
const WASM = (() => {
  try {
    const { exports } = new WebAssembly.Instance(new WebAssembly.Module(moduleBytes()));
    const words = new Int32Array(exports.memory.buffer, 0, W / 4);
    words.set(K, KOFF / 4);
    return { blocks: exports.blocks, words, bytes: new Uint8Array(exports.memory.buffer) };
  } catch {
    return null;
  }
})();

// Folds the whole blocks of bytes[from, to) into h through the module; returns where it
// stopped. The state goes in and out each call, so streams never share it.
function wasmBlocks(h, bytes, from, to) {
  let at = from;
  while (to - at >= 64) {
    const len = Math.min(DATA_BYTES, (to - at) & ~63);
    WASM.bytes.set(bytes.subarray(at, at + len), DATA);
    WASM.words.set(h, STATE);
    WASM.blocks(DATA, len >>> 6);
    h.set(WASM.words.subarray(STATE, STATE + 8));
    at += len;
  }
  return at;
}

// {update(bytes), digest()}: digest() ends the hash and gives its 32 bytes. useWasm false
// forces the JavaScript block function.
export function sha256Stream({ useWasm = true } = {}) {
  const h = Int32Array.from(INIT);
  const w = new Int32Array(64);
  const tail = new Uint8Array(64);
  const fold =
    WASM && useWasm
      ? (bytes, from, to) => wasmBlocks(h, bytes, from, to)
      : (bytes, from, to) => blocks(h, w, bytes, from, to);
  let held = 0; // bytes waiting in tail
  let total = 0;
  return {
    update(bytes) {
      total += bytes.length;
      let at = 0;
      if (held) {
        const take = Math.min(64 - held, bytes.length);
        tail.set(bytes.subarray(0, take), held);
        held += take;
        at = take;
        if (held < 64) return;
        fold(tail, 0, 64);
        held = 0;
      }
      at = fold(bytes, at, bytes.length);
      tail.set(bytes.subarray(at), 0);
      held = bytes.length - at;
    },
    digest() {
      const bits = total * 8;
      const pad = new Uint8Array((held < 56 ? 64 : 128) - held);
      pad[0] = 0x80;
      const view = new DataView(pad.buffer);
      view.setUint32(pad.length - 8, Math.floor(bits / 4294967296));
      view.setUint32(pad.length - 4, bits >>> 0);
      this.update(pad);
      const out = new Uint8Array(32);
      const ov = new DataView(out.buffer);
      for (let i = 0; i < 8; i++) ov.setInt32(4 * i, h[i]);
      return out;
    },
  };
}
