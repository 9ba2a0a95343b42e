// The daily count of operations the service charged through this page, by UTC
// day, kept in local storage and shown in the settings.
import { $ } from './dom.js';
import { store } from './store.js';

export const dayKey = () => new Date().toISOString().slice(0, 10);

export function opsToday() {
  const rec = store.json('ops', null);
  if (!rec || rec.day !== dayKey() || !Number.isFinite(rec.n)) return 0;
  return rec.n;
}

export function addOps(count) {
  if (!(count > 0)) return;
  store.setJson('ops', { day: dayKey(), n: opsToday() + count });
  renderOps();
}

export function renderOps() {
  const el = $('ops');
  if (el)
    el.textContent = `Opérations utilisées aujourd'hui avec cette appli : ${opsToday()} (compteur local remis à zéro chaque jour à minuit UTC).`;
}
