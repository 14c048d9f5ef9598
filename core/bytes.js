// Byte strings and their text forms: UTF-8, lower-case hex, Base64.
// Bytes are Uint8Array throughout the system.

const encoder = new TextEncoder();
// Non-fatal, BOM-stripping: malformed input becomes U+FFFD and never fails.
const decoder = new TextDecoder('utf-8');

/** Text to UTF-8 bytes; an unpaired surrogate becomes U+FFFD. */
export const te = (text) => encoder.encode(text);

/** UTF-8 bytes to text; one leading BOM is dropped. */
export const td = (bytes) => decoder.decode(bytes);

// Code units turned into text at a time: within any engine's argument limit.
const UNITS_AT_ONCE = 8192;

/**
 * The same text as td, decoded by the script itself. A long text the
 * engine decodes stays tied to the engine's own copy, and each such text
 * costs the collector work on the page's thread when it goes: a look
 * through thousands of records with td pays it all in one pause. Valid
 * UTF-8 is decoded here; anything else goes to td, which replaces it.
 */
export function tdScript(bytes) {
  const n = bytes.length;
  const units = new Uint16Array(n);
  let k = 0;
  // One leading BOM is dropped, as td does.
  let i = n >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
  const cont = (j, lo = 0x80, hi = 0xbf) => j < n && bytes[j] >= lo && bytes[j] <= hi;
  while (i < n) {
    const b = bytes[i];
    if (b < 0x80) {
      units[k++] = b;
      i += 1;
    } else if (b >= 0xc2 && b <= 0xdf && cont(i + 1)) {
      units[k++] = ((b & 0x1f) << 6) | (bytes[i + 1] & 0x3f);
      i += 2;
    } else if (b >= 0xe0 && b <= 0xef && cont(i + 1, b === 0xe0 ? 0xa0 : 0x80, b === 0xed ? 0x9f : 0xbf) && cont(i + 2)) {
      units[k++] = ((b & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f);
      i += 3;
    } else if (b >= 0xf0 && b <= 0xf4 && cont(i + 1, b === 0xf0 ? 0x90 : 0x80, b === 0xf4 ? 0x8f : 0xbf) && cont(i + 2) && cont(i + 3)) {
      const cp = ((b & 0x07) << 18) | ((bytes[i + 1] & 0x3f) << 12) | ((bytes[i + 2] & 0x3f) << 6) | (bytes[i + 3] & 0x3f);
      units[k++] = 0xd800 + ((cp - 0x10000) >> 10);
      units[k++] = 0xdc00 + ((cp - 0x10000) & 0x3ff);
      i += 4;
    } else {
      return td(bytes);
    }
  }
  let text = '';
  for (let j = 0; j < k; j += UNITS_AT_ONCE) text += String.fromCharCode.apply(null, units.subarray(j, Math.min(k, j + UNITS_AT_ONCE)));
  return text;
}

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
