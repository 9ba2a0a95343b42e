// Run state of the page. ES module bindings are read-only for importers, so
// every variable that others change has a setter here.

export const items = []; // the list (at most MAX_ITEMS), mutated in place
export let sel = -1; // index of the selected item, -1 when none
export let busy = false; // a run is in progress: list, mode and picker are locked
export let ctl = null; // AbortController of the running run
export let idSeq = 0; // last id given; ids are never reused
export let follow = false; // the selection follows the running item
export const batch = { i: 0, n: 1 }; // running index and length of the run
export let mode = 'file'; // "file" or "link"
export const state = { dfOff: false }; // dfOff: face-swap refused by the plan until the setting changes

export const selected = () => items[sel] ?? null;

export function setSel(i) {
  sel = i;
}
export function setBusy(b) {
  busy = !!b;
}
export function setCtl(c) {
  ctl = c;
}
export function setFollow(f) {
  follow = !!f;
}
export function setBatch(i, n) {
  batch.i = i;
  if (n !== undefined) batch.n = n;
}
// The mode value only; the mode switch with its rendering is setMode in items.js.
export function setModeValue(m) {
  mode = m;
}
export function nextId() {
  return ++idSeq;
}
