// Whether nodes refuse this computer because its clock is off. A node takes
// a request only when the request's time is within a few minutes of its own
// clock, so a computer whose clock is wrong reaches every node and is refused
// by all of them: the person must hear that the clock is to blame, and by
// about how much, not that no node can be reached. One node's word is not
// enough for a figure: a person told a wrong one sets a right clock wrong,
// after which every honest node refuses them.
import { REFUSAL } from '../relay/index.js';

const MINUTE_MS = 60000;
/** Beyond this a count of minutes says little; the status only says the clock is off. */
export const MAX_SHOWN_MS = 24 * 60 * MINUTE_MS;

const refusedForTime = (err) => err?.message === REFUSAL.unauthorized || err?.message === REFUSAL.stale;

/**
 * How failure `err` of a cycle involves the clock: null when the clock is not
 * to blame, else `{ minutes }`, about how far off it is, or null minutes when
 * that is not known. `skew` is the nodes' clock minus this computer's, as
 * nodes that agree tell it (null when fewer than two do).
 *
 * Only a node's refusal of a well-made request (retrieve "unauthorized",
 * store "stale") can blame the clock: the path worked and the node disliked
 * the request's time or its code. With the nodes' time at hand the clock is
 * to blame when they are a minute or more apart; without it, it may be.
 * Failing to reach a node never blames the clock, whatever any node said.
 */
export function clockFault(err, skew) {
  if (!refusedForTime(err)) return null;
  if (typeof skew !== 'number' || !Number.isFinite(skew)) return { minutes: null };
  const off = Math.abs(skew);
  if (off < MINUTE_MS) return null;
  return { minutes: off > MAX_SHOWN_MS ? null : Math.max(1, Math.round(off / MINUTE_MS)) };
}

/**
 * After a refusal for time, while fewer than two nodes agree on the time,
 * asks one more listed node that has not told its time for its directory,
 * whose answer tells it. One request at most per failed cycle; its failure
 * changes nothing.
 * @param {Error} err what failed the cycle
 * @param {{skew?: () => number|null, toldTime?: (url: string) => boolean, nodes: (url: string) => Promise<any>}} transport
 * @param {{url: string}[]} listed the directory the cycle had
 */
export async function askAnotherClock(err, transport, listed) {
  if (!refusedForTime(err) || typeof transport.toldTime !== 'function' || transport.skew() !== null) return;
  const other = listed.find((n) => !transport.toldTime(n.url));
  if (other) await transport.nodes(other.url).catch(() => {});
}
