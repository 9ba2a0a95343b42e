// Local storage behind one object that swallows storage errors (storage off,
// quota full): reads give the fallback, writes do nothing. Plus the sealed form
// of the service secret, which never reaches storage in clear.

function ls() {
  return globalThis.localStorage; // the getter itself throws when storage is off
}

export const store = {
  get(key, fallback = null) {
    try {
      const v = ls().getItem(key);
      return v === null ? fallback : v;
    } catch {
      return fallback;
    }
  },
  // true when stored; false when the storage refused (full, or switched off).
  set(key, value) {
    try {
      ls().setItem(key, String(value));
      return true;
    } catch {
      return false;
    }
  },
  del(key) {
    try {
      ls().removeItem(key);
    } catch {
      /* not persisted */
    }
  },
  json(key, fallback = null) {
    const raw = store.get(key, null);
    if (raw === null) return fallback;
    try {
      const v = JSON.parse(raw);
      return v === null ? fallback : v;
    } catch {
      return fallback;
    }
  },
  setJson(key, value) {
    return store.set(key, JSON.stringify(value));
  },
};

// ---- sealed secret: AES-GCM under a non-extractable key kept in this origin's
// IndexedDB. The stored text is "v1." + base64(IV) + "." + base64(ciphertext);
// the key name is bound as additional data so a sealed value cannot be moved
// to another key unnoticed.
const SECRET_KEY = 'apiSecret';
const DB_NAME = 'quorvane';
const DB_STORE = 'keys';
const AAD = new TextEncoder().encode(SECRET_KEY);

function idb(mode, fn) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(DB_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(DB_STORE);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(DB_STORE, mode);
      const req = fn(tx.objectStore(DB_STORE));
      tx.oncomplete = () => {
        db.close();
        resolve(req.result);
      };
      tx.onerror = tx.onabort = () => {
        db.close();
        reject(tx.error);
      };
    };
  });
}

let keyPromise = null;

// The origin's sealing key, made once. A failed attempt is retried next time.
function sealingKey() {
  keyPromise ??= (async () => {
    const found = await idb('readonly', (s) => s.get(SECRET_KEY));
    if (found) return found;
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    await idb('readwrite', (s) => s.put(key, SECRET_KEY));
    return key;
  })();
  keyPromise.catch(() => {
    keyPromise = null;
  });
  return keyPromise;
}

const b64 = (bytes) => btoa(String.fromCharCode(...bytes));
const unb64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

// Writes run one after another so that fast typing cannot leave an older
// value stored after a newer one.
let writes = Promise.resolve();

export function saveSecret(text) {
  writes = writes.then(async () => {
    if (!text) return store.del(SECRET_KEY);
    try {
      const key = await sealingKey();
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const data = new TextEncoder().encode(text);
      const sealed = new Uint8Array(
        await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: AAD }, key, data),
      );
      store.set(SECRET_KEY, `v1.${b64(iv)}.${b64(sealed)}`);
    } catch {
      // No key store or no crypto: the secret is not kept (never kept in clear).
      store.del(SECRET_KEY);
    }
  });
  return writes;
}

// The stored secret in clear, or "" when it is missing or does not open.
export async function loadSecret() {
  const raw = store.get(SECRET_KEY, '');
  const m = /^v1\.([A-Za-z0-9+/=]+)\.([A-Za-z0-9+/=]+)$/.exec(raw);
  if (!m) return '';
  try {
    const key = await sealingKey();
    const clear = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: unb64(m[1]), additionalData: AAD },
      key,
      unb64(m[2]),
    );
    return new TextDecoder().decode(clear);
  } catch {
    return '';
  }
}
