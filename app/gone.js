// Chats the other side deleted on both devices. Their deletion takes the chat
// away here too, but a chat that silently vanishes reads like a fault, so a
// note stays in the chat list until the person dismisses it. The notes live
// in the account state under `gone` (account ID to `{ name, at }`), a field
// that older app versions keep without reading.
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
 * both devices: the name given to it here (empty for none) and when.
 */
export function noteGone(c, now) {
  notes(true)[c.id] = { name: typeof c.name === 'string' ? c.name : '', at: now };
}

/** A chat with account `id` exists again: its old note would only contradict it. */
export function forgetGone(id) {
  const all = notes(false);
  if (all && Object.hasOwn(all, id)) delete all[id];
}

/** The notes to show, newest first: `{ id, name, at }`; anything malformed is passed over. */
export function goneNotes() {
  const all = notes(false);
  if (!all) return [];
  const list = [];
  for (const [id, n] of Object.entries(all)) {
    if (!isRecord(n) || typeof n.at !== 'number' || Object.hasOwn(S.data.contacts, id)) continue;
    list.push({ id, name: typeof n.name === 'string' ? n.name : '', at: n.at });
  }
  return list.sort((a, b) => b.at - a.at);
}

/** The person has read the note of account `id`. */
export function dismissGone(id) {
  const all = notes(false);
  if (!all || !Object.hasOwn(all, id)) return;
  delete all[id];
  persist();
  screen.chats();
}
