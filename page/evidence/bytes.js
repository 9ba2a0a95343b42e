// Small byte and text helpers shared by the readers and by other parts of the page.
// Pure: no document or window access.

const SLICE = 8192; // bytes per String.fromCharCode call, to keep each call's argument list small

const UTF8 = new TextDecoder('utf-8');
const STRICT_UTF8 = new TextDecoder('utf-8', { fatal: true });

// Bytes that are all ASCII read the same in Latin-1 and UTF-8, and the native decoder is
// many times faster than building the string from char codes: most embedded texts are ASCII.
// Valid UTF-8 with one character per byte has no byte above 127.
function asciiText(part) {
  try {
    const s = STRICT_UTF8.decode(part);
    return s.length === part.length ? s : null;
  } catch {
    return null;
  }
}

// One character per byte (Latin-1 code points) for bytes start..min(end, length).
export function latin1(bytes, start = 0, end = bytes.length) {
  const stop = Math.min(end, bytes.length);
  let out = '';
  for (let i = Math.max(0, start); i < stop; i += SLICE) {
    const part = bytes.subarray(i, Math.min(i + SLICE, stop));
    out += (part.length > 16 && asciiText(part)) || String.fromCharCode.apply(null, part);
  }
  return out;
}

// UTF-8 text with U+FFFD for invalid sequences; Latin-1 if the decoder itself fails.
export function utf8(bytes) {
  try {
    return UTF8.decode(bytes);
  } catch {
    return latin1(bytes);
  }
}

export function concatBytes(list) {
  let total = 0;
  for (const part of list) total += part.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of list) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// Lower-case hex of up to count bytes from start.
export function hexOf(bytes, start = 0, count = bytes.length) {
  const stop = Math.min(bytes.length, start + count);
  let out = '';
  for (let i = start; i < stop; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
  return out;
}

const asPattern = (p) => (typeof p === 'string' ? Array.from(p, (c) => c.charCodeAt(0) & 0xff) : p);

// First index >= from where pattern (bytes or a one-byte-per-char string) lies entirely
// before `to`; -1 when there is none.
export function bytesAt(bytes, from, to, pattern) {
  const pat = asPattern(pattern);
  const m = pat.length;
  const last = Math.min(to, bytes.length) - m;
  if (m === 0) return from <= last ? Math.max(0, from) : -1;
  const first = pat[0];
  // A few bytes are probed here before handing the search to the native indexOf: calling it
  // once per candidate is slow when the first byte is everywhere (hostile or uniform data).
  const PROBE = 16;
  for (let i = Math.max(0, from); i <= last; i++) {
    if (bytes[i] !== first) {
      const stop = Math.min(last, i + PROBE);
      do i++;
      while (i <= stop && bytes[i] !== first);
      if (i > stop) i = bytes.indexOf(first, i);
      if (i === -1 || i > last) return -1;
    }
    let k = 1;
    while (k < m && bytes[i + k] === pat[k]) k++;
    if (k === m) return i;
  }
  return -1;
}
