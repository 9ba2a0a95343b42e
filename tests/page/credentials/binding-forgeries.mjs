// The generator of forged variants aimed at the hard binding, shared by the Node test,
// the browser test and the readers' fuzz. Each entry makes its file from the signed
// test files (ctx.real(name) → bytes) or from self-made credentials (ctx.selfMade(opts));
// `want` is the outcome the page must give.
const MIB = 1048576;

const u16 = (b, i) => (b[i] << 8) | b[i + 1];
const sha256 = async (bytes) => new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes));

// Offset just past the last APP11 segment of a JPEG's header segments.
function afterApp11(b) {
  let i = 2;
  let end = -1;
  while (i + 4 <= b.length && b[i] === 0xff && b[i + 1] !== 0xda) {
    const next = i + 2 + u16(b, i + 2);
    if (b[i + 1] === 0xeb) end = next;
    i = next;
  }
  return end;
}

// The first occurrence of an ASCII text in bytes, or -1.
function find(b, text, from = 0) {
  const t = Array.from(text, (c) => c.charCodeAt(0));
  outer: for (let i = from; i + t.length <= b.length; i++) {
    for (let k = 0; k < t.length; k++) if (b[i + k] !== t[k]) continue outer;
    return i;
  }
  return -1;
}

const join = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

// Trusted credentials (their SOI, APP0 and APP11 segments) put in front of another
// photo's body (C.jpg without its own credentials).
async function copiedInto(ctx) {
  const firefly = await ctx.real('firefly-1.jpg');
  const other = await ctx.real('C.jpg');
  return join(firefly.subarray(0, afterApp11(firefly)), other.subarray(afterApp11(other)));
}

// A byte in the middle of the first top-level "mdat" box's payload, flipped.
function flipMdat(b) {
  const at = find(b, 'mdat');
  const be32 = (i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  let size = be32(at - 4);
  if (size === 1) size = be32(at + 4) * 4294967296 + be32(at + 8); // 64-bit size
  b[at - 4 + 16 + Math.floor((size - 16) / 2)] ^= 0x20;
  return b;
}

export const FORGERIES = [
  {
    name: 'EXIF camera model changed inside a wide exclusion',
    async make(ctx) {
      const b = (await ctx.real('truepic-20230212-camera.jpg')).slice();
      // The EXIF block sits inside the signer's exclusion [0, 206316): rename the camera.
      const model = find(b, 'Pixel', 0);
      b.set(
        Array.from('Canon', (c) => c.charCodeAt(0)),
        model,
      );
      return { bytes: b };
    },
    want: { status: 'altered', bind: 'bad', bindWhy: 'exclusions' },
  },
  {
    name: 'whole-file exclusion, self-made key',
    make: (ctx) =>
      ctx.selfMade({
        exclusions: (n) => [{ start: 0, length: n }],
        hashOf: () => sha256(new Uint8Array(0)),
      }),
    want: { status: 'altered', bind: 'bad', bindWhy: 'exclusions' },
  },
  {
    name: 'exclusion one byte into the picture, self-made key',
    // The forger hashes what such an exclusion keeps: the picture minus its first byte.
    make: (ctx) =>
      ctx.selfMade({
        exclusions: (n) => [{ start: 2, length: n - 2 - 76 + 1 }],
        hashOf: (body) => sha256(join(body.subarray(0, 2), body.subarray(3))),
      }),
    want: { status: 'altered', bind: 'bad', bindWhy: 'exclusions' },
  },
  {
    name: 'exclusion of length NaN, self-made key',
    // Read naively, [2, NaN) keeps the first two bytes only: the forger hashes those.
    make: (ctx) =>
      ctx.selfMade({ exclusions: () => [{ start: 2, length: NaN }], hashOf: (body) => sha256(body.subarray(0, 2)) }),
    want: { status: 'altered', bind: 'bad', bindWhy: 'exclusions' },
  },
  {
    name: 'exclusion of a huge length, self-made key',
    make: (ctx) => ctx.selfMade({ exclusions: () => [{ start: 2, length: 2 ** 52 }] }),
    want: { status: 'altered', bind: 'bad', bindWhy: 'exclusions' },
  },
  {
    name: 'trusted credentials copied into another photo',
    make: async (ctx) => ({ bytes: await copiedInto(ctx) }),
    want: { status: 'altered', bind: 'bad' },
  },
  {
    name: 'trusted credentials copied into a photo padded past 48 MiB',
    big: true,
    make: async (ctx) => ({ parts: [await copiedInto(ctx), new Uint8Array(49 * MIB)] }),
    want: { status: 'altered', bind: 'bad' },
  },
  {
    name: 'MP4 with one media byte flipped (BMFF v2 hash)',
    make: async (ctx) => ({ bytes: flipMdat((await ctx.real('video1.mp4')).slice()), video: true, name: 'f.mp4' }),
    want: { status: 'altered', bind: 'bad', bindWhy: '' },
  },
  {
    name: 'HEIC with one media byte flipped (data hash)',
    make: async (ctx) => ({
      bytes: flipMdat((await ctx.real('trustnxt-icon-signed-v2.heic')).slice()),
      name: 'f.heic',
    }),
    want: { status: 'altered', bind: 'bad' },
  },
];
