// The device's store of account records: named byte strings in one
// IndexedDB object store, written many at a time in one transaction, so the
// device holds either the whole of a save or none of it. The records arrive
// here sealed; this file only moves bytes.
//
// What the device refused stays in memory, sealed, and is newer than what
// the device holds: reading prefers it, and the next write carries it along,
// so a refused save is neither lost while the app runs nor overtaken by the
// older copy on disk (a lock and an unlock read it back).

export const DB_NAME = 'lumrik';
const DB_VERSION = 1;
const STORE = 'records';

/**
 * `factory` returns the engine's IndexedDB factory, or throws where there
 * is none; it is asked at every connection because a test or a platform may
 * swap it while the page runs.
 */
export function createRecords(factory) {
  // The open connection, as a promise; null until asked for, and again after
  // it failed, closed or was erased, so the next use tries anew.
  let conn = null;
  // Refused writes: name to bytes, or null for a refused deletion; `wiped`
  // when a refused write was to remove every other record first.
  const mem = new Map();
  let wiped = false;

  function connect() {
    if (!conn) {
      const made = new Promise((resolve, reject) => {
        const req = factory().open(DB_NAME, DB_VERSION);
        req.onupgradeneeded = () => req.result.createObjectStore(STORE);
        req.onsuccess = () => {
          const db = req.result;
          // Another page deleting or upgrading the database: let it.
          db.onversionchange = () => {
            db.close();
            if (conn === made) conn = null;
          };
          db.onclose = db.onversionchange;
          resolve(db);
        };
        req.onerror = () => reject(req.error);
        req.onblocked = () => reject(new Error('database blocked'));
      });
      made.catch(() => {
        if (conn === made) conn = null;
      });
      conn = made;
    }
    return conn;
  }

  const done = (tx) =>
    new Promise((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onabort = () => reject(tx.error || new Error('aborted'));
      tx.onerror = (e) => e.preventDefault?.();
    });

  /** The records of `names` that exist, as a Map; fails when the device cannot be read. */
  async function read(names) {
    const found = new Map();
    const ask = [];
    for (const name of names) {
      if (mem.has(name)) {
        if (mem.get(name)) found.set(name, mem.get(name));
      } else if (!wiped) {
        ask.push(name);
      }
    }
    if (ask.length === 0) return found;
    const db = await connect();
    const tx = db.transaction(STORE, 'readonly');
    const os = tx.objectStore(STORE);
    // Taken once the whole transaction is done: no handler runs per record.
    const reqs = ask.map((name) => [name, os.get(name)]);
    await done(tx);
    for (const [name, req] of reqs) {
      const v = req.result;
      if (v !== undefined) found.set(name, v instanceof Uint8Array ? v : new Uint8Array(v));
    }
    return found;
  }

  /**
   * Puts `puts` (name to bytes) and deletes `dels` in one transaction, after
   * removing every other record when `clear` is set. `still()` is asked
   * right before the transaction begins: when it says no, nothing is
   * written and the answer is null. Otherwise true once the transaction has
   * committed, false when the device refused or failed any part of it.
   */
  async function write(puts, dels, still, clear = false) {
    // This write and every refused one before it, the later winning.
    const all = clear ? new Map() : new Map(mem);
    for (const name of dels) all.set(name, null);
    for (const [name, bytes] of puts) all.set(name, bytes);
    const wipe = clear || wiped;
    const refused = () => {
      if (clear) mem.clear();
      for (const [name, bytes] of all) mem.set(name, bytes);
      wiped = wipe;
      return false;
    };
    let db;
    try {
      db = await connect();
    } catch {
      return still() ? refused() : null;
    }
    if (!still()) return null;
    let tx;
    try {
      tx = db.transaction(STORE, 'readwrite', { durability: 'strict' });
      const os = tx.objectStore(STORE);
      if (wipe) os.clear();
      for (const [name, bytes] of all) {
        if (bytes) os.put(bytes, name);
        else os.delete(name);
      }
    } catch {
      // Half a save must not commit by itself.
      try {
        tx?.abort();
      } catch {
        // already ended
      }
      return refused();
    }
    try {
      await done(tx);
    } catch {
      return refused();
    }
    mem.clear();
    wiped = false;
    return true;
  }

  /**
   * Deletes the whole database. The connection is closed first, so nothing
   * of ours holds the deletion up; a transaction already under way still
   * completes, and the deletion comes after it. Never fails.
   */
  function erase() {
    mem.clear();
    wiped = false;
    const was = conn;
    conn = null;
    was?.then((db) => db.close()).catch(() => {});
    try {
      const req = factory().deleteDatabase(DB_NAME);
      return new Promise((resolve) => {
        req.onsuccess = () => resolve(true);
        req.onerror = () => resolve(false);
      });
    } catch {
      return Promise.resolve(false);
    }
  }

  /** Whether refused writes wait in memory: the device is behind. */
  const behind = () => wiped || mem.size > 0;

  return { read, write, erase, behind };
}

export const records = createRecords(() => {
  const idb = globalThis.indexedDB;
  if (!idb) throw new Error('no indexedDB');
  return idb;
});
