// Locking by itself: an account with an app lock can be locked once nobody
// has used the app for a chosen time. Off unless chosen; the choice is kept
// in the account state as `autoLock`, in seconds (older states have none).
import { S } from './state.js';
import { env } from './env.js';
import { persist } from './persist.js';
import { vault } from './vault.js';
import { lock } from './lock.js';

/** The idle times offered, in seconds: off, 1 min, 5 min, 15 min, 1 h. */
export const AUTO_LOCK_CHOICES = Object.freeze([0, 60, 300, 900, 3600]);

// When the person last used the app; entering an account counts.
let lastActive = 0;

/** A key press, a pointer moving or pressing, a scroll: the person is here. */
export function noteActivity(now = env.now()) {
  lastActive = now;
}

/** The chosen idle time in seconds; 0 when off or not one of the choices. */
export function autoLock(data = S.data) {
  const v = data?.autoLock;
  return AUTO_LOCK_CHOICES.includes(v) ? v : 0;
}

export function setAutoLock(seconds) {
  if (!S.data || !AUTO_LOCK_CHOICES.includes(seconds)) return;
  S.data.autoLock = seconds;
  noteActivity();
  persist();
}

/**
 * Locks the account when it has been left alone for the chosen time and an
 * app lock is set (without one there is nothing to unlock with). The sweep
 * asks every second; a computer that slept counts its sleep as idle. True
 * when it locked.
 */
export function lockIfIdle(now) {
  const after = autoLock();
  if (after === 0 || now - lastActive < after * 1000) return false;
  if (!vault()?.salt) return false;
  lock();
  return true;
}
