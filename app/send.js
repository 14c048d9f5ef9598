// Sending: written texts, automatic resends with growing pauses, timer
// changes told to the other side, and deleting chats.
import { S, contact, unsent } from './state.js';
import { persist } from './persist.js';
import { changed } from './changed.js';
import { rid } from './rid.js';
import { env } from './env.js';
import { MAX_BODY, cutBody, noteDeletedHere } from './incoming.js';
import { screen } from './screen.js';
import { isBlocked } from './block.js';
import { agreeShortPath, textsWait } from './short-path.js';
import { sendReceipts, sendReceiptsSaved } from './receipts.js';
import { touch } from './ledger.js';
import { acceptRequest } from './chats.js';
import { myName } from './names.js';

export { MAX_BODY };
/** The timer choices offered, in seconds: off, 30 s, 5 min, 1 h, 1 day, 1 week. */
export const TIMERS = Object.freeze([0, 30, 300, 3600, 86400, 604800]);
export const RESEND_FIRST_MS = 5000;
export const RESEND_MAX_MS = 5 * 60000;
/** How long after it was written a message is still tried again by itself. */
export const RESEND_FOR_MS = 24 * 3600000;
/** How long the failure of a delete on both devices stays on screen. */
export const DEL_FAIL_MS = 6000;

/** IDs of the messages whose send is under way: a message is never sent twice at once. */
export const inFlight = new Set();
/** Message ID to `{ n, at }`: failed tries so far and the earliest next automatic try. */
export const resend = new Map();

/**
 * What goes out without the person writing it, held while texts wait for
 * consent to a shorter path, per unlocked account (locking drops it): the
 * latest timer change per chat, and the chats to delete on both devices.
 */
const heldOf = new WeakMap();

function heldFor(data) {
  let held = heldOf.get(data);
  if (!held) {
    held = { timers: new Map(), wipes: new Set() };
    heldOf.set(data, held);
  }
  return held;
}

/** The payload of a stored outgoing message; a resend is the same payload, recognised by its `id`. */
export function msgPayload(m) {
  const p = { t: 'msg', id: m.id, ts: m.ts, body: m.body, ttl: m.ttl };
  if (m.timerAt > 0) p.timerAt = m.timerAt;
  return p;
}

/**
 * What goes out for stored text `m`: its payload, and the account's own
 * display name when it has one. Texts go only to accepted contacts and to
 * chats this account started, so a stranger never learns the name unless
 * the person wrote to them first.
 */
function textPayload(m) {
  const p = msgPayload(m);
  const name = myName();
  if (name) p.name = name;
  return p;
}

/**
 * One send of outgoing message `m` to account `to`, keeping its status and
 * its schedule. Never raises. A send that ends after the account was locked
 * or left touches neither the screen nor the account now open.
 */
export async function deliver(to, m, payload) {
  if (inFlight.has(m.id)) return;
  inFlight.add(m.id);
  const data = S.data;
  const client = S.client;
  let ok = false;
  try {
    if (client) {
      await client.send(to, payload);
      ok = true;
    }
  } catch {
    // one failed try; what went wrong is not shown
  } finally {
    inFlight.delete(m.id);
  }
  if (S.data !== data) return;
  touch(contact(to));
  // A receipt that came while this try was under way proves the text arrived.
  if (ok || m.delivered) {
    m.status = 'sent';
    resend.delete(m.id);
  } else {
    m.status = 'failed';
    const entry = resend.get(m.id) || { n: 0, at: 0 };
    entry.at = env.now() + Math.min(RESEND_FIRST_MS * 2 ** entry.n, RESEND_MAX_MS);
    entry.n += 1;
    resend.set(m.id, entry);
  }
  changed();
}

/** Sends `body` in the open chat. Answering a request accepts it. */
export function sendText(body) {
  const c = S.open ? contact(S.open) : undefined;
  if (!c || isBlocked(c.id)) return;
  const text = cutBody(String(body).trim());
  if (!text) return;
  const now = env.now();
  const m = { id: rid(), dir: 'out', body: text, ts: now, ttl: c.timer, exp: c.timer ? now + c.timer * 1000 : 0, status: 'sending' };
  if (c.timerAt > 0) m.timerAt = c.timerAt;
  c.msgs.push(m);
  c.last = now;
  acceptRequest(c);
  changed(true);
  sendReceiptsSaved();
  sendOrAsk(c, m);
}

// Over a path shorter than three hops a text waits, as "sending", until the
// person agrees to the shorter path or the path is long again.
function sendOrAsk(c, m) {
  if (textsWait()) screen.askShortPath(S.net.hops);
  else deliver(c.id, m, textPayload(m));
}

// Older than a day: no longer tried by itself, only by a tap. A message being
// sent right now (a tap on an old one) is left alone.
function tooOld(m, now) {
  return now - m.ts > RESEND_FOR_MS;
}

