// The relay protocol as both sides speak it: node entries and the directory,
// the relay requests and replies (members in wire order), and the fixed texts
// a node answers with.

/** Refusal texts of a relay reply, in the order a node tests for them. */
export const REFUSAL = Object.freeze({
  badRequest: 'bad request',
  tooLarge: 'too large',
  stale: 'stale',
  nodeFull: 'node full',
  unauthorized: 'unauthorized',
  unknownMethod: 'unknown method',
});

/** Texts of a hop that cannot pass a packet on or answer it. */
export const HOP_FAILURE = Object.freeze({
  unknownNextHop: 'unknown next hop',
  tooManyHops: 'too many hops',
  badOnionHeader: 'bad onion header',
  badJson: 'bad json',
  noText: 'error',
});

/**
 * The request header in which a node that forwards tells the next node how
 * many nodes came before it; a request without it comes straight from a client.
 */
export const HOP_HEADER = 'Lumrik-Hop';
/** Nodes on a client's path at most. */
export const MAX_HOPS = 3;
/**
 * A node that received a packet at this count or more answers it and never
 * forwards it, so a path that loops between nodes ends where a client's
 * longest path would.
 */
export const LAST_HOP = MAX_HOPS - 1;

/** The node's two HTTP endpoints: its directory and the onion layers it peels. */
export const NODES_PATH = '/nodes';
export const ONION_PATH = '/onion';

/**
 * Longest time, in ms, that a node holds a retrieve for an empty mailbox
 * until mail arrives; a longer `wait` is cut to it.
 */
export const WAIT_MAX_MS = 10000;

/**
 * The time a retrieve may be held, in ms: its `wait` when that is a whole
 * number of ms from 0 up (cut to WAIT_MAX_MS), else 0, as if it had none.
 */
export function waitOf(req) {
  const w = req.wait;
  return typeof w === 'number' && Number.isInteger(w) && w >= 0 ? Math.min(w, WAIT_MAX_MS) : 0;
}

/** A hop's failure text is cut to this many characters before it is sealed. */
export const MAX_FAILURE_TEXT = 80;

const NODE_KEY = /^[0-9a-f]{64}$/;

/** A node's public key as the directory carries it: 64 lower-case hex characters. */
export const isNodeKey = (s) => typeof s === 'string' && NODE_KEY.test(s);

/**
 * Bytes of the instance a node lists in its own directory entry: random and
 * new on every start, so that its peers see a restart even when it was too
 * quick for a failed check. Not secret, and of no use to the app.
 */
export const INSTANCE_BYTES = 16;

/** True for a node entry the app may use: a string `url` and a well-formed `pub`. */
export const isNodeEntry = (e) => e !== null && typeof e === 'object' && typeof e.url === 'string' && isNodeKey(e.pub);

/** The usable entries of a directory answer, in the answer's order; others are dropped quietly. */
export function filterDirectory(list) {
  return list.filter(isNodeEntry).map(({ url, pub }) => ({ url, pub }));
}

/** `ttl`, in seconds, is written only when the sender asks for a lifetime of its own. */
export const storeRequest = (to, data, ts, ttl) => (ttl === undefined ? { m: 'store', to, data, ts } : { m: 'store', to, data, ts, ttl });

/** The copy a node sends to the rest of the swarm: no `ts`, `ttl` only when the original had one. */
export function replicaRequest(req) {
  const copy = { m: 'store', to: req.to, data: req.data };
  if (Object.hasOwn(req, 'ttl')) copy.ttl = req.ttl;
  copy.replica = true;
  return copy;
}

/** `wait` is written only when the caller asks the node to hold an empty answer. */
export const retrieveRequest = (id, ts, auth, wait) =>
  (wait === undefined ? { m: 'retrieve', id, ts, auth } : { m: 'retrieve', id, ts, auth, wait });

export const deleteRequest = (id, ts, auth, hashes) => ({ m: 'delete', id, ts, auth, hashes });

export const refusal = (error) => ({ ok: false, error });

export const stored = (h) => ({ ok: true, h });

/** A retrieve answer; `more` is written only when further messages wait. */
export const retrieved = (msgs, more) => (more ? { ok: true, msgs, more: true } : { ok: true, msgs });

export const done = () => ({ ok: true });

/** The text of a refused reply, for the caller's error. */
export const refusalText = (reply) =>
  typeof reply?.error === 'string' && reply.error ? reply.error : HOP_FAILURE.noText;
