// The account's own choices made in settings: notifications, demo mode and
// the starting relay nodes. Each takes effect at once and is saved.
import { S } from './state.js';
import { screen } from './screen.js';
import { persist } from './persist.js';
import { startNet } from './net.js';
import { signal } from './notify.js';
import { LUMRIK_DEFAULTS } from './defaults.js';

const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// A node is reached at an http(s) address with a host.
function isNodeAddress(piece) {
  try {
    const url = new URL(piece);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/**
 * The node list to store for the text of the node field, as `{ list }`:
 * null for nothing typed or for exactly the built-in list (so a later
 * build's list takes effect), else the addresses in order, duplicates kept.
 * The first line holding anything that is no node address comes back whole
 * as `{ bad }` instead, so that the person sees what they typed there.
 */
export function nodeList(text, builtIn = LUMRIK_DEFAULTS.bootstrap) {
  const lines = text.split(/[\r\n]+/).map((line) => line.trim());
  const bad = lines.find((line) => line.split(/\s+/).some((p) => p !== '' && !isNodeAddress(p)));
  if (bad !== undefined) return { bad };
  const typed = text.split(/\s+/).filter((p) => p !== '');
  const pieces = typed.map((p) => p.replace(/\/+$/, ''));
  return { list: pieces.length === 0 || sameList(pieces, builtIn) ? null : pieces };
}

/** The starting nodes in use: the account's own list, or the built-in one. */
export function nodesInUse() {
  const own = S.data?.bootstrap;
  return Array.isArray(own) && own.length > 0 ? own : LUMRIK_DEFAULTS.bootstrap;
}

export function setNotifyOn(on) {
  if (!S.data) return;
  S.data.notify.on = on;
  persist();
}

/** Plays the mode's signal once as a sample. */
export function setNotifyMode(mode) {
  if (!S.data) return;
  S.data.notify.mode = mode;
  persist();
  signal(mode);
}

export function setDemo(on) {
  if (!S.data) return;
  S.data.demo = on;
  persist();
  startNet();
  screen.chats();
}

/**
 * Stores the node list of the text `text` and starts the network loop on it.
 * Returns the first entry that is no node address, and then stores nothing.
 */
export function saveNodes(text) {
  if (!S.data) return null;
  const { list, bad } = nodeList(text);
  if (bad !== undefined) return bad;
  S.data.bootstrap = list;
  persist();
  startNet();
  return null;
}
