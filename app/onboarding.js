// Creating or restoring an account, step by step. The scratch record `S.tmp`
// carries the flow's data from screen to screen, and only these steps write it.
import { S } from './state.js';
import { store } from './store.js';
import { saveVault } from './vault.js';
import { STATE_KEY } from './persist.js';
import { records } from './records.js';
import { enter } from './account.js';
import { go } from './router.js';
import { newSeed, seedToPhrase } from '../core/index.js';

// Each start clears the notice; going back from either path shows the
// feature list again, and a new start makes a new seed.
export function startCreate() {
  S.notice = null;
  S.tmp = { mode: 'create', seed: newSeed() };
  go('pass');
}

export function startRestore() {
  S.notice = null;
  S.tmp = { mode: 'restore', seed: null };
  go('restore');
}

/** The restore screen's phrase decoded to `seed`: on to the password. */
export function restored(seed) {
  S.tmp = { mode: 'restore', seed };
  go('pass');
}

/**
 * The password screen's choice, a password or none: a new account shows its
 * phrase first, a restored one is entered at once.
 */
export async function choosePass(pass) {
  S.tmp.pass = pass || null;
  if (S.tmp.mode === 'create') {
    S.tmp.phrase = await seedToPhrase(S.tmp.seed);
    go('phrase');
  } else {
    await finishOnboarding();
  }
}

/** Back from the password screen: creating starts over, restoring asks for the phrase again. */
export function backFromPass() {
  if (S.tmp.mode === 'create') toWelcome();
  else startRestore();
}

/** Back to the welcome screen; whatever the flow held is forgotten. */
export function toWelcome() {
  S.tmp = {};
  go('welcome');
}

/**
 * Stores the scratch seed (sealed under the scratch password, or plain) and
 * enters the account. A device that refuses the record still gets the
 * account; the storage banner then stays up.
 */
export async function finishOnboarding() {
  const { seed, pass, mode } = S.tmp;
  S.vaultOk = await saveVault(seed, pass);
  // Whatever account state the device held belongs to no account we keep.
  store.del(STATE_KEY);
  await records.erase();
  await enter(seed, { restored: mode === 'restore' });
}
