// Paths shorter than three hops. With fewer relay nodes than a full onion
// path needs, fewer nodes stand between this computer's address and what it
// sends, so texts wait until the person agrees to the shorter path; agreeing
// holds until the account is locked or left, and the question comes again
// with the next unlock.
import { S } from './state.js';
import { screen } from './screen.js';
import { MAX_HOPS } from '../relay/index.js';

// The answer and the account it was given for: entering, locking and erasing
// raise `S.gen`, so no answer outlives its unlock.
let agreed = { gen: -1 };

/** Connected, but over fewer hops than a full path; the demo network never leaves this device. */
export function pathShort() {
  return S.net.state === 'ok' && S.net.hops < MAX_HOPS && S.data?.demo !== true;
}

/** The person agreed, since this unlock, to send over shorter paths. */
export const shortAgreed = () => agreed.gen === S.gen;

/** Texts wait rather than go out: the path is short and the person has not agreed. */
export const textsWait = () => pathShort() && !shortAgreed();

/**
 * The person lets texts go over the shorter path until the account is locked
 * or left. Waiting texts go out by themselves, one a second, as any unsent text.
 */
export function agreeShortPath() {
  if (!S.data) return;
  agreed = { gen: S.gen };
  screen.status();
}
