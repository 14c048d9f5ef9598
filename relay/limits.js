// The limits record of a relay node: what bounds its memory and its answers.
// Every key can be overridden when a node is created. Below it, what the app
// reads of a node's answers, derived from the same figures.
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
  // Retrieves held at once for mail to arrive; beyond these the node answers at
  // once, as a node that knows nothing of waiting would.
  maxWaitersPerMailbox: 4, // a few devices or a retry over a second path
  maxWaiters: 1024, // half the requests relayd answers at once, so waiting never takes them all
});

/** DEFAULTS with the given keys replaced; keys given as undefined keep the default. */
export function limitsWith(overrides = {}) {
  const out = { ...DEFAULTS };
  for (const [k, v] of Object.entries(overrides)) if (v !== undefined) out[k] = v;
  return Object.freeze(out);
}

/**
 * Most node entries a directory keeps, in the answer's order. Well above any
 * network we expect a client's path and swarm choice to need, and cheap to
 * sort on every send and fetch.
 */
export const MAX_DIRECTORY = 500;

/**
 * Most bytes of a directory answer read. MAX_DIRECTORY entries with ordinary
 * URLs take about 60 KiB; this is what relayd reads of a peer's directory,
 * so the app takes every directory a node would take from another.
 */
export const MAX_DIRECTORY_BYTES = MIB;

// One message in a retrieve answer beside its Base64 data: its 64-character
// hash and the JSON around both, rounded up.
const REPLY_ITEM_BYTES = 96;
const REPLY_MARGIN_BYTES = 64 * KIB;
const base64Bytes = (n) => 4 * Math.ceil(n / 3);

/**
 * Most bytes of an onion reply read. The largest legitimate one is a whole
 * mailbox at once (a node that never sends `more` hands it all over), as
 * Base64 inside JSON; the margin covers the reply's own members and one
 * sealed frame per hop.
 */
export const MAX_ONION_REPLY_BYTES =
  base64Bytes(DEFAULTS.maxMailboxBytes) + DEFAULTS.maxPerMailbox * REPLY_ITEM_BYTES + REPLY_MARGIN_BYTES;
