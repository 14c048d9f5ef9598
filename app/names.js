// A name of one's own: the display name a person may give themselves, sent
// sealed inside their texts, and the name the other side suggests for
// itself. A suggestion is only ever shown apart from the name the person
// gave the contact here, so that nobody becomes a contact by picking a name.
import { S } from './state.js';
import { persist } from './persist.js';

/** The longest display name, in UTF-16 code units, as sent and as taken. */
export const MAX_NAME = 40;

// Control characters, and the marks and embeddings that change the direction
// of the text around them: a name could otherwise hide or reorder what is
// drawn beside it.
const STRIPPED = /[\p{Cc}\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

/**
 * A name as it may be kept and shown: controls and direction changes gone,
 * runs of white space made one space, trimmed, and cut to MAX_NAME code units
 * without splitting a character. Anything but a string gives the empty name.
 */
export function cleanName(v) {
  if (typeof v !== 'string') return '';
  const flat = v.slice(0, MAX_NAME * 8).replace(STRIPPED, '').replace(/\s+/gu, ' ').trim();
  let out = '';
  for (const ch of flat) {
    if (out.length + ch.length > MAX_NAME) break;
    out += ch;
  }
  return out.trimEnd();
}

/** The account's own display name; empty when none was chosen. */
export const myName = (data = S.data) => cleanName(data?.myName);

export function setMyName(name) {
  if (!S.data) return;
  const clean = cleanName(name);
  if (clean) S.data.myName = clean;
  else delete S.data.myName;
  persist();
}

/**
 * Takes over the name a text from the contact of chat `c` suggests (`p` is
 * the payload): a later text's word counts, an earlier one arriving late
 * does not, and a text without one takes the suggestion back.
 */
export function takeSuggestion(c, p) {
  if (typeof c.suggestedAt === 'number' && p.ts < c.suggestedAt) return;
  const name = cleanName(p.name);
  c.suggestedAt = p.ts;
  if (name) c.suggested = name;
  else delete c.suggested;
}

/** The suggestion of chat `c` worth showing: one that differs from the name given here. */
export function suggestionOf(c) {
  const s = typeof c.suggested === 'string' ? c.suggested : '';
  return s && s !== c.name ? s : '';
}
