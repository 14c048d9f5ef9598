// The app's side of the relay network: it keeps the node directory, builds
// onion paths that start at a pinned guard, leaves envelopes in a recipient's
// swarm and fetches the account's own mailbox one node at a time, deleting
// only when its caller says the messages are safe.
import {
  authKey, authMessage, b64, hex, hmacSign, isRecord, onionRequest, openMessage, rand, sealMessage, sha256, swarmFor, unb64, unhex,
} from '../core/index.js';
import {
  MAX_HOPS, deleteRequest, filterDirectory, refusalText, retrieveRequest, storeRequest,
} from './protocol.js';
import { DEFAULTS, MAX_DIRECTORY } from './limits.js';

/** Nodes that hold one mailbox: the same figure a node copies a store to. */
export const SWARM_SIZE = DEFAULTS.swarmSize;
/** Further parts of a full mailbox fetched in a row after the first. */
export const MAX_PARTS = 40;
/** Every this many mailbox checks, one goes to a node outside the swarm. */
export const STRAY_EVERY = 10;

// A draw is rejected with less than even odds, so a working random source
// passes this many rejections in a row with odds below 2^-64; a source that
// does is broken, and hanging on it would freeze the app.
const MAX_DRAWS = 64;

/** Directories a refresh asks for where the app knows that many nodes. */
export const CROSS_CHECK = 3;

const sameNode = (a, b) => a.pub === b.pub;

/**
 * The entries that more than half of the directories list with the same key,
 * in the order in which the answers first list them.
 */
function agreed(answers) {
  const votes = new Map();
  const first = new Map();
  for (const list of answers) {
    for (const key of new Set(list.map((n) => `${n.url} ${n.pub}`))) votes.set(key, (votes.get(key) ?? 0) + 1);
    for (const n of list) if (!first.has(`${n.url} ${n.pub}`)) first.set(`${n.url} ${n.pub}`, n);
  }
  return [...first].filter(([key]) => 2 * votes.get(key) > answers.length).map(([, n]) => n).slice(0, MAX_DIRECTORY);
}
const randomByte = () => rand(1)[0];

/** The decoded data of a retrieve item whose `h` is the SHA-256 of that data, else null. */
async function received(item) {
  if (!isRecord(item) || typeof item.h !== 'string' || typeof item.data !== 'string') return null;
  let bytes;
  try {
    bytes = unb64(item.data);
  } catch {
    return null;
  }
  return hex(await sha256(bytes)) === item.h ? bytes : null;
}

export class LumrikClient {
  /**
   * @param {object} identity the account: `id`, `pub`, `priv`
   * @param {{nodes(url: string, signal?: AbortSignal): Promise<any>, post(url: string, bytes: Uint8Array, signal?: AbortSignal): Promise<Uint8Array>}} transport
   * @param {string[]} bootstrap base URLs to ask for the directory
   * @param {object} [o]
   * @param {() => number} [o.random] one random byte (0-255) per call
   * @param {() => number} [o.now] clock in ms
   */
  constructor(identity, transport, bootstrap, { random, now } = {}) {
    this.me = identity;
    this.transport = transport;
    this.bootstrap = bootstrap;
    this.random = random ?? randomByte;
    this.now = now ?? Date.now;
    this.nodes = [];
    this.guard = null;
    this.authKeys = new Map();
    this.turn = 0;
    this.lastPath = [];
    // Aborted by `close`: ends every exchange of this client at once.
    this.life = new AbortController();
  }

  /**
   * Ends every request of this client under way, and any begun later, at
   * once: a client let go of (the account locked) must not live on, with the
   * identity it holds, until its slowest exchange times out.
   */
  close() {
    this.life.abort(new Error('client closed'));
  }

  /**
   * An index below `n`, every one equally likely: as many random bytes as `n`
   * needs, and a draw from the top values that would favour the first
   * indices is drawn again. One byte modulo the length would never reach an
   * entry past 255 and would favour the first ones (the bootstrap node among
   * them) in a directory of more than 128.
   */
  index(n) {
    let span = 256;
    let size = 1;
    while (span < n) {
      span *= 256;
      size += 1;
    }
    const limit = span - (span % n);
    for (let tries = 0; tries < MAX_DRAWS; tries++) {
      let v = 0;
      for (let i = 0; i < size; i++) v = v * 256 + this.random();
      if (v < limit) return v % n;
    }
    throw new Error('random source stuck');
  }

