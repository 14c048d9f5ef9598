// Blocking an account. Whatever a blocked account sends is dropped as it
// arrives (the network loop still deletes it from the nodes, so it never
// comes back), and nothing goes to it from here: no texts, no timer changes,
// no receipts. An accepted chat keeps its history, shown read-only until it
// is unblocked, since the person may need what was said; a blocked request
// goes with its texts, which were never taken in. The list lives in the
// account state as `blocked`, account ID to the time it was blocked; older
// states have none, and an app without blocking reads past it.
import { S, contact } from './state.js';
import { env } from './env.js';
import { changed } from './changed.js';
import { screen } from './screen.js';
import { isRecord } from '../core/index.js';

/** Whether account `id` is blocked in account state `data`. */
export function isBlocked(id, data = S.data) {
  return isRecord(data?.blocked) && Object.hasOwn(data.blocked, id);
}

/** Blocks account `id`; its request chat, if it is one, goes. */
export function block(id) {
  const data = S.data;
  if (!data || id === S.identity?.id) return;
  if (!isRecord(data.blocked)) data.blocked = {};
  data.blocked[id] = env.now();
  if (contact(id)?.request) {
    delete data.contacts[id];
    if (S.open === id) S.open = null;
  }
  screen.closeSheet();
  changed();
}

/** Lets account `id` reach this device again; texts dropped meanwhile stay gone. */
export function unblock(id) {
  const data = S.data;
  if (!isBlocked(id, data)) return;
  delete data.blocked[id];
  changed();
}

/** The blocked account IDs, the latest blocked first. */
export function blockedIds(data = S.data) {
  if (!isRecord(data?.blocked)) return [];
  return Object.entries(data.blocked)
    .sort((a, b) => (Number(b[1]) || 0) - (Number(a[1]) || 0))
    .map(([id]) => id);
}
