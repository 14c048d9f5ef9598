// The vault record under `lumrik.vault`: the account seed, plain or sealed
// under the app-lock password.
import { store } from './store.js';

export const VAULT_KEY = 'lumrik.vault';

// The parsed record, or null when there is none or it cannot be read as a
// record. Text that parses to something other than an object (a number, a
// list, null) is as unreadable as broken JSON: callers ask `vault().salt`.
export function vault() {
  const text = store.get(VAULT_KEY);
  if (text === null) return null;
  let rec;
  try {
    rec = JSON.parse(text);
  } catch {
    return null;
  }
  return rec !== null && typeof rec === 'object' && !Array.isArray(rec) ? rec : null;
}
