// Another device of the same account. A device that restores an account
// from its words tells the devices that held it until then: it seals one
// note, `{ t: "restored", ts, dev }`, the time of the restore and a random
// value of the restoring device, nothing else. The note goes to a mailbox of
// its own, whose key every device derives from the account's seed, and
// nobody deletes it: every device of the account reads it whenever it is
// online, and it stays for as long as nodes keep mail. The account's own
// mailbox stays empty between texts, so a fetch can still wait at its node
// for mail. A device that held the account shows a banner until the person
// dismisses it.
//
// The envelope proves its sender: only the account's own key seals a note
// that opens as sent by the account. A copy read again, or an old note
// replayed, changes nothing: a note counts only with a device value not shown
// yet, a time later than the last one shown and later than this device's own
// restore.
//
// Nodes keep mail in memory only and for a bounded time, and a node that
// restarts loses it. While the note should still be there, the restoring
// device checks that its reads still find it, and seals it again when they
// do not, at most once a day.
import { S } from './state.js';
import { env } from './env.js';
import { persist } from './persist.js';
import { screen } from './screen.js';
import { edits, touch } from './ledger.js';
import { changed } from './changed.js';
import { textsWait } from './short-path.js';
import { SALT, hex, hkdf, identityFromSeed, isRecord, rand } from '../core/index.js';
import { DEFAULTS, LumrikClient, SWARM_SIZE } from '../relay/index.js';

export const NOTE_KIND = 'restored';
/** Random bytes of a device value; stored and sent as lower-case hex. */
export const DEVICE_BYTES = 16;
/** How long the note is kept on the nodes: the longest any node keeps mail by default. */
export const NOTE_TTL_S = DEFAULTS.ttlMax;
/** How long after a restore the note is sent again when it went missing. */
export const NOTE_LIFE_MS = NOTE_TTL_S * 1000;
/** Least time between two sends of the note. */
export const NOTE_RESEND_MS = 24 * 3600 * 1000;
/** How far ahead of this device's clock a note may be dated. */
export const NOTE_FUTURE_MS = 10 * 60 * 1000;
/**
 * How often a device reads the notes' mailbox while it is connected: a device
 * online while another restores hears of it within about a minute, for one
 * small read a minute.
 */
export const NOTES_EVERY_MS = 60 * 1000;
/** What the notes' mailbox key is derived under, from the account's seed. */
export const NOTES_INFO = 'restore-notes';
const SEED_BYTES = 16;

const DEVICE_HEX = new RegExp(`^[0-9a-f]{${DEVICE_BYTES * 2}}$`);

/** The note of a restore at `at` by device `dev`. */
export const notePayload = (at, dev) => ({ t: NOTE_KIND, ts: at, dev });

/**
 * The restore time and device value of a payload, or null when it is no
 * note or out of bounds: a whole number of ms, not older than a note is
 * kept and not dated ahead; a device value of exactly DEVICE_BYTES in hex.
 */
export function readNote(p, now) {
  if (!isRecord(p) || p.t !== NOTE_KIND) return null;
  const { ts, dev } = p;
  if (!Number.isSafeInteger(ts) || now - ts > NOTE_LIFE_MS || ts - now > NOTE_FUTURE_MS) return null;
  if (typeof dev !== 'string' || !DEVICE_HEX.test(dev)) return null;
  return { at: ts, dev };
}

/**
 * This device restored the account at `now`: it takes a device value of its
 * own and owes the other device a note. The caller saves.
 */
export function markRestored(data, now) {
  data.device = hex(rand(DEVICE_BYTES));
  data.restoreNote = { at: now, sentAt: 0 };
}

/** The account whose mailbox holds the notes of account seed `seed`. */
export async function notesIdentity(seed) {
  const derived = await hkdf(seed, SALT, NOTES_INFO, SEED_BYTES);
  try {
    return await identityFromSeed(derived);
  } finally {
    derived.fill(0);
  }
}

