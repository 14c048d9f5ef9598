// Byte strings and their text forms: UTF-8, lower-case hex, Base64.
// Bytes are Uint8Array throughout the system.

const encoder = new TextEncoder();
// Non-fatal, BOM-stripping: malformed input becomes U+FFFD and never fails.
const decoder = new TextDecoder('utf-8');

/** Text to UTF-8 bytes; an unpaired surrogate becomes U+FFFD. */
export const te = (text) => encoder.encode(text);

/** UTF-8 bytes to text; one leading BOM is dropped. */
export const td = (bytes) => decoder.decode(bytes);

/** HEX[i] is the two lower-case hex digits of byte i. */
export const HEX = Object.freeze(Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0')));

/**
 * Lower-case hex of the bytes. join() gives one flat string: relay nodes keep
 * one of these per stored message, so it must not be a chain of pieces.
 */
export function hex(bytes) {
  const parts = new Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) parts[i] = HEX[bytes[i]];
  return parts.join('');
}

const HEX_TEXT = /^[0-9a-fA-F]*$/;

/** Hex text (either case) to bytes; anything else fails with "bad hex". */
export function unhex(text) {
  if (typeof text !== 'string' || text.length % 2 !== 0 || !HEX_TEXT.test(text)) throw new Error('bad hex');
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.slice(2 * i, 2 * i + 2), 16);
  return out;
}

// String.fromCharCode takes its bytes as call arguments; slices keep that
// under every engine's argument limit.
const B64_SLICE = 0x8000;

/** Standard Base64 with padding. */
export function b64(bytes) {
  const pieces = [];
  for (let i = 0; i < bytes.length; i += B64_SLICE) {
    pieces.push(String.fromCharCode.apply(null, bytes.subarray(i, i + B64_SLICE)));
  }
  return btoa(pieces.join(''));
}

/**
 * Forgiving Base64 decode: whitespace ignored, padding optional but
 * all-or-nothing, URL-safe characters refused. atob is exactly that
 * algorithm; only text is accepted so that null or a number never decodes.
 */
export function unb64(text) {
  if (typeof text !== 'string') throw new TypeError('base64 input must be text');
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** The parts joined in order into a new byte string. */
export function concat(...parts) {
  let length = 0;
  for (const p of parts) length += p.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
