// Chats the other side deleted on both devices. Their deletion takes the chat
// away here too, but a chat that silently vanishes reads like a fault, so a
// note stays in the chat list until the person dismisses it. The notes live
// in the account state under `gone` (account ID to `{ name, at }`), a field
// that older app versions keep without reading. A reply being written when
// the deletion came stays with the note as `draft`, so that the person can
// take it elsewhere or start over with it; it is not lost with the chat.
import { S } from './state.js';
import { persist } from './persist.js';
import { screen } from './screen.js';
import { isRecord } from '../core/index.js';

// The record of notes, made when the first one is left.
function notes(make) {
  const data = S.data;
  if (!data) return null;
  if (!isRecord(data.gone)) {
    if (!make) return null;
    data.gone = {};
  }
  return data.gone;
}

/**
 * Leaves a note for accepted chat `c`, which its other side just deleted on
 * both devices: the name given to it here (empty for none), when, and its
 * draft if it had one. A chat typed without check characters stays marked so
 * in a chat started again from the note.
 */
export function noteGone(c, now) {
  const note = { name: typeof c.name === 'string' ? c.name : '', at: now };
  if (typeof c.draft === 'string' && c.draft !== '') note.draft = c.draft;
  if (c.unchecked) note.unchecked = true;
  notes(true)[c.id] = note;
}

/** A chat with account `id` exists again: its old note would only contradict it. */
export function forgetGone(id) {
  const all = notes(false);
  if (all && Object.hasOwn(all, id)) delete all[id];
}

const draftIn = (n) => (typeof n.draft === 'string' ? n.draft : '');

/**
 * The notes to show, newest first: `{ id, name, at }`, with `draft` when the
 * chat had one; anything malformed is passed over.
 */
export function goneNotes() {
  const all = notes(false);
  if (!all) return [];
  const list = [];
  for (const [id, n] of Object.entries(all)) {
    if (!isRecord(n) || typeof n.at !== 'number' || Object.hasOwn(S.data.contacts, id)) continue;
    const note = { id, name: typeof n.name === 'string' ? n.name : '', at: n.at };
    if (draftIn(n)) note.draft = draftIn(n);
    list.push(note);
  }
  return list.sort((a, b) => b.at - a.at);
}

/**
 * Takes the note of account `id` out of the list for a chat started again
 * from it: `{ name, draft, unchecked }`, or null when there is none.
 */
export function takeGone(id) {
  const all = notes(false);
  const n = all && Object.hasOwn(all, id) ? all[id] : null;
  if (!isRecord(n)) return null;
  delete all[id];
  return { name: typeof n.name === 'string' ? n.name : '', draft: draftIn(n), unchecked: n.unchecked === true };
}

/** The person has read the note of account `id`. */
export function dismissGone(id) {
  const all = notes(false);
  if (!all || !Object.hasOwn(all, id)) return;
  delete all[id];
  persist();
  screen.chats();
}
