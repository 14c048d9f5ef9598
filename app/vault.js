// The vault record under `lumrik.vault`: the account seed, plain or sealed
// under the app-lock password; the count of wrong passwords that erases the
// device at five; and the two ways out of an unlocked account.
import { S } from './state.js';
import { store } from './store.js';
import { STATE_KEY } from './persist.js';
import { go } from './router.js';
import { stopNet } from './net.js';
import { b64, open, pbkdf2, rand, seal, unb64 } from '../core/index.js';
import { screen } from './screen.js';

export const VAULT_KEY = 'lumrik.vault';
export const FAILS_KEY = 'lumrik.fails';

// Record layout: { v, salt, iter, seed } when sealed, { v, seed } when plain.
const VAULT_VERSION = 1;
const SALT_LEN = 16;
const SEED_LEN = 16;
export const PBKDF2_ITERATIONS = 600000;
// A record is opened with its own count, within these bounds: fewer than we
// write is a weakened record; the ceiling leaves a later build room to raise
// the count while a check still ends within seconds on a slow machine. A
// record asking for more would freeze every try (each one counted) and is
// damaged or planted, so it reads as no record at all.
export const PBKDF2_MIN_ITERATIONS = PBKDF2_ITERATIONS;
export const PBKDF2_MAX_ITERATIONS = 2000000;

// The fifth wrong password in a row erases the device.
export const MAX_FAILS = 5;

const MIN_PASS = 8;

const saneIter = (n) => Number.isSafeInteger(n) && n >= PBKDF2_MIN_ITERATIONS && n <= PBKDF2_MAX_ITERATIONS;

// The parsed record, or null when there is none or it cannot be read as a
// record. Text that parses to something other than an object (a number, a
// list, null) is as unreadable as broken JSON: callers ask `vault().salt`.
// So is a sealed record whose iteration count is out of bounds.
export function vault() {
  const text = store.get(VAULT_KEY);
  if (text === null) return null;
  let rec;
  try {
    rec = JSON.parse(text);
  } catch {
    return null;
  }
  if (rec === null || typeof rec !== 'object' || Array.isArray(rec)) return null;
  return rec.salt && !saneIter(rec.iter) ? null : rec;
}

/**
 * Stores the seed, sealed under `pass` when one is given (a new salt every
 * time), else plain. False when the device refused the record, sealing
 * failed, or the account was entered, locked or erased during the slow
 * derivation (an erase must not be undone by a record written after it):
 * in each case the device still holds what it held before.
 */
export async function saveVault(seed, pass) {
  const gen = S.gen;
  let rec;
  try {
    if (pass) {
      const salt = rand(SALT_LEN);
      const key = await pbkdf2(pass, salt, PBKDF2_ITERATIONS);
      rec = { v: VAULT_VERSION, salt: b64(salt), iter: PBKDF2_ITERATIONS, seed: b64(await seal(key, seed)) };
    } else {
      rec = { v: VAULT_VERSION, seed: b64(seed) };
    }
  } catch {
    return false;
  }
  if (S.gen !== gen) return false;
  return store.propose(VAULT_KEY, JSON.stringify(rec));
}

function seedOf(bytes) {
  if (bytes.length !== SEED_LEN) throw new Error('bad vault');
  return bytes;
}

/**
 * The seed. A plain record ignores `pass`; a sealed one is opened with the
 * iteration count it was written with. Fails for a missing or damaged record
 * and for a wrong password.
 */
export async function openVault(pass) {
  const rec = vault();
  if (!rec || typeof rec.seed !== 'string') throw new Error('no vault');
  if (!rec.salt) return seedOf(unb64(rec.seed));
  if (typeof pass !== 'string') throw new Error('bad vault');
  const key = await pbkdf2(pass, unb64(rec.salt), rec.iter);
  return seedOf(await open(key, unb64(rec.seed)));
}

/** Wrong passwords since the last right one: the larger of the device's and this run's count. */
export function fails() {
  const text = store.get(FAILS_KEY);
  const stored = text !== null && /^\d+$/.test(text) ? Number(text) : 0;
  return Math.max(stored, S.fails);
}

function setFails(n) {
  S.fails = n;
  if (n > 0) store.set(FAILS_KEY, String(n));
  else store.del(FAILS_KEY);
}

let checking = false;

/**
 * The seed for the right password, null for a wrong one, undefined while
 * another check runs. The try is counted before the slow derivation begins,
 * so closing the app mid-check gives no free guess; the fifth wrong one
 * erases the device before this returns.
 */
export async function checkPassword(pass) {
  if (checking) return undefined;
  checking = true;
  try {
    const count = fails() + 1;
    setFails(count);
    try {
      const seed = await openVault(pass);
      setFails(0);
      return seed;
    } catch {
      if (count >= MAX_FAILS) wipeDevice('wiped');
      return null;
    }
  } finally {
    checking = false;
  }
}

// Letters and numbers of any script; everything else except white space is
// the third kind, combining marks and punctuation of every script included.
const LETTER = /\p{L}/u;
const NUMBER = /\p{N}/u;
const OTHER = /[^\p{L}\p{N}\p{Zs}\t-\r\u2028\u2029\uFEFF]/u;

export function strongEnough(pass) {
  return LETTER.test(pass) && NUMBER.test(pass) && OTHER.test(pass);
}

/**
 * The text key of the first rule a new password breaks, or null. Length
 * counts UTF-16 code units, as typed; normalising is the key derivation's
 * business.
 */
export function passwordProblem(first, second) {
  if (first.length < MIN_PASS) return 'pass.short';
  if (!strongEnough(first)) return 'pass.weak';
  if (first !== second) return 'pass.mismatch';
  return null;
}

// The account in memory goes; writes that began for it find the generation moved on.
function dropAccount() {
  S.gen += 1;
  S.seed = null;
  S.identity = null;
  S.data = null;
  S.open = null;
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
  setFails(0);
  dropAccount();
  S.tmp = {};
  S.notice = notice || null;
  S.vaultOk = true;
  screen.closeSheet();
  screen.storage();
  go('welcome');
}
