// What the person does with chats: opening and leaving one, starting one
// with an account ID, accepting a request and naming a contact.
import { S, contact, newContact } from './state.js';
import { screen } from './screen.js';
import { changed, markRead } from './changed.js';
import { persist } from './persist.js';
import { env } from './env.js';
import { readId } from './safety.js';
import { forgetGone } from './gone.js';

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
 * Starts (or opens) the chat with the account ID in `idText`, plain or
 * checked, and names it `name` when that holds more than white space.
 * Resolves to the text key of what is wrong with the ID, or null once the
 * chat is open (or the account was locked meanwhile).
 */
export async function startChat(idText, name) {
  const data = S.data;
  const { id, problem } = await readId(idText);
  if (S.data !== data || !data) return null;
  if (problem) return problem;
  if (id === S.identity.id) return 'new.self';
  let c = contact(id);
  if (!c) {
    c = newContact(id, env.now(), false);
    S.data.contacts[id] = c;
    forgetGone(id);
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

/**
 * Marks contact `c` verified after the person compared the safety code, or
 * takes the mark back. Absent means not verified, as in older states.
 */
export function setVerified(c, on) {
  if (contact(c.id) !== c) return;
  if (on) c.verified = true;
  else delete c.verified;
  changed();
}
