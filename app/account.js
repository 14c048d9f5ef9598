// The account state of an unlocked account, and entering an account.
import { S } from './state.js';
import { screen } from './screen.js';
import { env } from './env.js';
import { store } from './store.js';
import { STATE_KEY, resetSaves } from './persist.js';
import { LUMRIK_DEFAULTS } from './defaults.js';
import { go } from './router.js';
import { pruneSeen } from './incoming.js';
import { resend } from './send.js';
import { sweep } from './sweep.js';
import { startNet } from './net.js';
import { noteActivity } from './idle.js';
import { identityFromSeed, open, td, unb64 } from '../core/index.js';

const STATE_VERSION = 1;

/** A new account's state; the field order is the stored order. */
export function freshData() {
  return {
    v: STATE_VERSION,
    contacts: {},
    // Kept empty for older app versions that still read it; entering moves
    // whatever they left here into `seenAt`.
    seen: [],
    seenAt: {},
    wiped: {},
    bootstrap: null,
    demo: LUMRIK_DEFAULTS.demo === true,
    notify: { on: true, mode: 'sound' },
  };
}

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The stored state laid over a fresh one, field by field. Anything that does
// not open under this account's key (another account's state, damage) gives a
// fresh state and leaves the stored value for the next save to replace.
async function storedData(identity) {
  const text = store.get(STATE_KEY);
  if (text) {
    try {
      const stored = JSON.parse(td(await open(identity.storageKey, unb64(text))));
      // Spread defines own fields, so a stored "__proto__" stays a plain field.
      if (isRecord(stored)) return { ...freshData(), ...stored };
    } catch {
      // set aside silently
    }
  }
  return freshData();
}

// Older states lack `seenAt` or `wiped`, or hold the untimed `seen` list.
// Untimed entries count as handled now, which keeps each as long as its
// message could still be accepted.
function repair(data, now) {
  if (!isRecord(data.seenAt)) data.seenAt = {};
  if (!isRecord(data.wiped)) data.wiped = {};
  if (Array.isArray(data.seen)) {
    for (const key of data.seen) {
      if (typeof key === 'string' && !Object.hasOwn(data.seenAt, key)) data.seenAt[key] = now;
    }
  }
  data.seen = [];
}

/**
 * Opens the account of a 16-byte seed and shows the main screen. Everything
 * that can fail happens before the application state is touched, and an
 * enter overtaken by another enter, a lock or an erase while it derived
 * gives way to it.
 */
export async function enter(seed) {
  const gen = S.gen;
  const identity = await identityFromSeed(seed);
  const data = await storedData(identity);
  if (S.gen !== gen) return;
  // Saves still sealing for an account entered before find it gone.
  S.gen += 1;
  const now = env.now();
  repair(data, now);
  S.seed = seed;
  S.identity = identity;
  S.data = data;
  pruneSeen(now);
  resetSaves();
  resend.clear();
  S.open = null;
  // The scratch record may hold the typed password and the new seed.
  S.tmp = {};
  noteActivity(now);
  screen.storage();
  sweep();
  go('main');
  startNet();
}
