// The recovery phrase: a 16-byte seed and a 16-bit checksum written as nine
// pronounceable words, each consonant-vowel-consonant-vowel-consonant.

import { te, concat } from './bytes.js';
import { rand, sha256 } from './primitives.js';

export const CONS = 'bdfghjklmnprstvz';
export const VOWS = 'aiou';
export const WORD_RE = /^[bdfghjklmnprstvz][aiou][bdfghjklmnprstvz][aiou][bdfghjklmnprstvz]$/;

/** Bytes of an account's seed. */
export const SEED_LEN = 16;
const WORDS = 9;
const CHECKSUM_LABEL = te('lumrik-phrase-v1');

/** A new account's seed: 16 random bytes. */
export const newSeed = () => rand(SEED_LEN);

export function checkSeed(seed) {
  if (!(seed instanceof Uint8Array) || seed.length !== SEED_LEN) throw new Error('seed must be 16 bytes');
}

async function phraseChecksum(seed) {
  return (await sha256(concat(CHECKSUM_LABEL, seed))).subarray(0, 2);
}

// Bits 15-12, 11-10, 9-6, 5-4, 3-0 of the value.
function wordOf(v) {
  return CONS[v >> 12] + VOWS[(v >> 10) & 3] + CONS[(v >> 6) & 15] + VOWS[(v >> 4) & 3] + CONS[v & 15];
}

function valueOf(word) {
  return (
    (CONS.indexOf(word[0]) << 12) |
    (VOWS.indexOf(word[1]) << 10) |
    (CONS.indexOf(word[2]) << 6) |
    (VOWS.indexOf(word[3]) << 4) |
    CONS.indexOf(word[4])
  );
}

/** The nine-word phrase of a seed. */
export async function seedToPhrase(seed) {
  checkSeed(seed);
  const block = concat(seed, await phraseChecksum(seed));
  const words = [];
  for (let k = 0; k < WORDS; k++) words.push(wordOf((block[2 * k] << 8) | block[2 * k + 1]));
  return words.join(' ');
}

function phraseError(code, fields) {
  return Object.assign(new Error(code), { code }, fields);
}

/**
 * The seed of a typed or pasted phrase. Anything but the letters a-z (after
 * lower-casing) separates words, so numbering, commas and line breaks are
 * harmless. Errors carry a code: count (with count), word (with the 1-based
 * index of the first bad word) or checksum.
 */
export async function phraseToSeed(text) {
  const pieces = String(text).toLowerCase().split(/[^a-z]+/).filter((p) => p !== '');
  if (pieces.length !== WORDS) throw phraseError('count', { count: pieces.length });
  const block = new Uint8Array(2 * WORDS);
  for (let k = 0; k < WORDS; k++) {
    if (!WORD_RE.test(pieces[k])) throw phraseError('word', { index: k + 1 });
    const v = valueOf(pieces[k]);
    block[2 * k] = v >> 8;
    block[2 * k + 1] = v & 255;
  }
  const seed = block.slice(0, SEED_LEN);
  const sum = await phraseChecksum(seed);
  if (sum[0] !== block[SEED_LEN] || sum[1] !== block[SEED_LEN + 1]) throw phraseError('checksum');
  return seed;
}
