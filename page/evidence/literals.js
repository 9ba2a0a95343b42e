// Which of many short byte strings occur in megabytes of bytes, in one pass and without
// decoding them as text: the metadata scan's fast answer for the many files that hold no
// vocabulary word. Pure: no document or window access.

const BLOCK = 2; // bytes per shift-table entry: 65536 entries, fits in cache

// Multi-string search (Wu–Manber, blocks of two bytes): the window jumps by up to the shortest
// string's length less one wherever its last two bytes begin no string, so most binary data
// is skipped rather than visited. `fold` maps each byte before comparing (the scan's
// lower-casing); `strings` are lists of byte values, compared with the folded bytes.
// Returns find(bytes, found): marks found[k] = 1 for every strings[k] that occurs.
export function literalFinder(strings, fold) {
  const lengths = strings.map((s) => s.length);
  const m = Math.min(...lengths);
  if (!strings.length || m < BLOCK) return null;
  const shiftOfFolded = new Uint8Array(65536).fill(Math.min(255, m - BLOCK + 1));
  const candidates = new Array(65536); // folded block ending the window -> string indexes
  strings.forEach((s, k) => {
    for (let q = 0; q + BLOCK <= m; q++) {
      const key = (s[q] << 8) | s[q + 1];
      shiftOfFolded[key] = Math.min(shiftOfFolded[key], m - BLOCK - q);
    }
    const end = (s[m - 2] << 8) | s[m - 1];
    (candidates[end] ||= []).push(k);
  });
  // The same table over raw byte pairs, so the hot loop needs no folding.
  const shift = new Uint8Array(65536);
  for (let x = 0; x < 256; x++) for (let y = 0; y < 256; y++) shift[(x << 8) | y] = shiftOfFolded[(fold[x] << 8) | fold[y]];

  return function find(b, found) {
    const n = b.length;
    for (let i = m - 1; i < n;) {
      const s = shift[(b[i - 1] << 8) | b[i]];
      if (s !== 0) { i += s; continue; }
      const start = i - m + 1;
      for (const k of candidates[(fold[b[i - 1]] << 8) | fold[b[i]]]) {
        if (found[k]) continue;
        const p = strings[k];
        if (start + p.length > n) continue;
        let j = 0;
        while (j < p.length && fold[b[start + j]] === p[j]) j++;
        if (j === p.length) found[k] = 1;
      }
      i++;
    }
    return found;
  };
}

// Strings that every match of a regular expression must contain: for each top-level
// alternative, its longest run of plain characters (outside groups and classes, not under a
// quantifier). Null when some alternative has no run of at least `min` characters, or the
// expression uses flags or syntax this reading does not cover: such a pattern cannot be
// ruled out without running it.
export function requiredStrings(re, min = 3) {
  if (re.flags !== '') return null;
  const src = re.source;
  const out = [];
  let run = '';
  let best = '';
  const endRun = () => {
    if (run.length > best.length) best = run;
    run = '';
  };
  const endAlternative = () => {
    endRun();
    out.push(best);
    best = '';
  };
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (c === '|') {
      endAlternative();
    } else if (c === '\\') {
      const e = src[i + 1];
      i++;
      if (e === undefined) return null;
      if (/[.*+?^${}()|[\]\\/\- '"!,:;=<>#&%@~`]/.test(e)) run += e;
      else if (/[bBdDsSwWtnrfv]/.test(e)) endRun(); // a class, an assertion or a control character
      else return null; // escapes with a payload (\x41, \u…, \cJ, \k<…>, \1) are not read here
    } else if (c === '?' || c === '*' || c === '+' || c === '{') {
      run = run.slice(0, -1); // the quantified character may be absent or repeated
      endRun();
      if (c === '{') {
        const close = src.indexOf('}', i);
        if (close < 0) return null;
        i = close;
      }
      if (src[i + 1] === '?') i++; // lazy form
    } else if (c === '(') {
      // A group's contents are skipped whole; what follows it starts a new run.
      endRun();
      let depth = 0;
      for (; i < src.length; i++) {
        if (src[i] === '\\') i++;
        else if (src[i] === '[' && (i = classEnd(src, i)) < 0) return null;
        else if (src[i] === '(') depth++;
        else if (src[i] === ')' && --depth === 0) break;
      }
      if (depth !== 0) return null;
      if (/[?*+{]/.test(src[i + 1] || '')) {
        // a quantified group is simply absent from the run; skip its quantifier
        i++;
        if (src[i] === '{') i = src.indexOf('}', i);
        if (i < 0) return null;
        if (src[i + 1] === '?') i++;
      }
    } else if (c === '[') {
      endRun();
      i = classEnd(src, i);
      if (i < 0) return null;
    } else if (c === '.' || c === '^' || c === '$' || c === ')' || c === ']' || c === '}') {
      endRun();
    } else {
      run += c;
    }
  }
  endAlternative();
  return out.every((s) => s.length >= min) ? out : null;
}

// Index of the "]" that closes the class opened at i, or -1.
function classEnd(src, i) {
  for (let k = i + 1; k < src.length; k++) {
    if (src[k] === '\\') k++;
    else if (src[k] === ']' && k > i + 1) return k;
  }
  return -1;
}
