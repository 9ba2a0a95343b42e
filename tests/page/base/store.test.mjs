import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { store } from '../../../page/base/store.js';

const memory = () => {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
  };
};
const broken = () => ({
  getItem() {
    throw new Error('SecurityError');
  },
  setItem() {
    throw new Error('QuotaExceededError');
  },
  removeItem() {
    throw new Error('SecurityError');
  },
});

afterEach(() => {
  delete globalThis.localStorage;
});

test('json gives the fallback for missing, null and non-JSON values', () => {
  globalThis.localStorage = memory();
  store.set('bad', '{not json');
  store.set('nul', 'null');
  store.setJson('ok', { day: '2026-03-01', n: 3 });
  assert.deepEqual(
    ['missing', 'bad', 'nul', 'ok'].map((k) => store.json(k, 'fb')),
    ['fb', 'fb', 'fb', { day: '2026-03-01', n: 3 }],
  );
  assert.equal(store.get('missing', 'x'), 'x');
  store.del('ok');
  assert.equal(store.get('ok'), null);
});

test('storage errors are swallowed: reads give the fallback, writes do nothing and say so', () => {
  globalThis.localStorage = memory();
  assert.equal(store.setJson('b', {}), true);
  for (const ls of [broken(), undefined]) {
    globalThis.localStorage = ls;
    assert.doesNotThrow(() => {
      assert.equal(store.set('a', '1'), false);
      assert.equal(store.setJson('b', {}), false);
      store.del('a');
    });
    assert.equal(store.get('a', 'fb'), 'fb');
    assert.deepEqual(store.json('b', []), []);
  }
});
