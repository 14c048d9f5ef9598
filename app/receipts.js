// Delivery receipts. Once texts from an accepted contact are saved on this
// device, their sender is told which of them arrived, in one sealed payload
// per contact and fetch: `t` "rcpt", its own `id` and `ts`, and `ids`, the
// payload IDs of the texts saved. Request chats never get one, so a stranger
// learns nothing about this account by writing to it. A receipt is no text:
// it adds nothing to the chat, counts as nothing unread, raises no alert and
// leaves no seen key, since marking a text delivered twice changes nothing.
import { S } from './state.js';
import { rid } from './rid.js';
import { env } from './env.js';
import { persist } from './persist.js';
import { isBlocked } from './block.js';
import { textsWait } from './short-path.js';
import { isRecord } from '../core/index.js';

export const RCPT = 'rcpt';
/** Payload IDs one receipt carries at most; more go in further receipts. */
export const RCPT_MAX_IDS = 100;
/** Payload IDs waiting to be told at most; past it the oldest go untold. */
export const RCPT_MAX_WAITING = 2000;

// Per unlocked account state: sender to the payload IDs not yet told, in the
// order they arrived. Locking drops the state and its waiting receipts.
const waitingOf = new WeakMap();


/** Whether this account tells its contacts when their texts arrive; on unless turned off. */
export const receiptsOn = (data = S.data) => Boolean(data) && data.receipts !== false;

export function setReceipts(on) {
  if (!S.data) return;
  S.data.receipts = on;
  // Turned off, not even the texts already taken are told.
  if (!on) waitingOf.delete(S.data);
  persist();
}

function waitingFor(data) {
  let waiting = waitingOf.get(data);
  if (!waiting) {
    waiting = new Map();
    waitingOf.set(data, waiting);
  }
  return waiting;
}

function count(waiting) {
  let n = 0;
  for (const ids of waiting.values()) n += ids.size;
  return n;
}

function dropOldest(waiting) {
  const [sender, ids] = waiting.entries().next().value;
  ids.delete(ids.values().next().value);
  if (ids.size === 0) waiting.delete(sender);
}

/**
 * Notes that the text with payload ID `id` from accepted contact `sender`
 * was taken. It is told only once the account state holding it is saved.
 */
export function noteDelivered(sender, id) {
  const data = S.data;
  if (!receiptsOn(data)) return;
  const waiting = waitingFor(data);
  const ids = waiting.get(sender) || new Set();
  waiting.set(sender, ids);
  ids.add(id);
  if (count(waiting) > RCPT_MAX_WAITING) dropOldest(waiting);
}

/** The receipt payload for the payload IDs `ids`; the field order is the sent order. */
export const rcptPayload = (ids, now) => ({ t: RCPT, id: rid(), ts: now, ids });

/**
 * Sends every waiting receipt; called once the texts they name are saved.
 * Nothing waits on it. A receipt that cannot be stored waits again for the
 * next fetch, and all wait while texts wait for a longer path: nothing goes
 * over a shorter one unasked.
 */
export async function sendReceipts() {
  const data = S.data;
  const client = S.client;
  const waiting = data && waitingOf.get(data);
  if (!client || !waiting || waiting.size === 0 || textsWait()) return;
  const batches = [];
  for (const [to, ids] of waiting) {
    // Blocked since its texts came: it learns nothing more from this device.
    if (isBlocked(to, data)) continue;
    const all = [...ids];
    for (let i = 0; i < all.length; i += RCPT_MAX_IDS) batches.push({ to, ids: all.slice(i, i + RCPT_MAX_IDS) });
  }
  waiting.clear();
  for (const { to, ids } of batches) {
    try {
      await client.send(to, rcptPayload(ids, env.now()));
    } catch {
      if (S.data !== data || !receiptsOn(data)) return;
      for (const id of ids) noteDelivered(to, id);
    }
  }
}

/** The payload IDs of a receipt, or null when it is not one this app reads. */
export function receiptIds(p) {
  if (!isRecord(p) || !Array.isArray(p.ids)) return null;
  if (p.ids.length < 1 || p.ids.length > RCPT_MAX_IDS) return null;
  return p.ids.every((id) => typeof id === 'string') ? new Set(p.ids) : null;
}

/**
 * Marks the outgoing texts of chat `c` that receipt `p` names as delivered.
 * A delivered text has arrived whatever its last try reported, so it counts
 * as sent and is never sent again. True when anything changed.
 */
export function applyReceipt(c, p) {
  const ids = receiptIds(p);
  if (!ids) return false;
  let any = false;
  for (const m of c.msgs) {
    if (m.dir !== 'out' || m.delivered || !ids.has(m.id)) continue;
    m.delivered = true;
    m.status = 'sent';
    any = true;
  }
  return any;
}
