// Incoming messages: whether a fetched message is taken or ignored, and what
// it changes in the account state. It guards against replays, against
// messages dated too far back or ahead, and against strangers filling the
// device. Bad input never makes it fail; such a message is simply ignored.
import { S, contact, newContact } from './state.js';
import { rid } from './rid.js';
import { env } from './env.js';
import { isAccountId, isRecord, te } from '../core/index.js';
import { screen } from './screen.js';
import { RCPT, applyReceipt, noteDelivered } from './receipts.js';
import { isBlocked } from './block.js';
import { forgetGone, noteGone } from './gone.js';
import { touch } from './ledger.js';
import { takeSuggestion } from './names.js';

/** Longest text kept, in UTF-16 code units. */
export const MAX_BODY = 4000;
/** Longest payload `id` accepted, in UTF-16 code units. */
export const MAX_ID = 64;
export const MAX_AGE_MS = 15 * 24 * 3600 * 1000;
export const MAX_FUTURE_MS = 10 * 60 * 1000;
/** Seen keys remembered; a prune trims an excess down to SEEN_KEEP. */
export const SEEN_MAX = 20000;
export const SEEN_KEEP = SEEN_MAX * 0.9;
/** What a sender the user has not accepted may leave, and how many may wait. */
export const REQ_MAX_MSGS = 20;
export const REQ_MAX_BYTES = 20000;
export const REQ_MAX_PENDING = 50;
/** How far a text without `timerAt` is moved back before its setting is compared. */
export const TIMER_GRACE_MS = 60000;
/** Longest disappearing time taken from a payload: 28 days, in seconds. */
export const TTL_MAX_S = 28 * 86400;
/** A text recorded more than this after the last prune prunes again. */
export const PRUNE_EVERY_MS = 3600000;
/**
 * Deletions on both devices remembered at most, the oldest going first. Only
 * accepted chats leave one, and an entry matters only while a message dated
 * before it could still be accepted (15 days): far more than anyone deletes.
 */
export const WIPED_MAX = 1000;

// Seen keys start with this many characters of the sender's account ID.
const KEY_SENDER_CHARS = 16;

// Rebuilt by every prune, including the one made when an account is opened.
let seenCount = 0;
let lastPrune = 0;

const utf8Bytes = (text) => te(text).length;

/**
 * The first MAX_BODY code units of a text. A cut between the halves of a
 * surrogate pair drops the lone first half rather than store a broken character.
 */
