// X25519 key agreement. Private keys live only as non-extractable WebCrypto
// handles that can do nothing but agree; raw bytes are dropped once imported.

import { concat, unhex } from './bytes.js';
import { rand } from './primitives.js';

const subtle = () => globalThis.crypto.subtle;
const ALG = { name: 'X25519' };
/** X25519 public and private keys and shared secrets are 32 bytes. */
export const X25519_LEN = 32;

/** DER prefix that turns 32 raw private key bytes into PKCS#8 for X25519. */
export const PKCS8_X25519 = unhex('302e020100300506032b656e04220420');

// u = 9: agreeing with the base point gives a private key's own public key,
// so no private key ever has to be exportable.
const BASE_POINT = concat(Uint8Array.of(9), new Uint8Array(X25519_LEN - 1));

/** Private key handle from 32 raw bytes (clamped inside X25519, never here). */
export async function xPriv(raw32) {
  if (raw32.length !== X25519_LEN) throw new Error('private key must be 32 bytes');
  const der = concat(PKCS8_X25519, raw32);
  // WebKitGTK refuses a key whose first byte is zero (its libgcrypt path
  // drops the byte and then finds 31). X25519 clears the three low bits of
  // that byte before use, so setting one of them is the very same key, and
  // every engine takes it.
  der[PKCS8_X25519.length] |= 1;
  try {
    return await subtle().importKey('pkcs8', der, ALG, false, ['deriveBits']);
  } finally {
    der.fill(0);
  }
}

/** The 32-byte public key X25519(raw32, 9). */
export async function xPubFromPriv(raw32) {
  return pubOf(await xPriv(raw32));
}

let basePointKey;

/** The public key that belongs to a private key handle. */
export async function pubOf(priv) {
  basePointKey ??= subtle().importKey('raw', BASE_POINT, ALG, true, []);
  return agree(priv, await basePointKey);
}

async function agree(priv, pub) {
  return new Uint8Array(await subtle().deriveBits({ name: 'X25519', public: pub }, priv, X25519_LEN * 8));
}

/**
 * X25519(priv, pubRaw). The all-zero result comes from small-order keys and
 * is known to anyone, so it is refused whatever the platform itself does.
 */
export async function dh(priv, pubRaw) {
  if (pubRaw.length !== X25519_LEN) throw new Error('bad public key');
  let secret;
  try {
    secret = await agree(priv, await subtle().importKey('raw', pubRaw, ALG, true, []));
  } catch (cause) {
    if (!(priv instanceof CryptoKey)) throw cause;
    throw new Error('bad public key', { cause });
  }
  if (secret.every((b) => b === 0)) throw new Error('bad public key');
  return secret;
}

/**
 * A fresh key pair for one envelope or one onion layer. Drawn through rand,
 * like every random choice of the core, so that one seeded source reproduces
 * the shared test vectors byte for byte.
 */
export async function ephemeral() {
  const raw = rand(X25519_LEN);
  try {
    const priv = await xPriv(raw);
    return { priv, pub: await pubOf(priv) };
  } finally {
    raw.fill(0);
  }
}
