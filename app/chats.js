// What the person does with chats: opening and leaving one, starting one
// with an account ID, accepting a request and naming a contact.
import { S, contact, newContact } from './state.js';
import { screen } from './screen.js';
import { changed, markRead } from './changed.js';
import { loadLatest, persist } from './persist.js';
import { newestOut } from './ledger.js';
import { env } from './env.js';
import { readId } from './safety.js';
import { forgetGone, takeGone } from './gone.js';
import { sendReceiptsSaved, tellAccepted } from './receipts.js';

/** The ID of chat `c`'s first text not read yet, or null. */
export function firstUnread(c) {
  const m = c?.msgs.find((x) => x.dir === 'in' && !x.read);
  return m ? m.id : null;
}

// The open chat is kept with the account, so that unlocking (a lock drops
// everything in memory) comes back to it.
function keepOpen(id) {
  if (!S.data || (S.data.openChat ?? null) === id) return false;
  if (id) S.data.openChat = id;
  else delete S.data.openChat;
  return true;
}

export function openChat(id) {
  const c = contact(id);
  if (S.open !== id) S.newFrom = firstUnread(c);
  S.open = id;
  const kept = keepOpen(id);
  if (markRead() || kept) persist();
  if (c && newestOut(c)) {
    // Its messages come from the device; read marks follow them.
    loadLatest([id]).then(() => {
      if (S.open !== id || contact(id) !== c) return;
      S.newFrom ??= firstUnread(c);
      changed(true);
    });
  }
  screen.chats();
  screen.thread(true);
}

export function closeChat() {
  S.open = null;
  if (keepOpen(null)) persist();
  screen.chats();
  screen.thread();
}

/** The chat to show on entering: the one open when the account was last left, if it is still there. */
export function reopened(data) {
  const id = data.openChat;
  return typeof id === 'string' && Object.hasOwn(data.contacts, id) ? id : null;
}

/**
 * Starts (or opens) the chat with the account ID in `idText`, plain or
 * checked, and names it `name` when that holds more than white space.
 * Resolves to the text key of what is wrong with the ID, or null once the
 * chat is open (or the account was locked meanwhile).
 */
export async function startChat(idText, name) {
  const data = S.data;
  const { id, checked, problem } = await readId(idText);
  if (S.data !== data || !data) return null;
  if (problem) return problem;
  if (id === S.identity.id) return 'new.self';
  let c = contact(id);
  if (!c) {
    c = newContact(id, env.now(), false);
    // Typed without check characters, a typo would go unnoticed: the chat
    // says so until the safety code was compared.
    if (!checked) c.unchecked = true;
    S.data.contacts[id] = c;
    forgetGone(id);
  }
  const trimmed = String(name).trim();
  if (trimmed) c.name = trimmed;
  // Starting a chat with the sender of a request accepts it.
  acceptRequest(c);
  screen.closeSheet();
  persist();
  openChat(id);
  sendReceiptsSaved();
  return null;
}

/**
 * Starts a new chat with the account whose chat the other side deleted on
 * both devices, from its note: under the name given to it here and holding
 * the reply that was being written, and opens it. What the deleted chat held
 * stays refused; the new one starts now.
 */
export function restartChat(id) {
  if (!S.data || contact(id)) return;
  const n = takeGone(id);
  if (!n) return;
  const c = newContact(id, env.now(), false);
  c.name = n.name;
  if (n.unchecked) c.unchecked = true;
  if (n.draft) c.draft = n.draft;
  S.data.contacts[id] = c;
  persist();
  openChat(id);
}

/**
 * Makes request chat `c` an accepted one: its limits are lifted and its
 * sender is told, under the rules of every receipt, which texts arrived.
 * Saving and sending are the caller's.
 */
export function acceptRequest(c) {
  if (c.request) tellAccepted(c);
  c.request = false;
  delete c.over;
}

/** Accepts request chat `c`, named `name` when that holds more than white space. */
export function accept(c, name = '') {
  acceptRequest(c);
  const trimmed = String(name).trim();
  if (trimmed) c.name = trimmed;
  changed();
  sendReceiptsSaved();
}

/** An empty name shows the short ID again. A chat deleted meanwhile stays deleted. */
export function rename(c, name) {
  if (contact(c.id) !== c) return;
  c.name = String(name).trim();
  changed();
}

/**
 * Marks contact `c` verified after the person compared the safety code, or
 * takes the mark back. Absent means not verified, as in older states.
 */
export function setVerified(c, on) {
  if (contact(c.id) !== c) return;
  if (on) {
    c.verified = true;
    delete c.unchecked;
  } else {
    delete c.verified;
  }
  changed();
}
