// The history of finished analyses: short entries kept in local storage under
// "history", newest first. Pure: callers read and write the stored list.
import { pctOf } from '../base/util.js';

export const HISTORY_MAX = 200;

// A new list with the entry in front; the oldest entries fall off past HISTORY_MAX.
// A stored value that is not a list counts as an empty history.
export function pushHistory(list, entry) {
  const old = Array.isArray(list) ? list : [];
  return [entry, ...old].slice(0, HISTORY_MAX);
}

// One entry for an item whose analysis finished. Only what the list, the CSV and
// the dialog show is kept; the file itself never is.
export function historyEntry(item) {
  const r = item.result;
  const entry = {
    t: r.at,
    name: item.name,
    size: item.size,
    kind: item.kind,
  };
  if (item.kind === 'link') entry.link = item.link?.url ?? '';
  Object.assign(entry, {
    v: r.verdict.kind,
    title: r.verdict.title,
    p: pctOf(r.f.p),
    conf: r.f.confidence,
    api: !!r.f.hasApi,
    gen: r.generator?.name || '',
  });
  return entry;
}
