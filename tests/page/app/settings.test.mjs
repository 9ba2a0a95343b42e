// The options record and the operations counter on plain stand-ins for the few
// controls they read (no browser needed).
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readOpts, opsToday, addOps, dayKey } from '../../../page/app/settings.js';

let controls;
let stored;

beforeEach(() => {
  stored = new Map();
  globalThis.localStorage = {
    getItem: (k) => (stored.has(k) ? stored.get(k) : null),
    setItem: (k, v) => stored.set(k, String(v)),
    removeItem: (k) => stored.delete(k),
  };
  controls = {
    apiUser: { value: '' },
    apiSecret: { value: '' },
    frames: { value: '8' },
    deepfake: { checked: false },
    ops: { textContent: '' },
  };
  globalThis.document = { getElementById: (id) => controls[id] ?? null };
});

afterEach(() => {
  delete globalThis.localStorage;
  delete globalThis.document;
});

test('readOpts: trimmed keys, both needed, frames parsed with 8 when it gives no number', () => {
  const cases = [
    [
      { apiUser: ' u ', apiSecret: ' s ', frames: '16' },
      { user: 'u', secret: 's', useApi: true, frames: 16 },
    ],
    [
      { apiUser: 'u', apiSecret: '   ', frames: '4' },
      { user: 'u', secret: '', useApi: false, frames: 4 },
    ],
    [
      { apiUser: '', apiSecret: 's', frames: '' },
      { user: '', secret: 's', useApi: false, frames: 8 },
    ], // stored value not among the options
    [
      { apiUser: 'u', apiSecret: 's', frames: 'abc' },
      { user: 'u', secret: 's', useApi: true, frames: 8 },
    ],
  ];
  for (const [values, want] of cases) {
    for (const [id, v] of Object.entries(values)) controls[id].value = v;
    const { deepfake, ...rest } = readOpts();
    assert.deepEqual(rest, want, JSON.stringify(values));
    assert.equal(deepfake, false);
  }
});

test('operations counter: counts by UTC day, ignores non-positive counts, survives junk', () => {
  const today = dayKey();
  assert.match(today, /^\d{4}-\d{2}-\d{2}$/);
  assert.equal(opsToday(), 0);
  addOps(2);
  addOps(0);
  addOps(-3);
  addOps(1);
  assert.equal(opsToday(), 3);
  assert.deepEqual(JSON.parse(stored.get('ops')), { day: today, n: 3 });
  assert.match(controls.ops.textContent, /^Opérations utilisées aujourd'hui avec cette appli : 3 \(compteur local/);

  stored.set('ops', JSON.stringify({ day: '2000-01-01', n: 99 }));
  assert.equal(opsToday(), 0, 'another day counts 0');
  addOps(1);
  assert.deepEqual(JSON.parse(stored.get('ops')), { day: today, n: 1 });

  for (const junk of ['{"day":"' + today + '","n":"7"}', '[]', '5', 'garbage']) {
    stored.set('ops', junk);
    assert.equal(opsToday(), 0, junk);
  }
});
