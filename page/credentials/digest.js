// Digests of a file's kept bytes, read from the file itself in pieces so that memory
// stays bounded whatever the file's size. A file already whole in memory is digested by
// Web Crypto in one call (faster); anything else goes through the streamed SHA-256.
import { sha256Stream } from './sha256.js';
import { digestOf } from './crypto.js';
import { concatBytes } from '../evidence/bytes.js';

export const PIECE_BYTES = 4194304;
const MOVE_LIMIT_BYTES = 1048576;

// A file to hash: its size, read(at, length) → bytes of that range (a promise or not),
// `bytes` when the whole file is already in memory, and stream(start, end) → a readable
// stream of that range (a Blob's: far fewer round trips than reading piece by piece).
export function fileSource(size, read, bytes = null, stream = null) {
  const whole = bytes instanceof Uint8Array && bytes.length === size ? bytes : null;
  return {
    size,
    bytes: whole,
    read: read ?? (whole ? (at, len) => whole.subarray(at, at + len) : null),
    stream: typeof stream === 'function' ? stream : null,
  };
}

// The digest of the kept ranges, concatenated, of bytes held in memory. The ranges before
// the last one are usually a few bytes (the credentials sit near the start of the file):
// rather than copy a whole file of up to 48 MiB, they are moved next to the last range
// just for the digest call, which takes its own copy of its input at once (Web Crypto's
// rule), and the moved-over bytes are put back right after, before anything else can run.
export async function keptDigest(subtle, alg, bytes, kept) {
  if (!kept.length) return digestOf(subtle, alg, new Uint8Array(0));
  const [lastStart, lastEnd] = kept[kept.length - 1];
  const before = kept.slice(0, -1);
  const moved = before.reduce((n, [a, b]) => n + b - a, 0);
  if (moved > MOVE_LIMIT_BYTES) return digestOf(subtle, alg, concatBytes(kept.map(([a, b]) => bytes.subarray(a, b))));
  const dest = lastStart - moved;
  const saved = bytes.slice(dest, lastStart);
  let pending;
  try {
    let at = lastStart;
    for (let k = before.length - 1; k >= 0; k--) {
      const [a, b] = before[k];
      at -= b - a;
      bytes.copyWithin(at, a, b);
    }
    pending = subtle.digest(alg, bytes.subarray(dest, lastEnd));
  } finally {
    bytes.set(saved, dest);
  }
  return new Uint8Array(await pending);
}

const STREAM_BUFFER_BYTES = 1048576;

// A reader that fills one buffer of ours again and again where the stream allows it (a
// byte stream: no garbage chunk per read, so memory stays flat), else a plain reader.
function readerOf(stream) {
  try {
    const reader = stream.getReader({ mode: 'byob' });
    let buffer = new ArrayBuffer(STREAM_BUFFER_BYTES);
    return {
      async read() {
        const r = await reader.read(new Uint8Array(buffer));
        if (r.value) buffer = r.value.buffer;
        return r;
      },
      cancel: () => reader.cancel(),
    };
  } catch {
    return stream.getReader();
  }
}

// Feeds one range through the source's stream; throws unless exactly its bytes came.
async function streamRange(hash, source, a, b) {
  const reader = readerOf(source.stream(a, b));
  let got = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const chunk = value instanceof Uint8Array ? value : new Uint8Array(value);
      got += chunk.length;
      if (got > b - a) break;
      hash.update(chunk);
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  if (got !== b - a) throw new Error('lecture incomplète');
}

// Feeds the file ranges, in order, to a streamed hash, one piece at a time. A range the
// file cannot give whole (shorter read) throws: the file changed under us.
export async function feedRanges(hash, source, ranges) {
  for (const [a, b] of ranges) {
    if (source.stream && b - a > PIECE_BYTES) {
      await streamRange(hash, source, a, b);
      continue;
    }
    for (let at = a; at < b; at += PIECE_BYTES) {
      const len = Math.min(PIECE_BYTES, b - at);
      const piece = await source.read(at, len);
      if (!piece || piece.length !== len) throw new Error('lecture incomplète');
      hash.update(piece);
    }
  }
}

// The digest of `parts` (file ranges [a, b) or literal byte arrays), in order; null when
// it cannot be computed without holding the file (a hash other than SHA-256 on a file
// that is not in memory).
export async function partsDigest(subtle, alg, source, parts) {
  if (source.bytes) {
    const pieces = parts.map((p) => (p instanceof Uint8Array ? p : source.bytes.subarray(p[0], p[1])));
    return digestOf(subtle, alg, concatBytes(pieces));
  }
  if (alg !== 'SHA-256' || !(source.read || source.stream)) return null;
  const hash = sha256Stream();
  for (const p of parts) {
    if (p instanceof Uint8Array) hash.update(p);
    else await feedRanges(hash, source, [p]);
  }
  return hash.digest();
}

// The digest of the kept ranges of a file (the data hash's case), or null as above.
export async function rangesDigest(subtle, alg, source, kept) {
  if (source.bytes) return keptDigest(subtle, alg, source.bytes, kept);
  return partsDigest(subtle, alg, source, kept);
}
