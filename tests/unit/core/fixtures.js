// Shared helpers for the core tests: the published vector files and the
// few error checks every test file needs.

import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';

const VECTORS = new URL('../../vectors/', import.meta.url);

/** The parsed content of tests/vectors/<name>.json. */
export const vectors = (name) => JSON.parse(readFileSync(new URL(`${name}.json`, VECTORS), 'utf8'));

/** Asserts that the promise fails with exactly this message. */
export const rejectsWith = (promise, message) => assert.rejects(promise, (e) => e instanceof Error && e.message === message);

/** Asserts that the promise fails (authentication failures carry no fixed text). */
export const rejectsAny = (promise, note) => assert.rejects(promise, (e) => e instanceof Error, note);

/** A copy of bytes with one bit flipped at index i. */
export function flipped(bytes, i, bit = 1) {
  const out = bytes.slice();
  out[i] ^= bit;
  return out;
}
