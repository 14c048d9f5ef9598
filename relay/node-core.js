// A relay node's whole logic, apart from any transport: it peels one onion
// layer per packet, passes the rest on to nodes it knows or answers the relay
// request inside from its mailbox store, and seals its reply for the way back.
import {
  FRAME_FAIL, FRAME_OK, authKey, authMessage, concat, hex, hmacVerify, isAccountId, jsonText, onionPeel, onionRequest,
  X25519_LEN, rand, seal, swarmFor, td, te, unb64, unhex, xPriv, xPubFromPriv,
} from '../core/index.js';
import { MailboxStore } from './mailbox-store.js';
import { MailboxWaiters } from './mailbox-waiters.js';
import {
  HOP_FAILURE, INSTANCE_BYTES, LAST_HOP, MAX_FAILURE_TEXT, REFUSAL, isNodeKey, refusal, replicaRequest, waitOf,
} from './protocol.js';

/** The text a failed hop sends back: the failure's own text, cut, or "error" when it has none. */
function failureText(e) {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return (text || HOP_FAILURE.noText).slice(0, MAX_FAILURE_TEXT);
}

/**
 * The relay request in an inner text. A lone surrogate escape or a number
 * beyond a double is not JSON to relayd, so it is not JSON here either.
 */
function readRequest(text) {
  let req;
  try {
    req = JSON.parse(text);
  } catch {
    throw new Error(HOP_FAILURE.badJson);
  }
  const stack = [req];
  while (stack.length > 0) {
    const v = stack.pop();
    const bad = typeof v === 'number' ? !Number.isFinite(v) : typeof v === 'string' && !v.isWellFormed();
    if (bad) throw new Error(HOP_FAILURE.badJson);
    if (v !== null && typeof v === 'object') {
      for (const [k, x] of Object.entries(v)) {
        if (!k.isWellFormed()) throw new Error(HOP_FAILURE.badJson);
        stack.push(x);
      }
    }
  }
  return req;
}

export class NodeCore extends MailboxStore {
  /**
   * @param {object} o
   * @param {string} o.url this node's base URL as others reach it
   * @param {(url: string, blob: Uint8Array, o: { hop: number, signal?: AbortSignal }) => Promise<Uint8Array>} o.forward
   *   delivers a blob to the node at url, telling it how many nodes came before it, and yields its sealed reply;
   *   an aborted signal ends the exchange, as a client that went away does
   * @param {Uint8Array} [o.keyRaw] 32-byte X25519 private key; fresh when absent
   * @param {object} [o.limits] overrides of DEFAULTS
   * @param {() => number} [o.now] clock in ms
   * @param {string[]} [o.peers] configured peer URLs
   */
  constructor({ url, forward, keyRaw, limits, now, peers } = {}) {
    super({ limits, now, onStored: (req) => this.replicate(req).catch(() => {}) });
    this.url = url;
    this.forward = forward;
    // Our own copy, so that wiping it after init leaves the caller's bytes alone.
    this.keyRaw = keyRaw ? Uint8Array.from(keyRaw) : rand(X25519_LEN);
    this.pubRaw = null;
    this.pub = null;
    this.priv = null;
    /** this start of the node, listed in its own directory entry */
    this.instance = hex(rand(INSTANCE_BYTES));
    /** url -> pub of the peers that answered their last checks: the directory */
    this.peers = new Map();
    /** peer URLs the operator configured: forwarding targets even while their checks fail */
    this.allowed = new Set();
    /** url -> failed checks in a row */
    this.strikes = new Map();
    /** retrieves held until mail for their mailbox arrives */
    this.waiters = new MailboxWaiters(this.limits);
    for (const p of peers ?? []) this.allowPeer(p);
  }

  /** Every accepted store, a copy from a peer included, wakes the mailbox's waiting retrieves. */
  insert(req, to, h, bytes, exp) {
    const reply = super.insert(req, to, h, bytes, exp);
    if (reply.ok) this.waiters.wake(to);
    return reply;
  }

  /**
   * The retrieve answer; for an empty mailbox and a `wait`, held until mail
   * arrives, the wait passes or `signal` says the asker is gone.
   */
  async retrieveWaiting(req, signal) {
    const now = this.retrieve(req.id);
    const ms = waitOf(req);
    if (now.msgs.length > 0 || ms === 0) return now;
    await this.waiters.wait(req.id, ms, signal);
    return this.retrieve(req.id);
  }

  /** Makes the keys ready; afterwards the raw private key exists nowhere in the node. */
  async init() {
    this.pubRaw = await xPubFromPriv(this.keyRaw);
    this.pub = hex(this.pubRaw);
    this.priv = await xPriv(this.keyRaw);
    this.keyRaw.fill(0);
    this.keyRaw = null;
    return this;
  }