export function cutBody(text) {
  if (text.length <= MAX_BODY) return text;
  const cut = text.slice(0, MAX_BODY);
  const last = cut.charCodeAt(MAX_BODY - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** Whole seconds of a payload's `ttl`, at most 28 days; anything else is 0 (off). */
export function cleanTtl(v) {
  if (typeof v !== 'number' || !Number.isFinite(v) || v <= 0) return 0;
  return Math.min(Math.floor(v), TTL_MAX_S);
}

/** May a text from a sender not yet accepted be kept? `c` is its request chat, if any. */
export function requestRoom(c, body) {
  if (!c) return Object.values(S.data.contacts).filter((x) => x.request).length < REQ_MAX_PENDING;
  let texts = 0;
  let bytes = utf8Bytes(body);
  for (const m of c.msgs) {
    if (m.dir !== 'in') continue;
    texts += 1;
    bytes += utf8Bytes(m.body);
  }
  return texts < REQ_MAX_MSGS && bytes <= REQ_MAX_BYTES;
}

// When the setting a payload carries was chosen. Payloads of older app
// versions lack `timerAt`: a timer change was sent at the moment of the
// change; a text only tells the setting when written, and its sender may not
// have received a change made here shortly before, so it counts as earlier.
function settingTime(p) {
  if (typeof p.timerAt === 'number' && p.timerAt > 0) return p.timerAt;
  return p.t === 'timer' ? p.ts : p.ts - TIMER_GRACE_MS;
}

/**
 * Takes over the timer setting `ttl` that payload `p` carries when it was
 * chosen later than the one in use. Messages of both sides cross on the way,
 * so the last to arrive must not undo a later choice. True when it changed.
 */
export function applyTimer(c, p, ttl, now) {
  const at = settingTime(p);
  if (!(at > (c.timerAt || 0)) || at - now > MAX_FUTURE_MS) return false;
  c.timerAt = at;
  touch(c);
  if (c.timer === ttl) return false;
  c.timer = ttl;
  // Changes in a row leave one note, so they cannot be used to fill the chat.
  const last = c.msgs[c.msgs.length - 1];
  if (last && last.dir === 'sys') {
    last.v = ttl;
    last.ts = now;
  } else {
    c.msgs.push({ id: rid(), dir: 'sys', v: ttl, ts: now });
  }
  return true;
}

// Keys of each sender, newest first; equal times keep the order they were
// recorded in. Groups keep the order in which their first key occurs.
function groupsBySender(entries) {
  const groups = new Map();
  for (const [key, at] of entries) {
    const sender = key.slice(0, KEY_SENDER_CHARS);
    let g = groups.get(sender);
    if (!g) {
      g = { order: groups.size, keys: [] };
      groups.set(sender, g);
    }
    g.keys.push({ key, at });
  }
  for (const g of groups.values()) g.keys.sort((a, b) => b.at - a.at);
  return [...groups.values()];
}

// Biggest first; on a tie, the first in group order.
const before = (a, b) => a.keys.length > b.keys.length || (a.keys.length === b.keys.length && a.order < b.order);

// Puts `g` back into `queue` (kept in `before` order) where it now belongs.
function requeue(queue, g) {
  let lo = 0;
  let hi = queue.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (before(queue[mid], g)) lo = mid + 1;
    else hi = mid;
  }
  queue.splice(lo, 0, g);
}

// Takes the room back from whoever filled it: letting the oldest keys overall
// go would let one sender push out everyone else's, which could then be
// replayed. Each round, the biggest group loses its oldest tenth (at least
// one), until `left` keys remain at most SEEN_KEEP or the groups are empty.
function trimGroups(seenAt, entries, left) {
  const queue = groupsBySender(entries).sort((a, b) => (before(a, b) ? -1 : 1));
  while (left > SEEN_KEEP && queue.length > 0) {
    const big = queue.shift();
    const k = Math.max(1, Math.ceil(big.keys.length / 10));
    for (let i = 0; i < k && big.keys.length > 0; i++) {
      delete seenAt[big.keys.pop().key];
      left -= 1;
    }
    if (big.keys.length > 0) requeue(queue, big);
  }
  return left;
}

// Strangers (request chats, deleted chats) give up their keys first: anyone
// can send to an account, and what they send must never push out the memory
// of an accepted contact's texts, which could then be replayed and shown again.
function trim(seenAt, entries) {
  const accepted = new Set();
  for (const c of Object.values(S.data.contacts)) if (!c.request) accepted.add(c.id.slice(0, KEY_SENDER_CHARS));
  const strangers = [];
  const known = [];
  for (const entry of entries) (accepted.has(entry[0].slice(0, KEY_SENDER_CHARS)) ? known : strangers).push(entry);
  return trimGroups(seenAt, known, trimGroups(seenAt, strangers, entries.length));
}

// The oldest deletions go once there are too many.
function capWiped(wiped) {
  const entries = Object.entries(wiped);
  if (entries.length <= WIPED_MAX) return;
  entries.sort((a, b) => a[1] - b[1]);
  for (const [id] of entries.slice(0, entries.length - WIPED_MAX)) delete wiped[id];
}

/**
 * Chat `id` was deleted on this device at `at`: anything its sender dated at
 * or before then belongs to the deleted chat, as after a deletion from the
 * other side, and is refused even once its seen key has been pruned.
 */
export function noteDeletedHere(data, id, at) {
  data.wiped[id] = Math.max(Object.hasOwn(data.wiped, id) ? data.wiped[id] : 0, at);
  capWiped(data.wiped);
}

/** Forgets seen keys and `wiped` entries too old to matter, and trims too many seen keys. */
export function pruneSeen(now) {
  const data = S.data;
  if (!data) return;
  const floor = now - MAX_AGE_MS - MAX_FUTURE_MS;
  const fresh = (at) => typeof at === 'number' && at >= floor;
  for (const [k, at] of Object.entries(data.wiped)) if (!fresh(at)) delete data.wiped[k];
  capWiped(data.wiped);
  const kept = [];
  for (const entry of Object.entries(data.seenAt)) {
    if (fresh(entry[1])) kept.push(entry);
    else delete data.seenAt[entry[0]];
  }
  seenCount = kept.length > SEEN_MAX ? trim(data.seenAt, kept) : kept.length;
  lastPrune = now;
}

function remember(key, at, now) {
  S.data.seenAt[key] = at;
  touch();
  seenCount += 1;
  if (seenCount > SEEN_MAX || now - lastPrune > PRUNE_EVERY_MS) pruneSeen(now);
}

// The first failing check ends the handling; everything that makes a
// message be ignored is tested before it is remembered, so ignored messages
// cannot use up the memory of messages that did something.
function accept(m, now) {
  const data = S.data;
  if (!data || !isRecord(m)) return null;
  const { sender, payload: p } = m;
  if (!isRecord(p) || typeof p.id !== 'string' || p.id.length < 1 || p.id.length > MAX_ID) return null;
  if (!isAccountId(sender) || sender === S.identity?.id) return null;
  // Nothing from a blocked account counts: not a text, not a deletion of the
  // history kept here, not a timer change, not a receipt.
  if (isBlocked(sender, data)) return null;
  // Too old is a replay; dated ahead, it could be replayed for longer than it is remembered.
  if (typeof p.ts !== 'number' || !Number.isFinite(p.ts)) return null;
  if (now - p.ts > MAX_AGE_MS || p.ts - now > MAX_FUTURE_MS) return null;
  if (p.t === 'msg') {
    if (typeof p.body !== 'string' || p.body === '') return null;
  } else if (p.t !== 'wipe' && p.t !== 'timer' && p.t !== RCPT) {
    return null;
  }
  const c = contact(sender);
  if (!c && p.t !== 'msg') return null;
  // Dated at or before a carried-out deletion: it belongs to the deleted chat.
  const wipedAt = Object.hasOwn(data.wiped, sender) ? data.wiped[sender] : 0;
  if (p.ts <= wipedAt) return null;
  const key = `${sender.slice(0, KEY_SENDER_CHARS)}:${p.id}`;
  if (Object.hasOwn(data.seenAt, key)) return null;
  return { sender, p, c, key };
}

// A wipe or timer dated well before the chat began was meant for an earlier chat.
const beforeChat = (c, ts) => ts < (c.since || 0) - MAX_FUTURE_MS;

/**
 * Applies one fetched message (`sender`, `payload`) to the account state.
 * Returns "new" (a text in a request chat), "msg" (a text in an accepted
 * chat), null (a text the user is looking at), or undefined (ignored,
 * refused, or a timer change or deletion).
 */
export function handleIncoming(m) {
  const now = env.now();
  const a = accept(m, now);
  if (!a) return undefined;
  const { sender, p, key } = a;
  let c = a.c;
  const data = S.data;
  let body = null;
  if (p.t === 'msg') {
    body = cutBody(p.body);
    if ((!c || c.request) && !requestRoom(c, body)) {
      // Still deleted from the nodes; the chat tells the user something was refused.
      if (c && !c.over) {
        c.over = true;
        touch(c);
      }
      return undefined;
    }
    // Timer changes and deletions protect themselves by their own times.
    remember(key, Math.min(p.ts, now), now);
  }
  if (p.t === 'wipe') {
    if (beforeChat(c, p.ts)) return undefined;
    // A request chat leaves nothing behind: a stranger could otherwise fill
    // this memory one deletion at a time. Its texts are kept out by their seen keys.
    if (!c.request) {
      data.wiped[sender] = p.ts;
      capWiped(data.wiped);
      noteGone(c, now);
    }
    delete data.contacts[sender];
    touch();
    if (S.open === sender) {
      S.open = null;
      screen.closeSheet();
      // The list first, so that the chat's note is there to take the focus.
      screen.chats();
      screen.thread();
    }
    return undefined;
  }
  if (p.t === RCPT) {
    if (applyReceipt(c, p)) touch(c);
    return undefined;
  }
  const ttl = cleanTtl(p.ttl);
  if (p.t === 'timer') {
    if (c.request || beforeChat(c, p.ts)) return undefined;
    if (applyTimer(c, p, ttl, now)) c.last = now;
    return undefined;
  }
  if (!c) {
    c = newContact(sender, now, true);
    data.contacts[sender] = c;
    forgetGone(sender);
  }
  const kind = c.request ? 'new' : 'msg';
  applyTimer(c, p, ttl, now);
  takeSuggestion(c, p);
  // The reader's countdown starts only when the text is read.
  // `pid`, the sender's own ID of the text, is what a receipt names.
  c.msgs.push({ id: rid(), dir: 'in', body, ts: Math.min(p.ts, now), ttl, read: false, exp: 0, pid: p.id });
  touch(c);
  c.unread = (c.unread || 0) + 1;
  c.last = now;
  if (!c.request) noteDelivered(sender, p.id);
  if (S.open === sender && !env.hidden() && env.focused()) return null;
  return kind;
}
