// What the person does with chats: opening and leaving one, starting one
// with an account ID, accepting a request and naming a contact.
import { S, contact, newContact } from './state.js';
import { screen } from './screen.js';
import { changed, markRead } from './changed.js';
import { persist } from './persist.js';
import { env } from './env.js';
import { isAccountId } from '../core/index.js';

export function openChat(id) {
  S.open = id;
  if (markRead()) persist();
  screen.chats();
  screen.thread(true);
}

export function closeChat() {
  S.open = null;
  screen.chats();
  screen.thread();
}

/**
 * Starts (or opens) the chat with the account ID in `idText` and names it
 * `name` when that holds more than white space. Returns the text key of what
 * is wrong with the ID, or null once the chat is open.
 */
export function startChat(idText, name) {
  // White space anywhere goes, so an ID pasted across lines works.
  const id = String(idText).replace(/\s+/g, '').toLowerCase();
  if (!isAccountId(id)) return 'new.bad';
  if (id === S.identity.id) return 'new.self';
  let c = contact(id);
  if (!c) {
    c = newContact(id, env.now(), false);
    S.data.contacts[id] = c;
  }
  const trimmed = String(name).trim();
  if (trimmed) c.name = trimmed;
  // Starting a chat with the sender of a request accepts it.
  c.request = false;
  delete c.over;
  screen.closeSheet();
  persist();
  openChat(id);
  return null;
}

export function accept(c) {
  c.request = false;
  delete c.over;
  changed();
}

/** An empty name shows the short ID again. A chat deleted meanwhile stays deleted. */
export function rename(c, name) {
  if (contact(c.id) !== c) return;
  c.name = String(name).trim();
  changed();
}
