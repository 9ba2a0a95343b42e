// The "meta" signal record every metadata producer makes, and the two guards they
// share on values read from a file (which may be anything). Pure.

export function metaSignal(key, w, t, flags) {
  return { g: 'meta', w, t, key, ...flags };
}

export const list = (v) => (Array.isArray(v) ? v : []);
export const strings = (v) => list(v).filter((s) => typeof s === 'string');
