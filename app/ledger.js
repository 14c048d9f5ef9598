// What the device holds of the open account, and what a save must change.
//
// The account state is stored as sealed records: one account record (every
// field but the chats, and the names of the list records), list records
// that each hold the index entries of up to LIST_MAX_CHATS chats (the
// contact without its messages, the list of its chunks and a preview of its
// last entry), and each chat's messages in chunks of bounded size, oldest
// first. Record names are random, so a name tells nothing about whose chat
// or which message it holds, and each record is sealed with its name bound
// in, so records cannot be swapped for one another on disk.
//
// Entering reads the account record and the list records only: the chat
// list is drawn from the index, and a chat's messages are read when it is
// opened or something must change in it. The exceptions are read at once:
// request chats (a new text must count what they hold) and chats with texts
// still to send.
//
// The ledger remembers, per record, what was last committed to the device; a
// save writes exactly the records that differ. For a chat's index entry that
// is not its text but the contact's fields as committed, compared one level
// deep (so a field holding an object is replaced, never edited in place),
// and a count of the changes the ledger itself made to the entry's chunk
// list, preview or flags: entering 1,000 chats keeps no copy of their
// entries, and a save builds the texts of the changed chats and their lists
// only. Messages are compared
// only for chats whose message list changed: pushed or filtered (seen from
// the list itself) or edited in place (told through `touch`). Chunks not in
// memory stay on the device until asked for; each chunk's entry carries its
// count and its earliest erase time, so the sweep finds every message whose
// time runs out without reading the rest.
import { importSealKey, isRecord, jsonText, open, seal, td, te } from '../core/index.js';
import { rid } from './rid.js';
import { unsent } from './state.js';

/** The account record's name: there is one per device, so its name tells nothing. */
export const ACCOUNT_REC = 'account';
/** A chunk is closed to new messages at this many messages... */
export const CHUNK_MAX_MSGS = 200;
/** ...or at this many characters of JSON, which keeps a send's write small. */
export const CHUNK_MAX_CHARS = 16384;
/**
 * A list record holds the index entries of this many chats: entering reads
 * few records, and a change in one chat rewrites a few dozen entries.
 */
export const LIST_MAX_CHATS = 32;
/** A preview keeps this many UTF-16 code units of the last text: a list row shows no more. */
export const PEEK_CHARS = 120;

const newName = () => rid() + rid();

/** Sealed bytes of record `name` holding `text`. */
export const sealRecord = (key, name, text) => seal(key, te(text), te(name));

/**
 * The text of a sealed record, decoded by `decode`; fails for another name,
 * key or damage.
 */
export async function openText(key, name, bytes, decode = td) {
  return decode(await open(key, bytes, te(name)));
}

/** The parsed JSON of a sealed record; fails for another name, key or damage. */
export async function openRecord(key, name, bytes) {
  return JSON.parse(await openText(key, name, bytes));
}

// The ledger of the open account. Replaced whole on entering, dropped on
// leaving: it holds the texts of what it saw, which are the account's own.
function emptyLedger() {
  return {
    // contact object -> { list, seen, made, saved, chunks, msgs, n, last, peek, load }
    // (`seen`: the contact's fields as last committed; `made` counts the
    // ledger's own changes to the entry, `saved` is that count as committed)
    books: new Map(),
    // The list records in their stored order: { name, books, extra, gone },
    // `gone` while a chat removed from it is not committed.
    lists: [],
    // message object -> the chunk entry that holds it on the device
    owner: new WeakMap(),
    account: null,
    // List records that could not be read: listed on, so nothing is lost.
    keep: [],
    // Records to delete with the next save (chunks emptied by the sweep).
    dels: new Set(),
    // Chats whose messages were edited in place since the last save.
    dirty: new Set(),
    // The first save replaces whatever the device held (another account's
    // records, or damage), rather than leaving it beside ours.
    clear: false,
    // The storage key as imported for sealing: once per entry, not per record.
    key: null,
  };
}

export let L = emptyLedger();

/** A fresh ledger: nothing is known to be on the device yet. */
export function forget(clear = true) {
  L = emptyLedger();
  L.clear = clear;
}

