// The vault record under `lumrik.vault`: the account seed, plain or sealed
// under the app-lock password.
import { S } from './state.js';
import { store } from './store.js';
import { SEED_LEN, b64, open, pbkdf2, rand, seal, unb64 } from '../core/index.js';

export const VAULT_KEY = 'lumrik.vault';

// Record layout: { v, salt, iter, seed } when sealed, { v, seed } when plain.
const VAULT_VERSION = 1;
const SALT_LEN = 16;
export const PBKDF2_ITERATIONS = 600000;
// A record is opened with its own count, within these bounds: fewer than we
// write is a weakened record; the ceiling leaves a later build room to raise
// the count while a check still ends within seconds on a slow machine. A
// record asking for more would freeze every try (each one counted) and is
// damaged or planted, so it reads as no record at all.
export const PBKDF2_MIN_ITERATIONS = PBKDF2_ITERATIONS;
export const PBKDF2_MAX_ITERATIONS = 2000000;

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
