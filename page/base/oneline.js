// Texts from outside (file names, video titles, metadata values) shown on one
// line. A line break inside such a text would start a line of its own in a copied
// report ("Verdict : …" written by whoever named the file), so every line break
// and control character is shown as a space. Pure.

// C0 and C1 controls (CR, LF, vertical tab, form feed, NEL…) and the Unicode line
// and paragraph separators.
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const BREAKS = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g;

export const oneLine = (value) => (value === null || value === undefined ? '' : String(value)).replace(BREAKS, ' ');