/** The open account's storage key `raw` as a key for sealing records; imported once per ledger. */
export function recordKey(raw) {
  const ledger = L;
  if (ledger.key?.raw !== raw) ledger.key = { raw, key: importSealKey(raw) };
  return ledger.key.key;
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

// Contact `c`'s own fields but its messages, flat: name, value, name, value.
function fieldsOf(c) {
  const out = [];
  for (const k in c) if (k !== 'msgs') out.push(k, c[k]);
  return out;
}

// Whether contact `c` has the fields `seen` (from fieldsOf), in their order.
function sameFields(seen, c) {
  if (!seen) return false;
  let i = 0;
  for (const k in c) {
    if (k === 'msgs') continue;
    if (seen[i] !== k || !Object.is(seen[i + 1], c[k])) return false;
    i += 2;
  }
  return i === seen.length;
}

const samePeek = (a, b) => a === b || (Boolean(a) && Boolean(b) && a.dir === b.dir && a.ts === b.ts && a.v === b.v && a.body === b.body);

// A book whose entry is not yet on the device as it now stands.
const newBook = () => ({ list: null, seen: null, made: 1, saved: 0, chunks: [], msgs: null, n: 0, last: null, peek: null, load: false });

// Earliest erase time among `msgs`, 0 when none will be erased.
function earliest(msgs) {
  let exp = 0;
  for (const m of msgs) if (m.exp > 0 && (exp === 0 || m.exp < exp)) exp = m.exp;
  return exp;
}

// The chunks of chat book `b` for messages `msgs`, keeping every message in
// the chunk that holds it now; new messages join the chunk before them until
// it is full, then open a new one. With `from`, the messages before it are
// known to fill the chunks before the newest one in memory, unchanged, so
// only the rest is looked at: a text added to a long history costs its chunk.
function rechunk(b, msgs, puts, dels, from = 0) {
  const older = b.chunks.filter((e) => !e.loaded);
  const loaded = b.chunks.filter((e) => e.loaded);
  const mine = new Set(loaded);
  const same = from > 0 ? loaded.slice(0, -1) : [];
  const groups = same.map((e) => ({ entry: e, same: true }));
  const took = new Set(same);
  let cur = null;
  for (let i = from; i < msgs.length; i++) {
    const m = msgs[i];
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
    if (g.same) {
      Object.assign(g, { text: g.entry.text, n: g.entry.n, exp: g.entry.exp });
      continue;
    }
    g.text = `[${g.parts.join(',')}]`;
    g.n = g.msgs.length;
    g.exp = earliest(g.msgs);
    if (g.text !== g.entry.text) puts.push([g.entry.name, g.text]);
  }
  for (const e of mine) if (!took.has(e)) dels.push(e.name);
  const list = [...older.map(entryOf), ...groups.map((g) => ({ id: g.entry.name, n: g.n, exp: g.exp }))];
  const apply = () => {
    for (const g of groups) {
      if (g.same) continue;
      Object.assign(g.entry, { text: g.text, n: g.n, exp: g.exp });
      for (const m of g.msgs) L.owner.set(m, g.entry);
    }
    b.chunks = [...older, ...groups.map((g) => g.entry)];
  };
  return { list, apply };
}

// Where the newest chunk in memory of chat book `b` begins in `msgs`, when
// `msgs` is the list last saved with texts added at its end; else 0.
function appendedFrom(ledger, b, msgs) {
  const e = b.chunks[b.chunks.length - 1];
  if (!e?.loaded || b.msgs !== msgs || msgs.length <= b.n || b.n === 0 || msgs[b.n - 1] !== b.last) return 0;
  const from = b.n - e.n;
  return from > 0 && ledger.owner.get(msgs[from]) === e && ledger.owner.get(msgs[from - 1]) !== e ? from : 0;
}

// What a chat's row shows of its last entry when its messages are not in
// memory: no more than the row can show.
function peekOf(m) {
  const p = { dir: m.dir, ts: m.ts };
  if (m.dir === 'sys') p.v = m.v;
  else if (typeof m.body === 'string') p.body = cutPeek(m.body);
  return p;
}

// A cut between the halves of a surrogate pair drops the lone first half.
function cutPeek(text) {
  if (text.length <= PEEK_CHARS) return text;
  const cut = text.slice(0, PEEK_CHARS);
  const last = cut.charCodeAt(PEEK_CHARS - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

const isPeek = (p) => isRecord(p) && typeof p.dir === 'string' && typeof p.ts === 'number' && (p.body === undefined || typeof p.body === 'string');

// Whether chat book `b` has its newest chunk in memory, or no chunk at all.
const newestIn = (b) => b.chunks.length === 0 || b.chunks[b.chunks.length - 1].loaded;

// The index entry of chat `c`, as stored in its list record.
function entryText(c, b, chunks) {
  const { msgs: _, ...contact } = c;
  const entry = { contact, chunks };
  if (b.peek) entry.peek = b.peek;
  if (b.load) entry.load = true;
  return jsonText(entry);
}

// A new chat joins the last list record while it has room.
function placeBook(ledger, b) {
  let list = ledger.lists[ledger.lists.length - 1];
  if (!list || list.books.length + list.extra.length >= LIST_MAX_CHATS) {
    list = { name: newName(), books: [], extra: [], gone: false };
    ledger.lists.push(list);
  }
  list.books.push(b);
  b.list = list;
}

const listText = (list, texts) => `[${[...list.books.map((b) => texts.get(b)), ...list.extra].join(',')}]`;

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
  const texts = new Map();
  const live = new Set();
  const chatOf = new Map();
  for (const c of Object.values(data.contacts)) {
    live.add(c);
    let b = ledger.books.get(c);
    if (!b) {
      b = newBook();
      ledger.books.set(c, b);
      placeBook(ledger, b);
    }
    chatOf.set(b, c);
    const msgs = Array.isArray(c.msgs) ? c.msgs : [];
    const n = msgs.length;
    const last = msgs[n - 1];
    const wasIn = newestIn(b);
    let list;
    if (dirty.has(c) || b.msgs !== msgs || b.n !== n || b.last !== last) {
      const r = rechunk(b, msgs, puts, dels, dirty.has(c) ? 0 : appendedFrom(ledger, b, msgs));
      list = r.list;
      b.made += 1;
      after.push(() => {
        r.apply();
        Object.assign(b, { msgs, n, last });
      });
    } else {
      list = b.chunks.map(entryOf);
    }
    // Kept for the row while the messages are not in memory; what is in
    // memory decides otherwise, even when the sweep emptied it.
    const peek = last ? peekOf(last) : wasIn ? null : b.peek;
    if (!samePeek(peek, b.peek)) {
      b.peek = peek;
      b.made += 1;
    }
    const load = c.request === true || msgs.some(unsent) || (!wasIn && b.load);
    if (load !== b.load) {
      b.load = load;
      b.made += 1;
    }
    for (const e of b.chunks) {
      if (e.loaded || e.pending === undefined) continue;
      const text = e.pending;
      puts.push([e.name, text]);
      after.push(() => {
        if (e.pending === text) delete e.pending;
      });
    }
    if (b.made === b.saved && sameFields(b.seen, c)) continue;
    texts.set(b, entryText(c, b, list));
    const seen = fieldsOf(c);
    const made = b.made;
    after.push(() => {
      b.seen = seen;
      b.saved = made;
    });
  }
  for (const [c, b] of ledger.books) {
    if (live.has(c)) continue;
    dels.push(...b.chunks.map((e) => e.name));
    b.list.books = b.list.books.filter((x) => x !== b);
    b.list.gone = true;
    after.push(() => ledger.books.delete(c));
  }
  const names = [];
  ledger.lists = ledger.lists.filter((list) => {
    if (list.books.length + list.extra.length === 0) {
      dels.push(list.name);
      return false;
    }
    names.push(list.name);
    // A list whose entries are all as committed is as committed.
    if (!list.gone && !list.books.some((b) => texts.has(b))) return true;
    // Its other entries are written as they stand, which is as committed.
    for (const b of list.books) if (!texts.has(b)) texts.set(b, entryText(chatOf.get(b), b, b.chunks.map(entryOf)));
    puts.push([list.name, listText(list, texts)]);
    after.push(() => {
      list.gone = false;
    });
    return true;
  });
  const { contacts: _, ...rest } = data;
  const account = jsonText({ data: rest, lists: [...names, ...ledger.keep] });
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

// A chat's index entry as read, or null when it is not one.
function readEntry(en) {
  if (!isRecord(en) || !isRecord(en.contact) || typeof en.contact.id !== 'string' || !Array.isArray(en.chunks)) return null;
  const chunks = [];
  for (const e of en.chunks) {
    if (!isRecord(e) || typeof e.id !== 'string') return null;
    chunks.push({ name: e.id, n: Number(e.n) || 0, exp: Number(e.exp) || 0, text: null, loaded: false });
  }
  return { contact: en.contact, chunks, peek: isPeek(en.peek) ? en.peek : null, load: en.load === true };
}

/**
 * The account as the device holds it under `key`: `{ data, ledger }`, or
 * null when there is no account record or it does not open under this key
 * (another account's, or damaged). Fails when the device cannot be read.
 * Chats come without their messages, but for the chat left open, request
 * chats and chats with texts still to send, which come with their newest
 * chunk. A list record that cannot be read stays listed, an entry that
 * cannot be read stays in its list, and a chunk that cannot be read stays
 * where it is.
 */
export async function readAccount(read, raw, fresh) {
  const held = await read([ACCOUNT_REC]);
  if (!held.has(ACCOUNT_REC)) return null;
  const ledger = emptyLedger();
  ledger.key = { raw, key: importSealKey(raw) };
  const key = await ledger.key.key;
  let acct;
  try {
    acct = await openRecord(key, ACCOUNT_REC, held.get(ACCOUNT_REC));
  } catch {
    return null;
  }
  if (!isRecord(acct) || !isRecord(acct.data)) return null;
  // Records written before the index was gathered into lists name a record
  // per chat, holding the one entry.
  const listed = Array.isArray(acct.lists) ? acct.lists : acct.chats;
  if (!Array.isArray(listed)) return null;
  const names = listed.filter((n) => typeof n === 'string');
  const listBytes = await read(names);
  // Opened side by side: each waits on the engine's crypto, not on the others.
  const opened = await Promise.all(names.map((name) => openRecord(key, name, listBytes.get(name)).catch(() => null)));
  const contacts = {};
  const want = [];
  for (const [i, name] of names.entries()) {
    let entries = opened[i];
    if (isRecord(entries) && !Array.isArray(acct.lists)) entries = [entries];
    if (!Array.isArray(entries)) {
      ledger.keep.push(name);
      continue;
    }
    const list = { name, books: [], extra: [], gone: false };
    ledger.lists.push(list);
    for (const en of entries) {
      const chat = readEntry(en);
      if (!chat || Object.hasOwn(contacts, chat.contact.id)) {
        list.extra.push(jsonText(en));
        continue;
      }
      // The entry was parsed for this alone: its contact object is the chat's.
      const c = chat.contact;
      c.msgs = [];
      contacts[c.id] = c;
      const b = { list, seen: fieldsOf(c), made: 0, saved: 0, chunks: chat.chunks, msgs: c.msgs, n: 0, last: undefined, peek: chat.peek, load: chat.load };
      list.books.push(b);
      ledger.books.set(c, b);
      if (chat.chunks.length > 0 && (chat.load || c.id === acct.data.openChat)) want.push([c, b]);
    }
  }
  const newest = want.map(([, b]) => b.chunks[b.chunks.length - 1]);
  const chunkBytes = await read(newest.map((e) => e.name));
  const chunks = await Promise.all(newest.map((e) => openChunk(key, e.name, chunkBytes.get(e.name))));
  for (const [i, [c, b]] of want.entries()) {
    const e = newest[i];
    const msgs = chunks[i];
    if (!msgs) continue;
    c.msgs.push(...msgs);
    e.loaded = true;
    e.text = jsonText(msgs);
    for (const m of msgs) ledger.owner.set(m, e);
    Object.assign(b, { n: msgs.length, last: msgs[msgs.length - 1] });
  }
  const data = { ...fresh, ...acct.data, contacts };
  const { contacts: _, ...rest } = data;
  ledger.account = jsonText({ data: rest, lists: [...ledger.lists.map((l) => l.name), ...ledger.keep] });
  return { data, ledger };
}

/** The messages of a chunk's text, or null when it holds no list of messages. */
export function chunkMsgs(text) {
  try {
    const msgs = JSON.parse(text);
    return Array.isArray(msgs) && msgs.every(isRecord) ? msgs : null;
  } catch {
    return null;
  }
}

/** A chunk's messages, or null when it is missing or does not open. */
export async function openChunk(key, name, bytes) {
  if (!bytes) return null;
  try {
    return chunkMsgs(await openText(key, name, bytes));
  } catch {
    return null;
  }
}

/** Makes `ledger` (from readAccount) the open account's. */
export function install(ledger) {
  L = ledger;
}

/**
 * Chat `c`'s last entry: the newest message in memory or, while none of its
 * chunks is in memory, the preview kept in its index entry; null for none.
 */
export function lastOf(c) {
  if (c.msgs.length > 0) return c.msgs[c.msgs.length - 1];
  const b = L.books.get(c);
  return b && !newestIn(b) ? b.peek : null;
}

/** Whether chat `c`'s newest chunk is on the device and not in memory. */
export function newestOut(c) {
  const b = L.books.get(c);
  return Boolean(b && !newestIn(b));
}

/** The book the ledger keeps for chat `c`, if any: its chunk entries, oldest first. */
export const bookOf = (c) => L.books.get(c);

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
 * written by the next save, together with its chat's index entry. True when the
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
    // The row's preview must not outlive the text it shows.
    if (e === b.chunks[b.chunks.length - 1]) b.peek = kept.length > 0 ? peekOf(kept[kept.length - 1]) : null;
    b.made += 1;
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
