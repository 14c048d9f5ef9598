// Delivery receipts. Once texts from an accepted contact are saved on this
// device, their sender is told which of them arrived, in one sealed payload
// per contact and fetch: `t` "rcpt", its own `id` and `ts`, and `ids`, the
// payload IDs of the texts saved. Request chats never get one, so a stranger
// learns nothing about this account by writing to it. A receipt is no text:
// it adds nothing to the chat, counts as nothing unread, raises no alert and
// leaves no seen key, since marking a text delivered twice changes nothing.
//
// A read receipt is the same payload with `read` true, sent once texts are
// read, only by an account that turned read receipts on; an app that knows
// no `read` takes it as the delivery it also is. Its sender shows "read" only
// when it has read receipts on too, so they work both ways or not at all.
import { S } from './state.js';
import { rid } from './rid.js';
import { env } from './env.js';
import { persist, saving } from './persist.js';
import { isBlocked } from './block.js';
import { textsWait } from './short-path.js';
import { isRecord } from '../core/index.js';

export const RCPT = 'rcpt';
/** Payload IDs one receipt carries at most; more go in further receipts. */
export const RCPT_MAX_IDS = 100;
/** Payload IDs waiting to be told at most; past it the oldest go untold. */
export const RCPT_MAX_WAITING = 2000;

// Per unlocked account state and kind of receipt: sender to the payload IDs
// not yet told, in the order they arrived. Locking drops the state and its
// waiting receipts.
const waitingOf = new WeakMap();
const readWaitingOf = new WeakMap();


/** Whether this account tells its contacts when their texts arrive; on unless turned off. */
export const receiptsOn = (data = S.data) => Boolean(data) && data.receipts !== false;

export function setReceipts(on) {
  if (!S.data) return;
  S.data.receipts = on;
  // Turned off, not even the texts already taken are told.
  if (!on) waitingOf.delete(S.data);
  persist();
}

/** Whether this account tells its contacts when it read their texts; off unless turned on. */
export const readReceiptsOn = (data = S.data) => Boolean(data) && data.readReceipts === true;

export function setReadReceipts(on) {
  if (!S.data) return;
  S.data.readReceipts = on;
  if (!on) readWaitingOf.delete(S.data);
  persist();
}

function waitingFor(data, of = waitingOf) {
  let waiting = of.get(data);
  if (!waiting) {
    waiting = new Map();
    of.set(data, waiting);
  }
  return waiting;
}

function add(waiting, sender, id) {
  const ids = waiting.get(sender) || new Set();
  waiting.set(sender, ids);
  ids.add(id);
  if (count(waiting) > RCPT_MAX_WAITING) dropOldest(waiting);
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
  add(waitingFor(data), sender, id);
}

/**
 * Notes that the text with payload ID `id` from accepted contact `sender`
 * was read here; told with the next receipts, when read receipts are on.
 */
export function noteRead(sender, id) {
  const data = S.data;
  if (!readReceiptsOn(data)) return;
  add(waitingFor(data, readWaitingOf), sender, id);
}

/**
 * A request was accepted: its sender now learns which of the texts it left
 * arrived (and, with read receipts on, which were read), as any contact
 * would have. Texts kept by older versions carry no payload ID and stay untold.
 */
export function tellAccepted(c) {
  for (const m of c.msgs) {
    if (m.dir !== 'in' || typeof m.pid !== 'string') continue;
    noteDelivered(c.id, m.pid);
    if (m.read) noteRead(c.id, m.pid);
  }
}

/**
 * Sends the waiting receipts once the save under way is done, so that no
 * text is told delivered before this device holds it. Nothing waits on it.
 */
export function sendReceiptsSaved() {
  const data = S.data;
  saving.then(() => {
    if (S.data === data && S.saveOk) sendReceipts();
  });
}

/** The receipt payload for the payload IDs `ids`; the field order is the sent order. */
export const rcptPayload = (ids, now, read) => (read ? { t: RCPT, id: rid(), ts: now, ids, read: true } : { t: RCPT, id: rid(), ts: now, ids });

/**
 * Sends every waiting receipt; called once the texts they name are saved.
 * Nothing waits on it. A receipt that cannot be stored waits again for the
 * next fetch, and all wait while texts wait for a longer path: nothing goes
 * over a shorter one unasked.
 */
export async function sendReceipts() {
  const data = S.data;
  const client = S.client;
  if (!client || !data || textsWait()) return;
  const batches = [...takeBatches(data, waitingOf.get(data), false), ...takeBatches(data, readWaitingOf.get(data), true)];
  for (const { to, ids, read } of batches) {
    try {
      await client.send(to, rcptPayload(ids, env.now(), read));
    } catch {
      if (S.data !== data) return;
      for (const id of ids) (read ? noteRead : noteDelivered)(to, id);
    }
  }
}

function takeBatches(data, waiting, read) {
  if (!waiting) return [];
  const batches = [];
  for (const [to, ids] of waiting) {
    // Blocked since its texts came: it learns nothing more from this device.
    if (isBlocked(to, data)) continue;
    const all = [...ids];
    for (let i = 0; i < all.length; i += RCPT_MAX_IDS) batches.push({ to, ids: all.slice(i, i + RCPT_MAX_IDS), read });
  }
  waiting.clear();
  return batches;
}

/** The payload IDs of a receipt, or null when it is not one this app reads. */
export function receiptIds(p) {
  if (!isRecord(p) || !Array.isArray(p.ids)) return null;
  if (p.ids.length < 1 || p.ids.length > RCPT_MAX_IDS) return null;
  return p.ids.every((id) => typeof id === 'string') ? new Set(p.ids) : null;
}

/**
 * Marks the outgoing texts of chat `c` that receipt `p` names as delivered,
 * and as read when it is a read receipt and this account shows them. A
 * delivered text has arrived whatever its last try reported, so it counts
 * as sent and is never sent again. True when anything changed.
 */
export function applyReceipt(c, p) {
  const ids = receiptIds(p);
  if (!ids) return false;
  const read = p.read === true && readReceiptsOn() && !c.request;
  let any = false;
  for (const m of c.msgs) {
    if (m.dir !== 'out' || !ids.has(m.id)) continue;
    if (!m.delivered) {
      m.delivered = true;
      m.status = 'sent';
      any = true;
    }
    if (read && !m.read) {
      m.read = true;
      any = true;
    }
  }
  return any;
}
