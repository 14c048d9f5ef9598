// The rules a new app-lock password must meet.

const MIN_PASS = 8;
/** From this length on, a passphrase of plain words is long enough by itself. */
export const MIN_PASSPHRASE = 20;

// Letters and numbers of any script; everything else except white space is
// the third kind, combining marks and punctuation of every script included.
const LETTER = /\p{L}/u;
const NUMBER = /\p{N}/u;
const OTHER = /[^\p{L}\p{N}\p{Zs}\t-\r\u2028\u2029\uFEFF]/u;

export function strongEnough(pass) {
  return LETTER.test(pass) && NUMBER.test(pass) && OTHER.test(pass);
}

/**
 * The text key of the first rule a new password breaks, or null. Length
 * counts UTF-16 code units, as typed; normalising is the key derivation's
 * business.
 */
export function passwordProblem(first, second) {
  if (first.length < MIN_PASS) return 'pass.short';
  if (first.length < MIN_PASSPHRASE && !strongEnough(first)) return 'pass.weak';
  if (first !== second) return 'pass.mismatch';
  return null;
}
