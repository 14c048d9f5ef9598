// The record store of a test device under Node: an in-memory IndexedDB per
// device that refuses as the device says. A full disk ends the transaction
// after the puts it still took, so none of them may land.
import { IDBDatabase, IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import { records } from '../../../app/records.js';
import { ACCOUNT_REC, forget, openRecord } from '../../../app/ledger.js';

let current = null;

const put = IDBObjectStore.prototype.put;
IDBObjectStore.prototype.put = function (value, key) {
  const device = current;
  if (device && (device.refuse || device.refuseAfter === 0)) {
    this.transaction.abort();
    return put.call(this, value, key);
  }
  if (device && device.refuseAfter > 0) device.refuseAfter -= 1;
  device?.puts.push([key, value.length]);
  return put.call(this, value, key);
};

const transaction = IDBDatabase.prototype.transaction;
IDBDatabase.prototype.transaction = function (names, mode, opts) {
  const tx = transaction.call(this, names, mode, opts);
  const device = current;
  if (device && mode === 'readwrite') {
    device.saves += 1;
    tx.addEventListener('complete', () => {
      device.commits += 1;
    });
  }
  return tx;
};

/**
 * Gives `device` (which has `refuse`) an empty record store of its own and
 * makes it the one the app writes to: `puts` lists [name, bytes] of every
 * record put, `saves` counts write transactions begun and `commits` those
 * that completed; `refuseAfter` (when 0 or more) lets that many puts through
 * and refuses the rest.
 */
export function attachRecords(device) {
  current = device;
  Object.assign(device, { idb: new IDBFactory(), puts: [], saves: 0, commits: 0, refuseAfter: -1 });
  globalThis.indexedDB = device.idb;
  records.erase();
  forget();
  return device;
}

/** Every record on `device`: name to sealed bytes. */
export async function recordsOf(device) {
  const db = await new Promise((resolve, reject) => {
    const req = device.idb.open('lumrik');
    req.onupgradeneeded = () => req.result.createObjectStore('records');
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
  const all = new Map();
  await new Promise((resolve, reject) => {
    const tx = db.transaction('records', 'readonly');
    const cur = tx.objectStore('records').openCursor();
    cur.onsuccess = () => {
      if (!cur.result) return;
      all.set(cur.result.key, new Uint8Array(cur.result.value));
      cur.result.continue();
    };
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
  return all;
}

/**
 * The account state `device` holds under storage key `key`, every chunk
 * read: `{ data, names }`, or null when it holds no account record.
 */
export async function storedState(device, key) {
  const all = await recordsOf(device);
  if (!all.has(ACCOUNT_REC)) return null;
  const acct = await openRecord(key, ACCOUNT_REC, all.get(ACCOUNT_REC));
  const contacts = {};
  for (const name of acct.lists) {
    for (const { contact, chunks } of await openRecord(key, name, all.get(name))) {
      const msgs = [];
      for (const e of chunks) msgs.push(...(await openRecord(key, e.id, all.get(e.id))));
      contacts[contact.id] = { ...contact, msgs, chunks };
    }
  }
  return { data: { ...acct.data, contacts }, names: [...all.keys()] };
}
