// The end of creating or restoring an account: store the vault, enter.
import { S } from './state.js';
import { store } from './store.js';
import { saveVault } from './vault.js';
import { STATE_KEY } from './persist.js';
import { enter } from './account.js';
import { busy } from '../ui/toolkit.js';

/**
 * Stores the scratch seed (sealed under the scratch password, or plain) and
 * enters the account, with `button` disabled meanwhile. A device that refuses
 * the record still gets the account; the storage banner then stays up.
 */
export function finishOnboarding(button) {
  return busy(button, async () => {
    const { seed, pass } = S.tmp;
    S.vaultOk = await saveVault(seed, pass);
    // Whatever account state the device held belongs to no account we keep.
    store.del(STATE_KEY);
    await enter(seed);
  });
}
