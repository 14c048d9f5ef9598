// The mailbox store of a relay node: envelopes kept as opaque ciphertext, in
// memory only, until their owner deletes them, newer mail pushes them out of a
// full mailbox, or they expire. Memory is charged per message and per mailbox
// rather than measured, so a flood of tiny messages cannot outgrow the budget.
import { hex, isAccountId, sha256, unb64, b64 } from '../core/index.js';
import { limitsWith } from './limits.js';
import { REFUSAL, refusal, retrieved, stored, done } from './protocol.js';

/** Shortest lifetime a store may ask for, in seconds. */
export const TTL_MIN_S = 60;

/**
 * Lifetime in seconds of a store request's `ttl`, defaulted and clamped. Only
 * a number or a numeric text asks for one: `true` or `[100]` get the default.
 */
export function lifetimeOf(ttl, limits) {
  const asked = typeof ttl === 'number' || typeof ttl === 'string' ? Number(ttl) : NaN;
  const s = Number.isNaN(asked) || asked === 0 ? limits.ttlDefault : asked;
  return Math.min(Math.max(s, TTL_MIN_S), limits.ttlMax);
}

export class MailboxStore {
  /**
   * @param {object} o
   * @param {object} [o.limits] overrides of DEFAULTS, key by key
   * @param {() => number} [o.now] the clock in ms
   * @param {(req: object) => void} [o.onStored] told of every new message that was not itself a copy
   */
  constructor({ limits, now, onStored } = {}) {
    this.limits = limitsWith(limits);
    this.now = now ?? Date.now;
    this.onStored = onStored;
    /** account ID -> { msgs: Map(hash -> { data, exp }) oldest first, bytes } */
    this.boxes = new Map();
    this.bytes = 0;
    this.count = 0;
  }

  /** Answers a store request. */
  async put(req) {
    const L = this.limits;
    const { to, data } = req;
    if (!isAccountId(to) || typeof data !== 'string') return refusal(REFUSAL.badRequest);
    // Decoding costs work, so an over-long text is refused by its length first.
    if (data.length > (L.maxMessageBytes * 4) / 3 + 4) return refusal(REFUSAL.tooLarge);
    let bytes;
    try {
      bytes = unb64(data);
    } catch {
      return refusal(REFUSAL.badRequest);
    }
    if (bytes.length < L.minMessageBytes) return refusal(REFUSAL.badRequest);
    if (bytes.length > L.maxMessageBytes) return refusal(REFUSAL.tooLarge);
    const now = this.now();
    // A `ts` of any value is tested; only its absence (older apps, copies) skips the test.
    if (Object.hasOwn(req, 'ts') && !(typeof req.ts === 'number' && Math.abs(now - req.ts) <= L.authWindowMs)) {
      return refusal(REFUSAL.stale);
    }
    const exp = now + lifetimeOf(req.ttl, L) * 1000;
    const h = hex(await sha256(bytes));
    // From here to the insertion nothing waits, so overlapping stores of one
    // envelope keep one copy and the eviction plan holds for the mailbox it saw.
    return this.insert(req, to, h, bytes, exp);
  }

  insert(req, to, h, bytes, exp) {
    const L = this.limits;
    let box = this.boxes.get(to);
    const held = box?.msgs.get(h);
    if (held) {
      // A second copy may lengthen a message's life, never shorten it.
      held.exp = Math.max(held.exp, exp);
      return stored(h);
    }
    if (!box && this.boxes.size >= L.maxMailboxes) return refusal(REFUSAL.nodeFull);
    const size = bytes.length;
    const evict = [];
    let freed = 0;
    if (box) {
      let n = box.msgs.size;
      let b = box.bytes;
      for (const [oh, m] of box.msgs) {
        if (n < L.maxPerMailbox && b + size <= L.maxMailboxBytes) break;
        evict.push(oh);
        n -= 1;
        b -= m.data.length;
        freed += m.data.length + L.messageOverhead;
      }
    }
    const charge = size + L.messageOverhead + (box ? 0 : L.mailboxOverhead);
    if (this.count - evict.length >= L.maxMessages || this.bytes - freed + charge > L.maxTotalBytes) {
      return refusal(REFUSAL.nodeFull);
    }
    for (const oh of evict) this.drop(box, oh);
    if (!box) {
      box = { msgs: new Map(), bytes: 0 };
      this.boxes.set(to, box);
    }
    box.msgs.set(h, { data: bytes, exp });
    box.bytes += size;
    this.bytes += charge;
    this.count += 1;
    if (!req.replica && this.onStored) this.onStored(req);
    return stored(h);
  }

  /** The oldest unexpired messages of a mailbox that fit one reply; authentication is the caller's. */
  retrieve(id) {
    const L = this.limits;
    const now = this.now();
    const msgs = [];
    let total = 0;
    let more = false;
    const box = this.boxes.get(id);
    if (box) {
      for (const [h, m] of box.msgs) {
        if (m.exp <= now) continue;
        const size = m.data.length;
        // The first message always fits, whatever its size.
        if (msgs.length >= L.maxReplyMessages || (msgs.length > 0 && total + size > L.maxReplyBytes)) {
          more = true;
          break;
        }
        msgs.push({ h, data: b64(m.data) });
        total += size;
      }
    }
    return retrieved(msgs, more);
  }

  /** Deletes the listed messages of a mailbox; authentication is the caller's. */
  remove(id, hashes) {
    const box = this.boxes.get(id);
    if (box && Array.isArray(hashes)) {
      for (const h of hashes) if (typeof h === 'string') this.drop(box, h);
      if (box.msgs.size === 0) this.closeBox(id);
    }
    return done();
  }

  /** Removes one message from a mailbox, if there, and gives back its charge. */
  drop(box, h) {
    const m = box.msgs.get(h);
    if (!m) return;
    box.msgs.delete(h);
    box.bytes -= m.data.length;
    this.bytes -= m.data.length + this.limits.messageOverhead;
    this.count -= 1;
  }

  /** Forgets a mailbox and gives back its own charge. */
  closeBox(id) {
    if (this.boxes.delete(id)) this.bytes -= this.limits.mailboxOverhead;
  }

  clear() {
    this.boxes.clear();
    this.bytes = 0;
    this.count = 0;
  }

  /** Removes every expired message and every mailbox left empty. */
  sweep() {
    const now = this.now();
    for (const [id, box] of this.boxes) {
      for (const [h, m] of box.msgs) if (m.exp <= now) this.drop(box, h);
      if (box.msgs.size === 0) this.closeBox(id);
    }
  }

  stats() {
    let messages = 0;
    for (const box of this.boxes.values()) messages += box.msgs.size;
    return { mailboxes: this.boxes.size, messages, bytes: this.bytes };
  }
}
