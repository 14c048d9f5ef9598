// A stand-in for the page's persistent storage under Node, where the local
// store finds none of its own, plus a clean application state per test.
import { S } from '../../../app/state.js';
import { store } from '../../../app/store.js';
import { attachRecords } from './record-device.js';

// The store also keeps what it was told in memory; a new device starts without it.
const KEYS = ['lumrik.vault', 'lumrik.state', 'lumrik.fails', 'lumrik.failAt', 'lumrik.lang'];

export class Device {
  constructor() {
    this.data = new Map();
    this.refuse = false;
    this.writes = [];
  }
  getItem(k) {
    return this.data.has(k) ? this.data.get(k) : null;
  }
  setItem(k, v) {
    if (this.refuse) throw new DOMException('full', 'QuotaExceededError');
    this.writes.push([k, v]);
    this.data.set(k, String(v));
  }
  removeItem(k) {
    if (this.refuse) throw new DOMException('full', 'QuotaExceededError');
    this.data.delete(k);
  }
  written(k) {
    return this.writes.filter(([key]) => key === k).map(([, v]) => v);
  }
}

const START = structuredClone({ ...S, tmp: {}, net: { state: 'connecting', hops: 0 } });

/** A fresh device as the page's storage, and the application state as at start-up. */
export function freshDevice(held = {}) {
  const device = new Device();
  globalThis.localStorage = device;
  attachRecords(device);
  for (const k of KEYS) store.del(k);
  for (const [k, v] of Object.entries(held)) device.data.set(k, v);
  Object.assign(S, structuredClone(START));
  return device;
}
