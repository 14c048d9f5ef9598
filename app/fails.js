// The count of wrong app-lock passwords in a row, kept on the device so that
// closing the app does not reset it.
import { S } from './state.js';
import { store } from './store.js';

export const FAILS_KEY = 'lumrik.fails';

// The fifth wrong password in a row erases the device.
export const MAX_FAILS = 5;

/** Wrong passwords since the last right one: the larger of the device's and this run's count. */
export function fails() {
  const text = store.get(FAILS_KEY);
  const stored = text !== null && /^\d+$/.test(text) ? Number(text) : 0;
  return Math.max(stored, S.fails);
}

/** Sets the count; 0 forgets it. */
export function setFails(n) {
  S.fails = n;
  if (n > 0) store.set(FAILS_KEY, String(n));
  else store.del(FAILS_KEY);
}