  info() {
    return { url: this.url, pub: this.pub };
  }

  /**
   * Itself first, with its instance, then its peers by URL: two nodes that
   * know the same nodes list them in the same order.
   */
  directory() {
    const urls = [...this.peers.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    return [{ ...this.info(), instance: this.instance }, ...urls.map((url) => ({ url, pub: this.peers.get(url) }))];
  }

  allowPeer(url) {
    if (typeof url === 'string' && url !== '' && url !== this.url) this.allowed.add(url);
  }

  setPeer(url, pub) {
    if (url === this.url || !isNodeKey(pub)) return;
    this.peers.set(url, pub);
    this.strikes.delete(url);
  }

  /** One failed check; a single timeout says little, so only several in a row drop the peer. */
  missPeer(url) {
    const n = (this.strikes.get(url) ?? 0) + 1;
    if (n >= this.limits.peerStrikes) this.dropPeer(url);
    else this.strikes.set(url, n);
  }

  /** Leaves the directory; a configured peer can still be forwarded to. */
  dropPeer(url) {
    this.peers.delete(url);
    this.strikes.delete(url);
  }

  /**
   * The sealed reply to one packet, or null when the packet is not for this node.
   * @param {Uint8Array} blob
   * @param {object} [o]
   * @param {number} [o.hop] how many nodes came before this one; 0 from a client
   * @param {AbortSignal} [o.signal] aborts once nobody waits for the reply any more
   */
  async handleOnion(blob, { hop = 0, signal } = {}) {
    let layer;
    try {
      layer = await onionPeel(this.priv, this.pubRaw, blob);
    } catch {
      // Not ours, altered or unreadable: no reply of any kind.
      return null;
    }
    let frame;
    try {
      frame = await this.answerLayer(layer.header, layer.inner, hop, signal);
    } catch (e) {
      frame = concat(Uint8Array.of(FRAME_FAIL), te(failureText(e)));
    }
    return seal(layer.kResp, frame);
  }

  async answerLayer(header, inner, hop, signal) {
    if (header === null) throw new Error(HOP_FAILURE.badOnionHeader);
    if (typeof header === 'object' && Object.hasOwn(header, 'next')) {
      const { next } = header;
      if (!(hop < LAST_HOP)) throw new Error(HOP_FAILURE.tooManyHops);
      // Only known nodes are reached, so a node cannot serve as an open proxy.
      if (typeof next !== 'string' || next === '' || (!this.peers.has(next) && !this.allowed.has(next))) {
        throw new Error(HOP_FAILURE.unknownNextHop);
      }
      return concat(Uint8Array.of(FRAME_OK), await this.forward(next, inner, { hop: hop + 1, signal }));
    }
    const reply = await this.rpc(readRequest(td(inner)), signal);
    return concat(Uint8Array.of(FRAME_OK), te(jsonText(reply)));
  }

  /** The relay reply to one relay request; `signal` ends a held retrieve early. */
  async rpc(req, signal) {
    if (req === null || typeof req !== 'object') return refusal(REFUSAL.badRequest);
    const { m } = req;
    if (m === 'store') return this.put(req);
    if (m === 'retrieve' || m === 'delete') {
      if (!(await this.checkAuth(req))) return refusal(REFUSAL.unauthorized);
      // Authenticated on arrival: a held retrieve is not checked again when it wakes.
      return m === 'retrieve' ? this.retrieveWaiting(req, signal) : this.remove(req.id, req.hashes);
    }
    return refusal(REFUSAL.unknownMethod);
  }

  /** True when a retrieve or delete carries a fresh code made by the mailbox's owner for this node. */
  async checkAuth(req) {
    const { m, id, ts, auth } = req;
    if (!isAccountId(id) || typeof ts !== 'number' || typeof auth !== 'string') return false;
    if (!(Math.abs(this.now() - ts) <= this.limits.authWindowMs)) return false;
    try {
      // Derived anew every time: a node keeps no per-account state beyond mail.
      const key = await authKey(this.priv, unhex(id));
      return await hmacVerify(key, unb64(auth), authMessage(m, id, ts));
    } catch {
      return false;
    }
  }

  /** Copies a stored message to the other members of its swarm, one-hop each; failures are ignored. */
  async replicate(req) {
    const swarm = await swarmFor(req.to, this.directory(), this.limits.swarmSize);
    const copy = replicaRequest(req);
    const post = (url, blob) => this.forward(url, blob, { hop: 1 });
    await Promise.allSettled(swarm.filter((n) => n.url !== this.url).map((n) => onionRequest([n], copy, post)));
  }
}
