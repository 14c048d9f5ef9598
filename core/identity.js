// The account identity derived from its seed: X25519 key pair, account ID
// and the key that seals the account state on the device.

import { te, hex } from './bytes.js';
import { hkdf, SYM_KEY_LEN } from './primitives.js';
import { xPriv, pubOf, X25519_LEN } from './x25519.js';
import { checkSeed } from './phrase.js';

/** Fixed HKDF salt of the identity, storage key and mailbox auth derivations. */
export const SALT = te('tamzil-v1');

/**
 * { id, pub, priv, storageKey } of a 16-byte seed. The raw private key is
 * wiped once its handle exists. A seed of another length is refused rather
 * than silently giving some other account.
 */
export async function identityFromSeed(seed) {
  checkSeed(seed);
  const sk = await hkdf(seed, SALT, 'identity-x25519', X25519_LEN);
  try {
    const priv = await xPriv(sk);
    const pub = await pubOf(priv);
    const storageKey = await hkdf(seed, SALT, 'local-state', SYM_KEY_LEN);
    return { id: hex(pub), pub, priv, storageKey };
  } finally {
    sk.fill(0);
  }
}

const ACCOUNT_ID = /^[0-9a-f]{64}$/;

/** True for text of exactly 64 lower-case hex digits. */
export const isAccountId = (s) => typeof s === 'string' && ACCOUNT_ID.test(s);
