// Shared set-up of the messaging tests: an unlocked account in the
// application state, a clock the test moves, a device store that can refuse
// writes, and the window's visibility and focus as the test says.
import { S } from '../../../app/state.js';
import { env } from '../../../app/env.js';
import { freshData } from '../../../app/account.js';
import { pruneSeen } from '../../../app/incoming.js';
import { inFlight, resend } from '../../../app/send.js';
import { saving } from '../../../app/persist.js';
import { identityFromSeed } from '../../../core/index.js';
import { attachRecords } from './record-device.js';

export const T0 = 1_800_000_000_000;
export const SEC = 1000;
export const MIN = 60 * SEC;
export const DAY = 24 * 3600 * SEC;

const real = { ...env };

/** The device medium behind the app's store; `refuse` makes every write fail. */
export const device = {
  data: new Map(),
  refuse: false,
  writes: 0,
  attempts: 0,
  getItem(k) { return this.data.has(k) ? this.data.get(k) : null; },
  setItem(k, v) {
    this.attempts += 1;
    if (this.refuse) throw new Error('QuotaExceededError');
    this.writes += 1;
    this.data.set(k, String(v));
  },
  removeItem(k) { this.data.delete(k); },
};
Object.defineProperty(globalThis, 'localStorage', { value: device, configurable: true });

/** The window as the logic sees it; `time` is the clock, moved by the test. */
export const win = { time: T0, hidden: false, focused: false };

/** A well-formed account ID, distinct for every `n` in its first 16 characters too. */
export const idOf = (n) => n.toString(16).padStart(16, '0').padEnd(64, 'b');

const SEED = new Uint8Array(16).fill(7);
let identity;

/** An unlocked account with a fresh state, at the time T0, with no network. */
export async function openAccount({ seed = SEED } = {}) {
  identity = seed === SEED && identity ? identity : await identityFromSeed(seed);
  Object.assign(win, { time: T0, hidden: false, focused: false });
  env.now = () => win.time;
  env.hidden = () => win.hidden;
  env.focused = () => win.focused;
  device.data.clear();
  device.refuse = false;
  device.writes = 0;
  device.attempts = 0;
  attachRecords(device);
  Object.assign(S, {
    seed: seed.slice(), identity, data: freshData(), open: null, client: null, sim: null, bot: null,
    net: { state: 'connecting', hops: 0 }, screen: 'main', saveOk: true,
  });
  pruneSeen(win.time);
  resend.clear();
  inFlight.clear();
  return S.data;
}

/** Drops the account as locking does, and gives the environment back. */
export async function closeAccount() {
  await saving;
  Object.assign(S, { seed: null, identity: null, data: null, client: null, open: null });
  Object.assign(env, real);
}

/** A contact record as the app creates one. */
export function addContact(id, fields = {}) {
  const c = {
    id, name: '', timer: 0, timerAt: 0, since: win.time, request: false, unread: 0, last: win.time, msgs: [],
    ...fields,
  };
  S.data.contacts[id] = c;
  return c;
}

/** Lets every pending promise callback run. */
export const settle = () => new Promise((r) => setImmediate(r));

/**
 * A relay client whose sends wait until the test answers them: `calls` holds
 * every send with its `to`, `payload`, and `ok()` / `fail()` to end it;
 * `close()` fails them all.
 */
export function fakeClient() {
  const client = {
    calls: [],
    nodes: [],
    send(to, payload) {
      return new Promise((resolve, reject) => {
        client.calls.push({
          to, payload,
          ok: () => resolve({ ok: true }),
          fail: () => reject(new Error('node 502')),
        });
      });
    },
    // As the real client's: every send under way ends at once.
    close() {
      for (const call of client.calls) call.fail();
    },
  };
  return client;
}