  /** One entry of the list, or null for an empty list. */
  pick(list) {
    if (list.length === 0) return null;
    return list[this.index(list.length)];
  }

  /** A shuffled copy; the list itself is left unchanged. */
  shuffle(list) {
    const out = list.slice();
    for (let i = out.length - 1; i >= 1; i--) {
      const j = this.index(i + 1);
      [out[i], out[j]] = [out[j], out[i]];
    }
    return out;
  }

  /** The usable entries of one node's directory answer; fails for an answer that has none. */
  async directoryFrom(url) {
    this.life.signal.throwIfAborted();
    const answer = await this.transport.nodes(url, this.life.signal);
    if (!Array.isArray(answer)) throw new Error('bad directory');
    const kept = filterDirectory(answer).slice(0, MAX_DIRECTORY);
    if (kept.length === 0) throw new Error('empty directory');
    return kept;
  }

  /**
   * Loads the directory from up to CROSS_CHECK known nodes (the bootstrap
   * nodes first, then those of the last directory) and keeps the entries
   * that a majority of the answers lists, so that one lying node cannot
   * choose the swarms. With one answer, that answer is the directory.
   */
  async refresh() {
    if (this.bootstrap.length === 0) {
      this.nodes = [];
      throw new Error('no bootstrap node');
    }
    const boot = this.shuffle([...new Set(this.bootstrap)]);
    const listed = [...new Set(this.nodes.map((n) => n.url))].filter((url) => !boot.includes(url));
    const known = [...boot, ...this.shuffle(listed)];
    const want = Math.min(CROSS_CHECK, known.length);
    const answers = [];
    let last = null;
    for (let next = 0; answers.length < want && next < known.length;) {
      const batch = known.slice(next, next + want - answers.length);
      next += batch.length;
      for (const r of await Promise.allSettled(batch.map((url) => this.directoryFrom(url)))) {
        if (r.status === 'fulfilled') answers.push(r.value);
        else last = r.reason;
      }
    }
    const kept = agreed(answers);
    if (kept.length === 0) {
      this.nodes = [];
      throw answers.length === 0 ? last : new Error('empty directory');
    }
    this.nodes = kept;
    // The guard stays pinned, as chosen, while its key is still listed.
    if (this.guard && !kept.some((n) => sameNode(n, this.guard))) this.guard = null;
    return kept;
  }

  hops() {
    return Math.min(MAX_HOPS, this.nodes.length);
  }

  /** A path ending at `exit`; with `avoid` (a failed path) its first hop is not reused where possible. */
  pathTo(exit, avoid) {
    const others = this.nodes.filter((n) => !sameNode(n, exit));
    const fresh = (list) => {
      if (!avoid) return list;
      const left = list.filter((n) => !sameNode(n, avoid[0]));
      return left.length ? left : list;
    };
    if (!this.guard) this.guard = avoid ? this.pick(fresh(others)) : this.pick(this.nodes);
    let first = this.guard;
    if (!first || sameNode(first, exit)) first = this.pick(fresh(others));
    const middle = this.pick(first ? others.filter((n) => !sameNode(n, first)) : others);
    return [first, middle, exit].filter(Boolean);
  }

  /**
   * The relay reply of `exit`, retried once over a path with another first hop.
   * An aborted `signal` ends the request without a retry.
   */
  async request(exit, req, asked) {
    const signal = asked ? AbortSignal.any([asked, this.life.signal]) : this.life.signal;
    signal.throwIfAborted();
    const path = this.pathTo(exit);
    this.lastPath = path;
    try {
      return await this.attempt(path, req, signal);
    } catch (first) {
      if (signal?.aborted) throw first;
      // The guard may be what failed; the retry's path choice pins a new one.
      this.guard = null;
      const alt = this.pathTo(exit, path);
      const same = alt.length === path.length && alt.every((n, i) => sameNode(n, path[i]));
      if (alt.length < 2 || same) throw first;
      this.lastPath = alt;
      try {
        return await this.attempt(alt, req, signal);
      } catch (second) {
        this.guard = null;
        throw second;
      }
    }
  }

  async attempt(path, req, signal) {
    const reply = await onionRequest(path, req, (url, bytes) => this.transport.post(url, bytes, signal));
    if (!isRecord(reply)) throw new Error('bad reply');
    return reply;
  }

