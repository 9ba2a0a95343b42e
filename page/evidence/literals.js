// Which of many short byte strings occur in megabytes of bytes, in one pass and without
// decoding them as text: the metadata scan's fast answer for the many files that hold no
// vocabulary word. Pure: no document or window access.

// Multi-string search by sampled blocks: every occurrence of a string of at least m bytes
// covers m - 1 consecutive two-byte blocks, so looking only at the blocks that begin at every
// (m - 1)th byte still meets each occurrence once. A block that begins no string's first m
// bytes at any offset is passed over; the others are checked against those strings. The
// iterations do not depend on each other (unlike a skip search), so the processor runs them
// ahead: about as fast as reading every third byte. `fold` maps each byte before comparing
// (the scan's lower-casing); `strings` are lists of byte values, compared with folded bytes.
// Returns find(bytes, found): marks found[k] = 1 for every strings[k] that occurs.
export function literalFinder(strings, fold) {
  const m = Math.min(...strings.map((s) => s.length));
  if (!strings.length || m < 2) return null;
  const step = m - 1;
  const places = new Array(65536); // folded block -> [string index, offset of the block in it]
  strings.forEach((s, k) => {
    for (let q = 0; q + 2 <= m; q++) (places[(s[q] << 8) | s[q + 1]] ||= []).push(k, q);
  });
  // A table over raw byte pairs, so that the loop needs no folding.
  const begins = new Uint8Array(65536);
  for (let x = 0; x < 256; x++)
    for (let y = 0; y < 256; y++) begins[(x << 8) | y] = places[(fold[x] << 8) | fold[y]] ? 1 : 0;

  const check = (b, j, found, onHit) => {
    const list = places[(fold[b[j]] << 8) | fold[b[j + 1]]];
    for (let c = 0; c < list.length; c += 2) {
      const k = list[c];
      const p = strings[k];
      const start = j - list[c + 1];
      if ((found[k] && !onHit) || start < 0 || start + p.length > b.length) continue;
      let i = 0;
      while (i < p.length && fold[b[start + i]] === p[i]) i++;
      if (i === p.length) {
        found[k] = 1;
        if (onHit) onHit(k, start);
      }
    }
  };

  // With onHit, every occurrence is also reported as onHit(string index, start), in no
  // particular order.
  return function find(b, found, onHit) {
    const last = b.length - 1;
    for (let j = 0; j < last; j += step) if (begins[(b[j] << 8) | b[j + 1]] !== 0) check(b, j, found, onHit);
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
      else if (/[bBdDsSwWtnrfv]/.test(e))
        endRun(); // a class, an assertion or a control character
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
