// Shared helpers for the core tests: the published vector files and the
// few error checks every test file needs.

import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';

const VECTORS = new URL('../../vectors/', import.meta.url);

// What these tests read of each shared vectors file: its members and, for
// each list of records, the members of a record. Reading a file that has any
// other member fails, so a field another implementation adds never goes
// untested here without a word.
export const KNOWN = {
  auth: { top: ['about', 'account', 'nodes', 'cases'], lists: { nodes: ['url', 'priv', 'pub'], cases: ['node', 'm', 'id', 'ts', 'auth_key', 'message_text', 'message', 'tag', 'auth'] } },
  envelope: { top: ['about', 'cases'], lists: { cases: ['name', 'sender_seed', 'sender_id', 'recipient_seed', 'recipient_id', 'payload', 'payload_text', 'payload_len', 'ephemeral_priv', 'E', 'dh1', 'k1', 'dh2', 'k2', 'padded_len', 'envelope', 'envelope_len'] } },
  identity: { top: ['about', 'words', 'identities'], lists: { words: ['value', 'word'], identities: ['name', 'seed', 'checksum', 'phrase', 'identity_priv', 'pub', 'id', 'storage_key'] } },
  limits: { top: ['about', 'defaults', 'maxDirectory'], lists: {} },
  'node-answers': { top: ['about', 'peer', 'layers', 'ttl'], lists: { layers: ['header', 'inner', 'hop', 'frame', 'text'], ttl: ['ttl', 'seconds'] } },
  onion: { top: ['about', 'nodes', 'cases', 'bad_blobs'], lists: { nodes: ['url', 'priv', 'pub'], cases: ['name', 'path', 'request', 'request_text', 'blob', 'layers', 'reply', 'failure_reply'], bad_blobs: ['name', 'node', 'blob', 'error'] } },
  primitives: { top: ['about', 'x25519', 'x25519_iterated', 'x25519_agreement', 'hkdf', 'hmac', 'aes_gcm', 'pbkdf2', 'sha256', 'base64_encode', 'base64_decode', 'utf8_decode', 'json'], lists: { x25519: ['scalar', 'u', 'out'], x25519_iterated: ['iterations', 'k'], hkdf: ['ikm', 'salt', 'info', 'len', 'okm'], hmac: ['key', 'data', 'mac'], aes_gcm: ['key', 'iv', 'aad', 'plain', 'cipher', 'tag', 'sealed'], pbkdf2: ['pass', 'salt', 'iterations', 'key'], sha256: ['data', 'digest'], base64_encode: ['bytes', 'text'], base64_decode: ['text', 'bytes'], utf8_decode: ['bytes', 'text'], json: ['value', 'text'] } },
  swarm: { top: ['about', 'directory', 'cases', 'tie'], lists: { directory: ['url', 'pub'], cases: ['id', 'scores', 'order', 'swarm'] } },
  wait: { top: ['about', 'max', 'cases'], lists: { cases: ['name', 'req', 'ms'] } },
};

/** The members of `content` that KNOWN does not list for the file `name`, as paths. */
export function unknownMembers(name, content) {
  const known = KNOWN[name];
  if (!known) return [`${name}: not a file these tests read`];
  const out = Object.keys(content).filter((k) => !known.top.includes(k));
  for (const [list, members] of Object.entries(known.lists)) {
    for (const [i, record] of (content[list] ?? []).entries())
      out.push(...Object.keys(record).filter((k) => !members.includes(k)).map((k) => `${list}[${i}].${k}`));
  }
  return out;
}

/** The parsed content of tests/vectors/<name>.json; fails on a member nobody here reads. */
export function vectors(name) {
  const content = JSON.parse(readFileSync(new URL(`${name}.json`, VECTORS), 'utf8'));
  const unknown = unknownMembers(name, content);
  if (unknown.length) throw new Error(`${name}.json has members these tests do not know: ${unknown.join(', ')}`);
  return content;
}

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
