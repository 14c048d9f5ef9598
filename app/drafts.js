// What is typed in a chat's composer and not sent yet. It is kept with the
// chat in the account state, so it stays when another chat is opened and
// after a lock, sealed like the chat itself. Older states have none.
import { contact } from './state.js';
import { persist } from './persist.js';
import { cutBody } from './incoming.js';

/** The draft of the chat with account `id`, or the empty text. */
export function draftOf(id) {
  const c = contact(id);
  return typeof c?.draft === 'string' ? c.draft : '';
}

/**
 * Keeps `text` as the draft of the chat with account `id`, saved at once: a
 * lock drops what is in memory without saving it. Empty text removes it.
 */
export function keepDraft(id, text) {
  const c = contact(id);
  if (!c) return;
  const draft = cutBody(String(text));
  if (draft === draftOf(id)) return;
  if (draft) c.draft = draft;
  else delete c.draft;
  persist();
}