/** How the notes' mailbox is read; tests replace it. */
export const notesParts = {
  /** A client of the notes' mailbox on the transport, directory and guard of client `main`. */
  client(identity, main, turn) {
    const client = new LumrikClient(identity, main.transport, main.bootstrap);
    client.nodes = main.nodes;
    client.guard = main.guard;
    // Within the swarm: a node outside it holds no note.
    client.turn = turn % SWARM_SIZE;
    return client;
  },
};

// Per unlocked account, in memory: the notes' mailbox account, when it was
// last read, and whether a read is under way.
const notesOf = new WeakMap();

const owed = (data, now) => isRecord(data.restoreNote) && typeof data.restoreNote.at === 'number' && now - data.restoreNote.at < NOTE_LIFE_MS;

// Seals this device's note when it is owed: never sent yet, or missing from
// the mailbox a day or more after the last send.
async function sendOwn(data, client, to, found, now) {
  const note = data.restoreNote;
  const sentAt = typeof note.sentAt === 'number' ? note.sentAt : 0;
  if (!owed(data, now) || found || (sentAt > 0 && now - sentAt < NOTE_RESEND_MS)) return;
  await client.send(to, notePayload(note.at, data.device), { ttl: NOTE_TTL_S });
  if (S.data !== data) return;
  note.sentAt = now;
  touch();
  persist();
}

/**
 * Reads the notes' mailbox, at most every NOTES_EVERY_MS, without deleting
 * anything: another device's note puts up the banner, and this device's own
 * is sealed again when it went missing. Nothing goes out while texts wait
 * for a longer path. Never raises; a failed read is tried after the next fetch.
 */
export async function checkNotes() {
  const data = S.data;
  const main = S.client;
  const now = env.now();
  if (!data || !main || !S.seed) return;
  let st = notesOf.get(data);
  if (!st) {
    st = { at: 0, busy: false, id: null, turn: 0 };
    notesOf.set(data, st);
  }
  if (st.busy || now - st.at < NOTES_EVERY_MS) return;
  st.busy = true;
  try {
    st.id ??= await notesIdentity(S.seed);
    const client = notesParts.client(st.id, main, st.turn);
    // Each read asks the next node of the swarm, so one that is down stands in the way of no read after it.
    st.turn += 1;
    let got;
    try {
      got = await client.fetch();
    } finally {
      client.close();
    }
    if (S.data !== data) return;
    st.at = now;
    const before = edits;
    let found = false;
    for (const m of got.messages) {
      if (!isRecord(m) || m.sender !== S.identity.id) continue;
      if (readNote(m.payload, now)?.dev === data.device) found = true;
      else takeNote(m.payload, now);
    }
    if (edits !== before) changed();
    if (!textsWait()) await sendOwn(data, main, st.id.id, found, now);
  } catch {
    // read again after the next fetch
  } finally {
    st.busy = false;
  }
}

/**
 * Takes note payload `p`, fetched as sent by this very account: a restore by
 * another device puts up the banner, unless it is a note already shown, an
 * older one, this device's own, or one made before this device's restore.
 */
export function takeNote(p, now) {
  const data = S.data;
  const note = data ? readNote(p, now) : null;
  if (!note || note.dev === data.device) return;
  // A restore before this device's own is one it was restored over.
  if (isRecord(data.restoreNote) && !(note.at > data.restoreNote.at)) return;
  const last = isRecord(data.otherRestore) ? data.otherRestore : null;
  if (last && (last.dev === note.dev || !(note.at > last.at))) return;
  data.otherRestore = { at: note.at, dev: note.dev, up: true };
  touch();
}

/** When another device restored the account, while its banner is up; else null. */
export function otherRestore() {
  const r = S.data?.otherRestore;
  return isRecord(r) && r.up === true && typeof r.at === 'number' ? r.at : null;
}

/** The person read the banner; what it was about is still remembered, so no copy brings it back. */
export function dismissRestore() {
  const r = S.data?.otherRestore;
  if (!isRecord(r) || r.up !== true) return;
  r.up = false;
  touch();
  persist();
  screen.chats();
}
