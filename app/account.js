// The account state of an unlocked account, and entering an account.
import { S } from './state.js';
import { screen } from './screen.js';
import { env } from './env.js';
import { store } from './store.js';
import { STATE_KEY, persist, resetSaves } from './persist.js';
import { records } from './records.js';
import { forget, install, readAccount } from './ledger.js';
import { LUMRIK_DEFAULTS } from './defaults.js';
import { go } from './router.js';
import { pruneSeen } from './incoming.js';
import { resend } from './send.js';
import { sweep } from './sweep.js';
import { startNet } from './net.js';
import { noteActivity } from './idle.js';
import { checkedId } from './safety.js';
import { firstUnread, reopened } from './chats.js';
import { markRead } from './changed.js';
import { markRestored } from './restored.js';
import { identityFromSeed, isRecord, open, td, unb64 } from '../core/index.js';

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


// The first format: the whole state in one sealed value of the local store.
// Laid over a fresh state field by field; anything that does not open under
// this account's key (another account's state, damage) gives a fresh state.
async function firstFormat(identity) {
  const text = store.get(STATE_KEY);
  if (!text) return null;
  try {
    const stored = JSON.parse(td(await open(identity.storageKey, unb64(text))));
    // Spread defines own fields, so a stored "__proto__" stays a plain field.
    if (isRecord(stored)) return { ...freshData(), ...stored };
  } catch {
    // set aside silently
  }
  return null;
}

// The stored account: records on the device, else the first format (moved
// by the first save, which also removes its value), else a fresh state.
// Records that do not open under this key are another account's or damaged:
// the first save replaces them. A device that cannot be read is not cleared:
// its next save writes a new account record, as a save over an unreadable
// first-format value did.
async function storedData(identity) {
  let held;
  try {
    held = await readAccount(records.read, identity.storageKey, freshData());
  } catch {
    return { data: (await firstFormat(identity)) || freshData(), from: 'unreadable' };
  }
  // Records still only in memory do not replace the first format yet.
  if (held) return { data: held.data, ledger: held.ledger, from: records.behind() && store.get(STATE_KEY) ? 'first' : 'records' };
  const first = await firstFormat(identity);
  return { data: first || freshData(), from: store.get(STATE_KEY) ? 'first' : 'none' };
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
 * Opens the account of a 16-byte seed and shows the main screen; `restored`
 * when it was just restored from its words on this device. Everything
 * that can fail happens before the application state is touched, and an
 * enter overtaken by another enter, a lock or an erase while it derived
 * gives way to it.
 */
export async function enter(seed, { restored = false } = {}) {
  const gen = S.gen;
  const identity = await identityFromSeed(seed);
  const { data, ledger, from } = await storedData(identity);
  const checked = await checkedId(identity.id);
  if (S.gen !== gen) return;
  // Saves still sealing for an account entered before find it gone.
  S.gen += 1;
  const now = env.now();
  repair(data, now);
  if (restored) markRestored(data, now);
  S.seed = seed;
  S.identity = identity;
  S.checkedId = checked;
  S.data = data;
  if (ledger) install(ledger);
  else forget(from !== 'unreadable');
  // Left behind by a move whose records were committed.
  if (from === 'records' && store.get(STATE_KEY) !== null) store.del(STATE_KEY);
  pruneSeen(now);
  resetSaves(from);
  resend.clear();
  S.open = reopened(data);
  S.newFrom = firstUnread(S.open && data.contacts[S.open]);
  markRead();
  // The scratch record may hold the typed password and the new seed.
  S.tmp = {};
  noteActivity(now);
  screen.storage();
  sweep();
  go('main');
  startNet();
  // A state taken from the first format is moved at once, and writes the
  // device refused before the lock are tried again at once.
  if (from === 'first' || records.behind() || restored) persist();
}
