// The app lock at work: checking a password (where the fifth wrong one in a
// row erases the device), and the two ways out of an unlocked account, which
// change the screen.
import { S } from './state.js';
import { store } from './store.js';
import { screen } from './screen.js';
import { go } from './router.js';
import { stopNet } from './net.js';
import { STATE_KEY, dropSaves } from './persist.js';
import { records } from './records.js';
import { VAULT_KEY, openVault, saveVault } from './vault.js';
import { MAX_FAILS, fails, setFails, waitLeft } from './fails.js';
import { env } from './env.js';

let checking = false;

/**
 * The seed for the right password, null for a wrong one, undefined while
 * another check runs or when the account or device changed while the try
 * waited. After a wrong password the next try first waits out its growing
 * pause (the pause is kept on the device, so reopening the app does not end
 * it); the wait counts nothing. The try is counted before the slow
 * derivation begins, so closing the app mid-check gives no free guess; the
 * fifth wrong one erases the device before this returns.
 */
export async function checkPassword(pass) {
  if (checking) return undefined;
  checking = true;
  try {
    const gen = S.gen;
    const left = waitLeft(env.now());
    if (left > 0) await env.sleep(left);
    // Erased (the erase sheet stays open to a person who forgot) or entered meanwhile.
    if (S.gen !== gen) return undefined;
    const count = fails() + 1;
    setFails(count, env.now());
    try {
      const seed = await openVault(pass);
      setFails(0);
      return seed;
    } catch {
      if (count >= MAX_FAILS) wipeDevice('wiped');
      // The pause runs from the answer, not from the start of the slow check.
      else setFails(count, env.now());
      return null;
    }
  } finally {
    checking = false;
  }
}

// The account in memory goes; writes that began for it find the generation
// moved on. The seed's bytes are overwritten first: letting go of them alone
// leaves them in memory until the engine reuses it.
function dropAccount() {
  S.gen += 1;
  S.seed?.fill(0);
  dropSaves();
  S.seed = null;
  S.identity = null;
  S.data = null;
  S.open = null;
  screen.dropped();
}

/** Leaves the unlocked account for the unlock screen; nothing is written. */
export function lock() {
  stopNet();
  dropAccount();
  screen.closeSheet();
  screen.storage();
  go('unlock');
}

/**
 * Erases the account from the device; the language stays. `notice`, a text
 * key, is shown on the welcome screen; none is given when the person erased
 * the device themselves.
 */
export function wipeDevice(notice) {
  stopNet();
  store.del(VAULT_KEY);
  store.del(STATE_KEY);
  records.erase();
  setFails(0);
  dropAccount();
  S.tmp = {};
  S.notice = notice || null;
  S.vaultOk = true;
  screen.closeSheet();
  screen.storage();
  go('welcome');
}

/**
 * Writes the vault record anew for the open account, sealed under `pass`, or
 * plain when it is null. False when the device refused it: the lock then
 * stays as it was.
 */
export async function setLock(pass) {
  const data = S.data;
  if (!data) return false;
  const ok = await saveVault(S.seed, pass || undefined);
  if (!ok || S.data !== data) return false;
  S.vaultOk = true;
  screen.storage();
  return true;
}
