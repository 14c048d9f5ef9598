// Swarm selection by rendezvous hashing: every party holding the same
// directory picks the same nodes for an account without asking anyone.

import { hex, unhex, concat } from './bytes.js';
import { sha256 } from './primitives.js';

/** The k node entries with the lowest hex(sha256(node pub || account ID)). */
export async function swarmFor(id, nodes, k) {
  const idb = unhex(id);
  const scores = await Promise.all(nodes.map(async (n) => hex(await sha256(concat(unhex(n.pub), idb)))));
  const order = nodes.map((node, i) => ({ node, score: scores[i] }));
  // Array.prototype.sort is stable: equal scores (a shared key) keep input order.
  order.sort((a, b) => (a.score < b.score ? -1 : a.score > b.score ? 1 : 0));
  return order.slice(0, k).map((o) => o.node);
}
