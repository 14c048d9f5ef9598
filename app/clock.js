// Whether nodes refuse this computer because its clock is off. A node takes
// a request only when the request's time is within a few minutes of its own
// clock, so a computer whose clock is wrong reaches every node and is refused
// by all of them: the person must hear that the clock is to blame, and by
// about how much, not that no node can be reached.
import { DEFAULTS, REFUSAL } from '../relay/index.js';

const MINUTE_MS = 60000;
/** Beyond this a count of minutes says little; the status only says the clock is off. */
export const MAX_SHOWN_MS = 24 * 60 * MINUTE_MS;

const refusedForTime = (err) => err?.message === REFUSAL.unauthorized || err?.message === REFUSAL.stale;

/**
 * How failure `err` of a cycle involves the clock: null when the clock is not
 * to blame, else `{ minutes }`, about how far off it is, or null minutes when
 * that is not known. `skew` is the node's clock minus this computer's from
 * the last answer that said its time (null when none did).
 *
 * A node's refusal of a well-made request (retrieve "unauthorized", store
 * "stale") means the path worked and the node disliked the request's time or
 * its code; with a node's time at hand, the clock is to blame when they are a
 * minute or more apart. A node time outside the nodes' window is blame enough
 * on its own: every request would be refused.
 */
export function clockFault(err, skew) {
  const known = typeof skew === 'number' && Number.isFinite(skew);
  const off = known ? Math.abs(skew) : 0;
  const minutes = () => ({ minutes: off > MAX_SHOWN_MS ? null : Math.max(1, Math.round(off / MINUTE_MS)) });
  if (known && off > DEFAULTS.authWindowMs) return minutes();
  if (!refusedForTime(err)) return null;
  if (!known) return { minutes: null };
  return off >= MINUTE_MS ? minutes() : null;
}
