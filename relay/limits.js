// The limits record of a relay node: what bounds its memory and its answers.
// Every key can be overridden when a node is created.
import { MIN_ENVELOPE } from '../core/index.js';

const KIB = 1024;
const MIB = 1024 * KIB;
const HOUR_S = 3600;
const DAY_S = 86400;

export const DEFAULTS = Object.freeze({
  maxMessageBytes: 28 * KIB, // largest envelope; anything bigger cannot come from the app
  minMessageBytes: MIN_ENVELOPE, // shorter than the shortest real envelope is junk
  maxPerMailbox: 500,
  maxMailboxBytes: 2 * MIB, // ciphertext bytes one mailbox holds
  maxMailboxes: 100000,
  maxMessages: 200000,
  maxTotalBytes: 256 * MIB, // as charged, not measured
  messageOverhead: 768, // bytes charged per message on top of its size
  mailboxOverhead: 256, // bytes charged per mailbox
  maxReplyMessages: 50,
  maxReplyBytes: 768 * KIB, // ciphertext bytes in one retrieve reply
  ttlDefault: 72 * HOUR_S, // seconds
  ttlMax: 14 * DAY_S, // seconds
  authWindowMs: 5 * 60 * 1000,
  swarmSize: 2,
  peerStrikes: 3,
});

/** DEFAULTS with the given keys replaced; keys given as undefined keep the default. */
export function limitsWith(overrides = {}) {
  const out = { ...DEFAULTS };
  for (const [k, v] of Object.entries(overrides)) if (v !== undefined) out[k] = v;
  return Object.freeze(out);
}
