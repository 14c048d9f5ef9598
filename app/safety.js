// What lets two people trust an account ID: the safety code both apps show
// for a chat, to compare in person or on a call, and the checked form of an
// ID, whose last characters catch a typo before a chat starts with a stranger.
import { hex, isAccountId, sha256, unhex } from '../core/index.js';

/** Hex characters of the checksum that follows the ID in its checked form. */
export const CHECK_CHARS = 4;
/** Digits of a safety code, shown in groups of SAFETY_GROUP. */
export const SAFETY_DIGITS = 60;
export const SAFETY_GROUP = 5;

const CHECKED = new RegExp(`^([0-9a-f]{64})([0-9a-f]{${CHECK_CHARS}})$`);

const checksum = async (id) => hex(await sha256(unhex(id))).slice(0, CHECK_CHARS);

/** The checked form of account ID `id`: its 64 hex characters and the checksum. */
export async function checkedId(id) {
  return id + (await checksum(id));
}

/**
 * The account ID in the text a person typed or pasted: white space anywhere
 * goes and capitals count as small letters. Plain IDs and checked ones are
 * taken. Returns `{ id, checked }`, where `checked` says whether check
 * characters vouched for it (a plain ID may carry a typo nobody caught), or
 * `{ problem }` with the text key of what is wrong.
 */
export async function readId(text) {
  const s = String(text).replace(/\s+/g, '').toLowerCase();
  if (isAccountId(s)) return { id: s, checked: false };
  const parts = CHECKED.exec(s);
  if (!parts) return { problem: 'new.bad' };
  return parts[2] === (await checksum(parts[1])) ? { id: parts[1], checked: true } : { problem: 'new.sum' };
}

/**
 * The safety code of the chat between accounts `a` and `b`: the same on both
 * sides, since the IDs are taken in sorted order. SHA-256 of the two IDs'
 * bytes, read as a number, gives SAFETY_DIGITS decimal digits; 2^256 is so
 * much larger than 10^60 that every code is as likely as any other.
 */
export async function safetyCode(a, b) {
  const [first, second] = [a, b].sort();
  const digest = await sha256(unhex(first + second));
  const digits = (BigInt(`0x${hex(digest)}`) % 10n ** BigInt(SAFETY_DIGITS)).toString().padStart(SAFETY_DIGITS, '0');
  const groups = [];
  for (let i = 0; i < SAFETY_DIGITS; i += SAFETY_GROUP) groups.push(digits.slice(i, i + SAFETY_GROUP));
  return groups;
}
