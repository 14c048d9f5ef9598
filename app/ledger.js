// What the device holds of the open account, and what a save must change.
//
// The account state is stored as sealed records: one account record (every
// field but the chats, and the names of the chat records), one record per
// chat (the contact without its messages, and the list of its chunks), and
// the chat's messages in chunks of bounded size, oldest first. Record names
// are random, so a name tells nothing about whose chat or which message it
// holds, and each record is sealed with its name bound in, so records cannot
// be swapped for one another on disk.
//
// The ledger remembers, per record, the text last committed to the device; a
// save writes exactly the records whose text differs. Messages are compared
// only for chats whose message list changed: pushed or filtered (seen from
// the list itself) or edited in place (told through `touch`). A chat's older
// chunks stay on the device until the reader asks for them; each chunk's
// entry in its chat record carries its count and its earliest erase time, so
// the sweep finds every message whose time runs out without reading the rest.
import { isRecord, jsonText, open, seal, td, te } from '../core/index.js';
import { rid } from './rid.js';

/** The account record's name: there is one per device, so its name tells nothing. */
export const ACCOUNT_REC = 'account';
/** A chunk is closed to new messages at this many messages... */
export const CHUNK_MAX_MSGS = 200;
/** ...or at this many characters of JSON, which keeps a send's write small. */
export const CHUNK_MAX_CHARS = 16384;

const newName = () => rid() + rid();

/** Sealed bytes of record `name` holding `text`. */
export const sealRecord = (key, name, text) => seal(key, te(text), te(name));

/** The parsed JSON of a sealed record; fails for another name, key or damage. */
export async function openRecord(key, name, bytes) {
  return JSON.parse(td(await open(key, bytes, te(name))));
}

// The ledger of the open account. Replaced whole on entering, dropped on
// leaving: it holds the texts of what it saw, which are the account's own.
function emptyLedger() {
  return {
    // contact object -> { name, text, chunks, msgs, n, last }
    books: new Map(),
    // message object -> the chunk entry that holds it on the device
    owner: new WeakMap(),
    account: null,
    // Chat records that could not be read: listed on, so nothing is lost.
    keep: [],
    // Records to delete with the next save (chunks emptied by the sweep).
    dels: new Set(),
    // Chats whose messages were edited in place since the last save.
    dirty: new Set(),
    // The first save replaces whatever the device held (another account's
    // records, or damage), rather than leaving it beside ours.
    clear: false,
  };
}

export let L = emptyLedger();

/** A fresh ledger: nothing is known to be on the device yet. */
export function forget(clear = true) {
  L = emptyLedger();
  L.clear = clear;
}

// Raised by every `touch`: whoever must know whether a step changed the
// state compares it before and after.
export let edits = 0;

/**
 * The state changed; `c`, when given, is the chat whose messages changed in
 * place (a status, a read mark), which a save cannot see from the list.
 */
export function touch(c) {
  edits += 1;
  if (c) L.dirty.add(c);
}

const entryOf = (e) => ({ id: e.name, n: e.n, exp: e.exp });

// Earliest erase time among `msgs`, 0 when none will be erased.
function earliest(msgs) {
  let exp = 0;
  for (const m of msgs) if (m.exp > 0 && (exp === 0 || m.exp < exp)) exp = m.exp;
  return exp;
}

// The chunks of chat book `b` for messages `msgs`, keeping every message in
// the chunk that holds it now; new messages join the chunk before them until
// it is full, then open a new one.
function rechunk(b, msgs, puts, dels) {
  const older = b.chunks.filter((e) => !e.loaded);
  const mine = new Set(b.chunks.filter((e) => e.loaded));
  const groups = [];
  const took = new Set();
  let cur = null;
  for (const m of msgs) {
    const s = jsonText(m);
    const e = L.owner.get(m);
    if (e && mine.has(e) && (cur?.entry === e || !took.has(e))) {
      if (cur?.entry !== e) {
        cur = { entry: e, parts: [], msgs: [], chars: 0 };
        groups.push(cur);
        took.add(e);
      }
    } else if (!cur || cur.parts.length >= CHUNK_MAX_MSGS || cur.chars + s.length > CHUNK_MAX_CHARS) {
      cur = { entry: { name: newName(), n: 0, exp: 0, text: null, loaded: true }, parts: [], msgs: [], chars: 0 };
      groups.push(cur);
      took.add(cur.entry);
    }
    cur.parts.push(s);
    cur.msgs.push(m);
    cur.chars += s.length + 1;
  }
  for (const g of groups) {
    g.text = `[${g.parts.join(',')}]`;
    g.n = g.msgs.length;
    g.exp = earliest(g.msgs);
    if (g.text !== g.entry.text) puts.push([g.entry.name, g.text]);
  }
  for (const e of mine) if (!took.has(e)) dels.push(e.name);
  const list = [...older.map(entryOf), ...groups.map((g) => ({ id: g.entry.name, n: g.n, exp: g.exp }))];
  const apply = () => {
    for (const g of groups) {
      Object.assign(g.entry, { text: g.text, n: g.n, exp: g.exp });
      for (const m of g.msgs) L.owner.set(m, g.entry);
    }
    b.chunks = [...older, ...groups.map((g) => g.entry)];
  };
  return { list, apply };
}

