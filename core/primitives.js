// Random bytes, hashing, key derivation, sealing and MACs over the
// platform's WebCrypto, with the system's fixed parameters and layouts.

import { te, concat } from './bytes.js';

const subtle = () => globalThis.crypto.subtle;

/** Every symmetric key (AES-256-GCM, HMAC) and derived key is 32 bytes. */
export const SYM_KEY_LEN = 32;

// getRandomValues fills at most 65,536 bytes per call.
const RANDOM_CHUNK = 65536;

/** n bytes from the platform's secure random source. */
export function rand(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += RANDOM_CHUNK) globalThis.crypto.getRandomValues(out.subarray(i, i + RANDOM_CHUNK));
  return out;
}

/** SHA-256 digest, 32 bytes. */
export async function sha256(bytes) {
  return new Uint8Array(await subtle().digest('SHA-256', bytes));
}

/** HKDF-SHA-256: len bytes from ikm under salt, labelled by the info text. */
export const hkdf = (ikm, salt, info, len) => hkdfBytes(ikm, salt, te(info), len);

/** HKDF-SHA-256 with the info given as bytes. */
export async function hkdfBytes(ikm, salt, info, len) {
  const key = await subtle().importKey('raw', ikm, 'HKDF', false, ['deriveBits']);
  const bits = await subtle().deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info }, key, len * 8);
  return new Uint8Array(bits);
}

/**
 * PBKDF2-HMAC-SHA-256, 32 bytes. NFKC first, so that the same password typed
 * with full-width letters or decomposed accents gives the same key.
 */
export async function pbkdf2(pass, salt, iterations) {
  const key = await subtle().importKey('raw', te(pass.normalize('NFKC')), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle().deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, key, SYM_KEY_LEN * 8);
  return new Uint8Array(bits);
}

// Sealed bytes: nonce, AES-256-GCM ciphertext, tag.
const NONCE_LEN = 12;
const TAG_LEN = 16;
/** What sealing adds to a plaintext: 28 bytes. */
export const SEAL_OVERHEAD = NONCE_LEN + TAG_LEN;

// A key given as bytes is imported for this one use; one imported already
// (importSealKey) is used as it is.
const aesKey = (key, use) => (key instanceof globalThis.CryptoKey ? key : subtle().importKey('raw', key, 'AES-GCM', false, [use]));

/**
 * A 32-byte key imported once for many seal and open calls: importing costs
 * more than sealing a small record.
 */
export const importSealKey = (key) => subtle().importKey('raw', key, 'AES-GCM', false, ['encrypt', 'decrypt']);

function gcmParams(iv, aad) {
  const params = { name: 'AES-GCM', iv, tagLength: TAG_LEN * 8 };
  if (aad !== undefined) params.additionalData = aad;
  return params;
}

/**
 * AES-256-GCM under a fresh random nonce: nonce, ciphertext, tag. A nonce of
 * 96 random bits never repeats in practice for the volumes one key seals.
 */
export async function seal(key, plain, aad) {
  const iv = rand(NONCE_LEN);
  const body = await subtle().encrypt(gcmParams(iv, aad), await aesKey(key, 'encrypt'), plain);
  return concat(iv, new Uint8Array(body));
}

/** Opens what seal made; any change, wrong key or other aad fails. */
export async function open(key, data, aad) {
  if (data.length < SEAL_OVERHEAD) throw new Error('short ciphertext');
  const k = await aesKey(key, 'decrypt');
  let plain;
  try {
    plain = await subtle().decrypt(gcmParams(data.subarray(0, NONCE_LEN), aad), k, data.subarray(NONCE_LEN));
  } catch (cause) {
    throw new Error('authentication failed', { cause });
  }
  return new Uint8Array(plain);
}

const HMAC_LEN = 32;
const hmacKey = (key, use) => subtle().importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, [use]);

/** HMAC-SHA-256, 32 bytes. */
export async function hmacSign(key, msg) {
  return new Uint8Array(await subtle().sign('HMAC', await hmacKey(key, 'sign'), msg));
}

/** True exactly when tag is the HMAC of msg; WebCrypto compares in constant time. */
export async function hmacVerify(key, tag, msg) {
  if (tag.length !== HMAC_LEN) return false;
  return subtle().verify('HMAC', await hmacKey(key, 'verify'), tag, msg);
}
