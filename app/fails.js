// The count of wrong app-lock passwords in a row, and the wait before the
// next try, kept on the device so that closing the app resets neither.
import { S } from './state.js';
import { store } from './store.js';

export const FAILS_KEY = 'lumrik.fails';
// When the last counted try began or was found wrong, ms since the epoch.
export const FAIL_AT_KEY = 'lumrik.failAt';

// The fifth wrong password in a row erases the device.
export const MAX_FAILS = 5;

/** The wait after the first wrong password; each further one doubles it: 1, 2, 4, 8 s. */
export const FAIL_WAIT_MS = 1000;

const storedNumber = (key) => {
  const text = store.get(key);
  return text !== null && /^\d+$/.test(text) ? Number(text) : 0;
};

/** Wrong passwords since the last right one: the larger of the device's and this run's count. */
export function fails() {
  return Math.max(storedNumber(FAILS_KEY), S.fails);
}

/** Sets the count, as of `now` (ms); 0 forgets it and its time. */
export function setFails(n, now) {
  S.fails = n;
  S.failAt = n > 0 ? now : 0;
  if (n > 0) {
    store.set(FAILS_KEY, String(n));
    store.set(FAIL_AT_KEY, String(now));
  } else {
    store.del(FAILS_KEY);
    store.del(FAIL_AT_KEY);
  }
}

/** The wait before the try after `n` wrong passwords in a row, in ms. */
export function failWait(n) {
  return n > 0 ? FAIL_WAIT_MS * 2 ** (Math.min(n, MAX_FAILS - 1) - 1) : 0;
}

/**
 * How long the next try still waits at `now`, in ms. A clock set back never
 * makes it longer than the whole wait; a count without a time (written by an
 * app that kept none) waits for nothing.
 */
export function waitLeft(now) {
  const wait = failWait(fails());
  const at = Math.max(storedNumber(FAIL_AT_KEY), S.failAt);
  if (wait === 0 || at === 0) return 0;
  return Math.min(wait, Math.max(0, at + wait - now));
}