/**
 * What a save of `data` must write: `puts` (name, text), `dels` (names),
 * `clear`, and `apply()` to run once the device has committed it. Reads the
 * state synchronously, so the plan is the state as it was at this moment.
 */
export function plan(data) {
  const ledger = L;
  const puts = [];
  const dels = [...ledger.dels];
  const after = [];
  const dirty = ledger.dirty;
  ledger.dirty = new Set();
  const names = [];
  const live = new Set();
  for (const c of Object.values(data.contacts)) {
    live.add(c);
    let b = ledger.books.get(c);
    if (!b) {
      b = { name: newName(), text: null, chunks: [], msgs: null, n: 0, last: null };
      ledger.books.set(c, b);
    }
    names.push(b.name);
    const msgs = Array.isArray(c.msgs) ? c.msgs : [];
    const n = msgs.length;
    const last = msgs[n - 1];
    let list;
    if (dirty.has(c) || b.msgs !== msgs || b.n !== n || b.last !== last) {
      const r = rechunk(b, msgs, puts, dels);
      list = r.list;
      after.push(() => {
        r.apply();
        Object.assign(b, { msgs, n, last });
      });
    } else {
      list = b.chunks.map(entryOf);
    }
    for (const e of b.chunks) {
      if (e.loaded || e.pending === undefined) continue;
      const text = e.pending;
      puts.push([e.name, text]);
      after.push(() => {
        if (e.pending === text) delete e.pending;
      });
    }
    const { msgs: _, ...contact } = c;
    const text = jsonText({ contact, chunks: list });
    if (text !== b.text) {
      puts.push([b.name, text]);
      after.push(() => {
        b.text = text;
      });
    }
  }
  for (const [c, b] of ledger.books) {
    if (live.has(c)) continue;
    dels.push(b.name, ...b.chunks.map((e) => e.name));
    after.push(() => ledger.books.delete(c));
  }
  const { contacts: _, ...rest } = data;
  const account = jsonText({ data: rest, chats: [...names, ...ledger.keep] });
  if (account !== ledger.account) puts.push([ACCOUNT_REC, account]);
  const clear = ledger.clear;
  return {
    puts,
    dels,
    clear,
    empty: puts.length === 0 && dels.length === 0 && !clear,
    apply() {
      if (L !== ledger) return;
      for (const f of after) f();
      for (const name of dels) ledger.dels.delete(name);
      ledger.account = account;
      ledger.clear = false;
    },
    // Refused: the in-place edits are still to be written.
    undo() {
      for (const c of dirty) ledger.dirty.add(c);
    },
  };
}

/**
 * The account as the device holds it under `key`: `{ data, ledger }`, or
 * null when there is no account record or it does not open under this key
 * (another account's, or damaged). Fails when the device cannot be read.
 * Each chat comes
 * with its newest chunk; a chat record that cannot be read stays listed,
 * and a chunk that cannot be read stays where it is.
 */
export async function readAccount(read, key, fresh) {
  const held = await read([ACCOUNT_REC]);
  if (!held.has(ACCOUNT_REC)) return null;
  let acct;
  try {
    acct = await openRecord(key, ACCOUNT_REC, held.get(ACCOUNT_REC));
  } catch {
    return null;
  }
  if (!isRecord(acct) || !isRecord(acct.data) || !Array.isArray(acct.chats)) return null;
  const ledger = emptyLedger();
  const names = acct.chats.filter((n) => typeof n === 'string');
  const chatBytes = await read(names);
  const chats = [];
  for (const name of names) {
    try {
      const rec = await openRecord(key, name, chatBytes.get(name));
      if (!isRecord(rec) || !isRecord(rec.contact) || typeof rec.contact.id !== 'string' || !Array.isArray(rec.chunks)) throw new Error('bad chat');
      const chunks = rec.chunks.map((e) => {
        if (!isRecord(e) || typeof e.id !== 'string') throw new Error('bad chunk entry');
        return { name: e.id, n: Number(e.n) || 0, exp: Number(e.exp) || 0, text: null, loaded: false };
      });
      chats.push({ name, contact: rec.contact, chunks });
    } catch {
      ledger.keep.push(name);
    }
  }
  const newest = chats.map((ch) => ch.chunks[ch.chunks.length - 1]).filter(Boolean);
  const chunkBytes = await read(newest.map((e) => e.name));
  const contacts = {};
  for (const ch of chats) {
    if (Object.hasOwn(contacts, ch.contact.id)) {
      ledger.keep.push(ch.name);
      continue;
    }
    const c = { ...ch.contact, msgs: [] };
    const e = ch.chunks[ch.chunks.length - 1];
    if (e) {
      const msgs = await openChunk(key, e.name, chunkBytes.get(e.name));
      if (msgs) {
        c.msgs = msgs;
        e.loaded = true;
        e.text = jsonText(msgs);
        for (const m of msgs) ledger.owner.set(m, e);
      }
    }
    contacts[c.id] = c;
    const last = c.msgs[c.msgs.length - 1];
    ledger.books.set(c, { name: ch.name, text: null, chunks: ch.chunks, msgs: c.msgs, n: c.msgs.length, last });
  }
  const data = { ...fresh, ...acct.data, contacts };
  // The texts as read: a save writes only what changes from here.
  for (const [c, b] of ledger.books) {
    const { msgs: _, ...contact } = c;
    b.text = jsonText({ contact, chunks: b.chunks.map(entryOf) });
  }
  const { contacts: _, ...rest } = data;
  ledger.account = jsonText({ data: rest, chats: [...[...ledger.books.values()].map((b) => b.name), ...ledger.keep] });
  return { data, ledger };
}

