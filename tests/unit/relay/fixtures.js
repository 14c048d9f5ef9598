// Shared fixtures of the relay tests: envelopes of a given size, account IDs,
// a settable clock, and the store's invariants.
import assert from 'node:assert/strict';
import { b64 } from '../../../core/index.js';

export const T0 = 1_800_000_000_000;

/** A clock the test moves by hand. */
export function clock(start = T0) {
  const c = { t: start, now: () => c.t };
  return c;
}

/** Envelope-shaped bytes of `size`, distinct for every `n`. */
export function envelope(size, n = 0) {
  const bytes = new Uint8Array(size);
  bytes[0] = 1;
  new DataView(bytes.buffer).setUint32(1, n);
  return bytes;
}

export const data = (size, n) => b64(envelope(size, n));

/** A well-formed account ID, distinct for every `n`. */
export const account = (n) => n.toString(16).padStart(64, '0');

/** Every invariant of a store: counts and charges agree with what is held, no mailbox is empty. */
export function assertInvariants(store) {
  const L = store.limits;
  let count = 0;
  let charged = 0;
  for (const [id, box] of store.boxes) {
    assert.ok(box.msgs.size > 0, `mailbox ${id} is empty`);
    let sum = 0;
    for (const [h, m] of box.msgs) {
      assert.equal(typeof h, 'string');
      assert.equal(h.length, 64);
      sum += m.data.length;
      charged += m.data.length + L.messageOverhead;
    }
    assert.equal(box.bytes, sum, `bytes of mailbox ${id}`);
    count += box.msgs.size;
    charged += L.mailboxOverhead;
  }
  assert.equal(store.count, count, 'count');
  assert.equal(store.bytes, charged, 'bytes');
}

/**
 * Nodes wired to each other in memory, each knowing the others as configured
 * peers and directory entries. `forwards` records every delivery.
 */
export async function wiredNodes(NodeCore, count, opts = {}) {
  const byUrl = new Map();
  const forwards = [];
  const forward = async (url, blob, o) => {
    forwards.push(url);
    const reply = await byUrl.get(url)?.handleOnion(blob, o);
    if (!reply) throw new Error('next hop failed');
    return reply;
  };
  const nodes = [];
  for (let i = 1; i <= count; i++) {
    const n = await new NodeCore({ url: `test://n${i}`, forward, ...opts }).init();
    byUrl.set(n.url, n);
    nodes.push(n);
  }
  for (const a of nodes) for (const b of nodes) { a.allowPeer(b.url); a.setPeer(b.url, b.pub); }
  return { nodes, byUrl, forward, forwards };
}
