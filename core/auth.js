// Mailbox authentication: an HMAC under a key that only the account's owner
// and one node can derive, over the method, account ID and time.

import { te } from './bytes.js';
import { hkdf, SYM_KEY_LEN } from './primitives.js';
import { dh } from './x25519.js';
import { SALT } from './identity.js';

/** The auth key between own private key and the other side's public key. */
export async function authKey(priv, pub) {
  return hkdf(await dh(priv, pub), SALT, 'lumrik-auth', SYM_KEY_LEN);
}

/**
 * "method|id|ts". The method is inside so a retrieve tag cannot delete, and
 * ts so a tag is good only within the node's time window. String(ts) is the
 * shortest text that reads back as the same number.
 */
export const authMessage = (method, id, ts) => te(`${method}|${id}|${String(ts)}`);