// A chunk's messages, or null when it is missing or does not open.
async function openChunk(key, name, bytes) {
  if (!bytes) return null;
  try {
    const msgs = await openRecord(key, name, bytes);
    return Array.isArray(msgs) && msgs.every(isRecord) ? msgs : null;
  } catch {
    return null;
  }
}

/** Makes `ledger` (from readAccount) the open account's. */
export function install(ledger) {
  L = ledger;
}

/** Whether chat `c` has older chunks still on the device. */
export function hasOlder(c) {
  const b = L.books.get(c);
  return Boolean(b && b.chunks.length > 0 && !b.chunks[0].loaded);
}

/**
 * Reads chat `c`'s next older chunk and puts its messages before the ones
 * in memory. False when there is none, it cannot be read, or the account
 * changed meanwhile.
 */
export async function loadOlder(read, key, c) {
  const ledger = L;
  const b = ledger.books.get(c);
  if (!b) return false;
  const at = b.chunks.findIndex((e) => e.loaded);
  const e = b.chunks[(at < 0 ? b.chunks.length : at) - 1];
  if (!e) return false;
  let msgs;
  if (e.pending !== undefined) {
    msgs = JSON.parse(e.pending);
  } else {
    const bytes = (await read([e.name])).get(e.name);
    msgs = await openChunk(key, e.name, bytes);
  }
  if (L !== ledger || !msgs || e.loaded || ledger.books.get(c) !== b || !b.chunks.includes(e)) return false;
  // An entry whose rewrite waits keeps no committed text: the save writes it.
  e.text = e.pending !== undefined ? null : jsonText(msgs);
  delete e.pending;
  e.loaded = true;
  for (const m of msgs) ledger.owner.set(m, e);
  c.msgs.unshift(...msgs);
  if (b.msgs === c.msgs) b.n = c.msgs.length;
  if (e.text === null) ledger.dirty.add(c);
  return true;
}

/**
 * Chunks on the device, not in memory, holding a message whose time ran
 * out by `now`: `[c, entry]` pairs.
 */
export function dueOlder(now) {
  const due = [];
  for (const [c, b] of L.books) {
    for (const e of b.chunks) if (!e.loaded && !e.sweeping && e.exp > 0 && e.exp <= now) due.push([c, e]);
  }
  return due;
}

/**
 * Erases from chunk `e` of chat `c`, which is not in memory, the messages
 * whose time ran out by `now`. The chunk's new text (or its deletion) is
 * written by the next save, together with its chat record. True when the
 * chunk changed.
 */
export async function sweepOlder(read, key, c, e, now) {
  const ledger = L;
  e.sweeping = true;
  try {
    let msgs;
    if (e.pending !== undefined) msgs = JSON.parse(e.pending);
    else msgs = await openChunk(key, e.name, (await read([e.name])).get(e.name));
    const b = ledger.books.get(c);
    if (L !== ledger || !b || e.loaded || !b.chunks.includes(e)) return false;
    if (!msgs) {
      // Unreadable: nothing of it can be erased; it is not asked for again.
      e.exp = 0;
      return false;
    }
    const kept = msgs.filter((m) => !(m.exp > 0 && m.exp <= now));
    if (kept.length === 0) {
      b.chunks = b.chunks.filter((x) => x !== e);
      ledger.dels.add(e.name);
      delete e.pending;
    } else {
      e.pending = jsonText(kept);
      e.n = kept.length;
    }
    e.exp = earliest(kept);
    return true;
  } finally {
    e.sweeping = false;
  }
}
