// Saving the account state: sealed under the account's storage key, one save
// at a time, and a burst of changes costs at most the running save and one more.
import { S } from './state.js';
import { store } from './store.js';
import { b64, jsonText, seal, te } from '../core/index.js';
import { screen } from './screen.js';

// Base64 of the sealed JSON of the account state.
export const STATE_KEY = 'lumrik.state';

// A refused save is tried again this long after the last try.
export const SAVE_RETRY_MS = 10000;

// Waiting for it waits for every save asked for so far; it never rejects.
export let saving = Promise.resolve();
// A save waits in the chain and has not begun reading the state yet.
export let saveQueued = false;
export let saveRetryAt = 0;

async function saveNow() {
  saveQueued = false;
  const { identity, gen } = S;
  if (!S.data || !identity) return;
  try {
    const text = b64(await seal(identity.storageKey, te(jsonText(S.data))));
    // Locked, erased or entered anew while sealing: this state must not be
    // written over whatever is stored now.
    if (S.gen !== gen) return;
    S.saveOk = store.set(STATE_KEY, text);
  } catch {
    if (S.gen !== gen) return;
    S.saveOk = false;
  }
  screen.storage();
}

/**
 * Asks for the account state to be saved and returns at once. A waiting
 * save reads the state only when it begins, so it carries this change too.
 */
export function persist() {
  if (saveQueued || !S.data) return;
  saveQueued = true;
  saving = saving.then(saveNow).catch(() => {});
}

/** The sweep's step: a refused save is tried again, at most every 10 s. */
export function retrySave(now) {
  if (S.saveOk || now <= saveRetryAt) return;
  saveRetryAt = now + SAVE_RETRY_MS;
  persist();
}

/** A newly entered account starts with saving in good standing. */
export function resetSaves() {
  S.saveOk = true;
  saveRetryAt = 0;
}