/**
 * Starts at most one automatic resend: only while connected, while no send
 * at all is under way and while texts need not wait for a longer path;
 * within a chat, oldest first, and a message that waits for its pause holds
 * back the later ones of its chat.
 */
export function resendDue(now = env.now()) {
  const data = S.data;
  if (!data) return;
  let aged = false;
  const kept = new Set();
  // Done whatever the connection, so that no message shows "sending" when
  // nothing will send it.
  for (const c of Object.values(data.contacts)) {
    for (const m of c.msgs) {
      if (!unsent(m)) continue;
      kept.add(m.id);
      if (m.status === 'sending' && tooOld(m, now) && !inFlight.has(m.id)) {
        m.status = 'failed';
        touch(c);
        aged = true;
      }
    }
  }
  // The schedule of a message no longer unsent, as in a deleted chat, goes.
  for (const id of resend.keys()) if (!kept.has(id)) resend.delete(id);
  const start = S.client && S.net.state === 'ok' && inFlight.size === 0 && !textsWait() ? nextDue(data, now) : null;
  if (start) {
    start.m.status = 'sending';
    touch(start.c);
    changed();
    deliver(start.c.id, start.m, textPayload(start.m));
  } else if (aged) {
    changed();
  }
}

function nextDue(data, now) {
  for (const c of Object.values(data.contacts)) {
    // A blocked contact is sent nothing; its unsent texts wait for an unblock.
    if (isBlocked(c.id, data)) continue;
    for (const m of c.msgs) {
      if (!unsent(m) || tooOld(m, now)) continue;
      const entry = resend.get(m.id);
      if (entry && entry.at > now) break;
      return { c, m };
    }
  }
  return null;
}

/** A tap on a failed message: sent again at once, its pauses starting over. Any age. */
export function retry(c, m) {
  if (isBlocked(c.id)) return;
  resend.delete(m.id);
  m.status = 'sending';
  touch(c);
  changed();
  sendOrAsk(c, m);
}

/**
 * Sets chat `c`'s timer to `ttl` seconds and tells the other side once. The
 * new setting always counts as later than the one it replaces, whatever the
 * two devices' clocks say.
 */
export function setTimer(c, ttl) {
  screen.closeSheet();
  if (ttl === c.timer) return;
  const now = env.now();
  c.timer = ttl;
  c.timerAt = Math.max(now, (c.timerAt || 0) + 1);
  c.last = now;
  c.msgs.push({ id: rid(), dir: 'sys', v: ttl, ts: now });
  changed(true);
  const change = { t: 'timer', id: rid(), ts: now, ttl, timerAt: c.timerAt };
  // Only the latest change of a chat waits: it replaces what came before.
  if (textsWait()) heldFor(S.data).timers.set(c.id, change);
  else tellTimer(c.id, change);
}

// A lost change is not retried: every later text carries the setting.
function tellTimer(to, change) {
  if (S.client && !isBlocked(to)) S.client.send(to, change).catch(() => {});
}

/**
 * Sends what waited for a longer path or for the person's consent: receipts,
 * timer changes and deletions on both devices. Called after every fetch and
 * when the person agrees; while texts still wait it sends nothing.
 */
export function sendHeld() {
  const data = S.data;
  if (!data || textsWait()) return;
  sendReceipts();
  const held = heldOf.get(data);
  if (!held) return;
  heldOf.delete(data);
  for (const [to, change] of held.timers) if (data.contacts[to]) tellTimer(to, change);
  for (const id of held.wipes) {
    const c = data.contacts[id];
    if (c) deleteChat(c, true, { asked: false });
  }
}

/** The person lets everything waiting go over the shorter path. */
export function sendOverShortPath() {
  agreeShortPath();
  sendHeld();
}

/**
 * Deletes chat `c` here, and first on the other side's device when `both`
 * is set. When that cannot be stored the chat stays, so the user knows the
 * other side still has it. While texts wait for a longer path the deletion
 * on both devices waits with them, and the person is asked about the path.
 * Resolves true when the chat was deleted. `asked` is false when the
 * deletion was held and no sheet of its own is open.
 */
export async function deleteChat(c, both, { asked = true } = {}) {
  const data = S.data;
  if (!data) return false;
  if (both && textsWait()) {
    heldFor(data).wipes.add(c.id);
    screen.closeSheet();
    screen.askShortPath(S.net.hops);
    return false;
  }
  if (both) {
    let sent = false;
    try {
      if (S.client) {
        await S.client.send(c.id, { t: 'wipe', id: rid(), ts: env.now() });
        sent = true;
      }
    } catch {
      // reported below
    }
    if (S.data !== data) return false;
    if (!sent) {
      screen.say('del.fail', DEL_FAIL_MS);
      return false;
    }
  }
  if (data.contacts[c.id] === c) {
    delete data.contacts[c.id];
    noteDeletedHere(data, c.id, env.now());
  }
  if (S.open === c.id) S.open = null;
  if (asked) screen.closeSheet();
  persist();
  screen.chats();
  screen.thread();
  return true;
}