  /** Base64 authentication code of a request to `node`; each node's key is derived once. */
  async auth(node, method, ts) {
    let key = this.authKeys.get(node.pub);
    if (!key) {
      key = await authKey(this.me.priv, unhex(node.pub));
      this.authKeys.set(node.pub, key);
    }
    return b64(await hmacSign(key, authMessage(method, this.me.id, ts)));
  }

  /**
   * Seals `payload` for `to` once and leaves it with the first swarm node
   * that accepts it; `ttl` asks the nodes to keep it that many seconds.
   */
  async send(to, payload, { ttl } = {}) {
    if (this.nodes.length === 0) await this.refresh();
    const data = b64(await sealMessage(this.me, unhex(to), payload));
    let last = new Error('no node');
    const swarm = await swarmFor(to, this.nodes, SWARM_SIZE);
    for (const node of this.shuffle(swarm)) {
      try {
        const reply = await this.request(node, storeRequest(to, data, this.now(), ttl));
        if (reply.ok === true) return reply;
        last = new Error(refusalText(reply));
      } catch (e) {
        last = e;
      }
    }
    throw last;
  }

  /**
   * One part of the own mailbox from one node; nothing is deleted until `ack` is called.
   * @param {object} [from] the node to continue with
   * @param {object} [o]
   * @param {number} [o.wait] ms a swarm node may hold its answer while the mailbox is empty
   * @param {AbortSignal} [o.signal] ends the fetch, and a held answer, at once
   */
  async fetch(from, { wait, signal } = {}) {
    if (this.nodes.length === 0) await this.refresh();
    const swarm = await swarmFor(this.me.id, this.nodes, SWARM_SIZE);
    const node = (from && this.nodes.find((n) => sameNode(n, from))) || this.pollTarget(swarm);
    const ts = this.now();
    const inSwarm = swarm.some((n) => sameNode(n, node));
    // Mail for this account lands only on its swarm: a node outside it has
    // nothing to wait for, and a check there held for the whole wait would
    // keep the loop from the swarm while texts arrive.
    const req = retrieveRequest(this.me.id, ts, await this.auth(node, 'retrieve', ts), inSwarm ? wait : undefined);
    const reply = await this.request(node, req, signal);
    if (reply.ok !== true) throw new Error(refusalText(reply));
    const hashes = new Set();
    const messages = [];
    for (const item of Array.isArray(reply.msgs) ? reply.msgs : []) {
      const bytes = await received(item);
      // A hash that is not of the data received is the node's word alone:
      // deleting under it would make every holder drop a message never seen
      // here. Such an item is neither opened nor deleted; so is a repeat.
      if (!bytes || hashes.has(item.h)) continue;
      // Counted as fetched even when it does not open, so it is deleted with the rest.
      hashes.add(item.h);
      try {
        messages.push(await openMessage(this.me, bytes));
      } catch {
        // not for this account, or altered on the way
      }
    }
    const holders = inSwarm ? swarm : [...swarm, node];
    // Never fails; true when every holder confirmed the deletion (or there was nothing to delete).
    const ack = async () => {
      if (hashes.size === 0) return true;
      const at = this.now();
      const answers = await Promise.allSettled(holders.map(async (h) =>
        this.request(h, deleteRequest(this.me.id, at, await this.auth(h, 'delete', at), [...hashes]))));
      return answers.every((a) => a.status === 'fulfilled' && a.value.ok === true);
    };
    // `more` without messages would have the caller ask again for ever.
    return { messages, ack, more: reply.more === true && hashes.size > 0, node };
  }

  /** The node to check this time: the swarm in turn, and now and then one outside it. */
  pollTarget(swarm) {
    const n = this.turn;
    this.turn += 1;
    const others = this.nodes.filter((e) => !swarm.some((s) => sameNode(s, e)));
    if (others.length > 0 && n % STRAY_EVERY === STRAY_EVERY - 1) {
      // Finds mail left on nodes that were in the swarm before the directory changed.
      return others[Math.floor(n / STRAY_EVERY) % others.length];
    }
    return swarm[n % swarm.length];
  }

  /** Fetches and deletes the whole mailbox, in up to 1 + MAX_PARTS parts. */
  async poll() {
    let part = await this.fetch();
    await part.ack();
    const all = [...part.messages];
    for (let n = 0; part.more && n < MAX_PARTS; n++) {
      part = await this.fetch(part.node);
      await part.ack();
      all.push(...part.messages);
    }
    return all;
  }
}
