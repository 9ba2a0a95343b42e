// The run over the queued items: `run` walks them one after another (the
// analysis of one item is pipeline.js's), keeps each result on its item, saves a
// short history entry and ends at a stop or a fatal service error. The run is the
// one writer of the run's shared state (busy, the stop control, the batch).
import { pctOf, isAbort } from '../base/util.js';
import { $, setStatus, showError, clearError } from '../base/dom.js';
import { items, busy, ctl, follow, selected, setSel, setBusy, setCtl, setFollow, setBatch } from '../base/state.js';
import { renderAll, setProgress } from './render.js';
import { readOpts } from './settings.js';
import { releaseResult } from '../verdict/outcome.js';
import { historyEntry, storeEntry, SAVE_FAILED } from '../history/history.js';
import { analyzeItem } from './pipeline.js';

const STOPPING = 'Arrêt en cours…';
const UNKNOWN_ERROR = 'Erreur inconnue.';

export async function run() {
  if (busy) return;
  let todo = items.filter((it) => it.status === 'pending' || it.status === 'error');
  if (!todo.length) {
    const only = selected();
    if (!only) return;
    todo = [only];
  }
  setBusy(true);
  const control = new AbortController();
  setCtl(control);
  try {
    setFollow(true);
    clearError();
    const opts = readOpts(); // once: settings edited mid-run apply to the next run
    setBatch(0, todo.length);
    renderAll();
    for (let i = 0; i < todo.length && !control.signal.aborted; i++) {
      if (await analyzeOne(todo[i], i, opts, control.signal)) break;
    }
  } finally {
    for (const it of items) if (it.status === 'running') it.status = 'pending';
    setBusy(false);
    setCtl(null);
    setProgress(null);
    renderAll();
  }
}

// One item of a run; true when the run must end here (stop or fatal service error).
async function analyzeOne(item, i, opts, signal) {
  setBatch(i);
  item.status = 'running';
  item.error = null;
  releaseResult(item.result); // its pictures go with it, also from memory
  item.result = null;
  if (follow) {
    const at = items.indexOf(item);
    if (at >= 0) setSel(at);
  }
  renderAll();
  let end = false;
  try {
    // Once stopped, a step still winding down must not cover "Arrêt en cours…".
    const report = (text, fraction) => {
      if (!signal.aborted) setProgress(text, fraction);
    };
    const result = await analyzeItem(item, opts, signal, report);
    item.result = result;
    item.status = 'done';
    saveHistory(item);
    announce(`${item.name} : ${result.verdict.title}, ${pctOf(result.f.p)} % de probabilité IA.`);
    // A fatal service error ends the run even when enough frames of a video were
    // scored before it: the next item would only meet it again.
    const fatal = result.apiError?.fatal ? result.apiError : result.serviceStop;
    if (fatal) {
      showError(fatal.text);
      end = true;
    }
  } catch (e) {
    if (isAbort(e)) {
      item.status = 'pending';
      end = true;
    } else {
      item.status = 'error';
      item.error = e?.message || UNKNOWN_ERROR;
    }
  }
  renderAll();
  return end;
}

function announce(text) {
  const box = $('announce');
  if (box) box.textContent = text;
}

// The Stop button: every wait of the run rejects with the stop error; the status
// line says so until the run has wound up.
export function stopRun() {
  if (ctl) ctl.abort();
  setStatus(STOPPING);
}

// The result on screen never depends on the history: a write the storage refuses
// (full, or off in a private window) is said, never thrown.
export function saveHistory(item) {
  let kept = false;
  try {
    kept = storeEntry(historyEntry(item));
  } catch (e) {
    console.warn('saveHistory', e);
  }
  if (!kept) showError(SAVE_FAILED);
}
