// The start-up sequence: runs once per page load and chooses the first screen.
import { S } from './state.js';
import { openVault, vault } from './vault.js';
import { enter } from './account.js';
import { go } from './router.js';
import { unlockAudio } from './notify.js';
import { changed, markRead } from './changed.js';
import { SWEEP_MS, sweep } from './sweep.js';
import { pickLang } from './lang.js';
import { noteActivity } from './idle.js';

// Held by the one window that works on the stored data; spans every window
// and tab of this origin.
export const LOCK_NAME = 'lumrik-app';

// Installed before any check so that they work on every screen, the stop
// screens included.
function listen() {
  document.addEventListener('pointerdown', () => unlockAudio());
  document.addEventListener('keydown', () => unlockAudio());
  // What counts as using the app, for locking an account left alone.
  for (const type of ['pointerdown', 'pointermove', 'keydown', 'wheel']) {
    document.addEventListener(type, () => noteActivity(), { capture: true, passive: true });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && S.data && markRead()) changed();
  });
}

// WebKitGTK refuses about one generated X25519 key in 256 (it drops a
// leading zero byte of the key), so a refusal is asked again before the
// device is called unsupported.
const X25519_TRIES = 3;

// The key pair is thrown away; only whether it can be made matters.
async function hasX25519() {
  for (let i = 0; i < X25519_TRIES; i++) {
    try {
      await crypto.subtle.generateKey({ name: 'X25519' }, false, ['deriveBits']);
      return true;
    } catch {
      // asked again, up to X25519_TRIES times
    }
  }
  return false;
}

// Resolves false only when another window holds the lock. A lock service
// that is missing or fails lets the app run without the protection.
async function takeLock() {
  const locks = navigator.locks;
  if (!locks) return true;
  try {
    return await new Promise((resolve, reject) => {
      locks
        .request(LOCK_NAME, { mode: 'exclusive', ifAvailable: true }, (lock) => {
          resolve(Boolean(lock));
          // A wait that never ends keeps a granted lock until the page goes.
          if (lock) return new Promise(() => {});
          return undefined;
        })
        .catch(reject);
    });
  } catch {
    return true;
  }
}

// None, or one that cannot be read, means a first start; a sealed record asks
// for its password; a plain one goes straight in. A plain record that fails to
// open or enter is left in the store for the next create or restore to replace.
async function route(rec) {
  if (!rec) return go('welcome');
  if (rec.salt) return go('unlock');
  try {
    await enter(await openVault());
  } catch {
    go('welcome');
  }
}

export async function boot() {
  S.lang = pickLang(navigator.language);
  listen();
  if (!(await hasX25519())) {
    go('unsupported');
    return;
  }
  if (!(await takeLock())) {
    go('busy');
    return;
  }
  setInterval(sweep, SWEEP_MS);
  await route(vault());
}
