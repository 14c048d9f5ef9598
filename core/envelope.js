// The end-to-end envelope: one payload for one account, with the sender's
// identity key sealed inside so that relay nodes never learn who sent it.
//
//   0    1   version 0x01
//   1    32  E, ephemeral public key
//   33   60  seal(k1, S): the sender's public key
//   93   ..  seal(k2, padded payload), the payload padded to a multiple of PAD

import { te, td, hex, concat } from './bytes.js';
import { jsonText } from './json.js';
import { hkdf, seal, open, SEAL_OVERHEAD, SYM_KEY_LEN } from './primitives.js';
import { dh, ephemeral, X25519_LEN } from './x25519.js';

const VERSION = 0x01;
const E_AT = 1;
const SENDER_AT = E_AT + X25519_LEN;
const BODY_AT = SENDER_AT + X25519_LEN + SEAL_OVERHEAD;
const LEN_PREFIX = 4;

/** Payloads are padded to whole blocks so the size says little. */
export const PAD = 256;
/** The shortest envelope sealMessage makes: one sealed block. */
export const MIN_ENVELOPE = BODY_AT + SEAL_OVERHEAD + PAD;

// k1 hides S from all but the recipient; k2 also needs dh(s, R), so a body
// that opens under it proves the holder of S sealed it.
const k1Of = (dh1, E, R) => hkdf(dh1, concat(E, R), 'lumrik-e2e-k1', SYM_KEY_LEN);
const k2Of = (dh1, dh2, E, R, S) => hkdf(concat(dh1, dh2), concat(E, R, S), 'lumrik-e2e-k2', SYM_KEY_LEN);

function pad(text) {
  const L = text.length;
  const out = new Uint8Array(Math.ceil((L + LEN_PREFIX) / PAD) * PAD);
  new DataView(out.buffer).setUint32(0, L);
  out.set(text, LEN_PREFIX);
  return out;
}

function unpad(P) {
  if (P.length < LEN_PREFIX) throw new Error('bad padding');
  const L = new DataView(P.buffer, P.byteOffset, P.byteLength).getUint32(0);
  if (L > P.length - LEN_PREFIX) throw new Error('bad padding');
  return P.subarray(LEN_PREFIX, LEN_PREFIX + L);
}

/** Seals a payload object from sender ({ pub, priv }) for recipient key R. */
export async function sealMessage(sender, R, payload) {
  const e = await ephemeral();
  const dh1 = await dh(e.priv, R);
  const c1 = await seal(await k1Of(dh1, e.pub, R), sender.pub);
  const dh2 = await dh(sender.priv, R);
  const k2 = await k2Of(dh1, dh2, e.pub, R, sender.pub);
  const c2 = await seal(k2, pad(te(jsonText(payload))));
  return concat(Uint8Array.of(VERSION), e.pub, c1, c2);
}

/** Opens an envelope addressed to me ({ pub, priv }): { sender, payload }. */
export async function openMessage(me, env) {
  if (env.length < BODY_AT + SEAL_OVERHEAD || env[0] !== VERSION) throw new Error('bad envelope');
  const E = env.subarray(E_AT, SENDER_AT);
  const R = me.pub;
  const dh1 = await dh(me.priv, E);
  const S = await open(await k1Of(dh1, E, R), env.subarray(SENDER_AT, BODY_AT));
  const dh2 = await dh(me.priv, S);
  const P = await open(await k2Of(dh1, dh2, E, R, S), env.subarray(BODY_AT));
  return { sender: hex(S), payload: JSON.parse(td(unpad(P))) };
}
