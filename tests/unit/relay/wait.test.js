// A retrieve that waits at the node for mail: how `wait` is read, what wakes
// a held retrieve, what a node holds at most, and that an asker who left
// frees what was held for it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { authKey, authMessage, b64, hmacSign, identityFromSeed, onionRequest } from '../../../core/index.js';
import { NodeCore, WAIT_MAX_MS, waitOf } from '../../../relay/index.js';
import { T0, data, wiredNodes } from './fixtures.js';
import { vectors as readVectors } from '../core/fixtures.js';

const vectors = readVectors('wait');

// Generous bound for a retrieve that is expected to wait until it is woken.
const LONG = WAIT_MAX_MS;
const tick = () => new Promise((r) => setTimeout(r, 5));

/** Waits until `cond()` holds: at most 400 ticks. */
async function until(cond) {
  for (let i = 0; i < 400 && !cond(); i++) await tick();
  assert.ok(cond());
}

/** A promise with a flag saying whether it has settled. */
function watched(p) {
  const w = { done: false, value: undefined };
  w.promise = p.then((v) => { w.done = true; w.value = v; return v; });
  return w;
}

async function setup(count = 1, limits = {}) {
  const { nodes } = await wiredNodes(NodeCore, count, { now: () => T0, limits });
  const owners = await Promise.all([1, 2, 3].map((n) => identityFromSeed(new Uint8Array(16).fill(n))));
  const retrieve = async (node, me, wait) => {
    const auth = b64(await hmacSign(await authKey(me.priv, node.pubRaw), authMessage('retrieve', me.id, T0)));
    return wait === undefined ? { m: 'retrieve', id: me.id, ts: T0, auth } : { m: 'retrieve', id: me.id, ts: T0, auth, wait };
  };
  return { nodes, owners, retrieve };
}

describe('wait: reading the field', () => {
  it(`follows the shared table, cut at ${WAIT_MAX_MS} ms`, () => {
    assert.equal(vectors.max, WAIT_MAX_MS);
    for (const c of vectors.cases) assert.equal(waitOf(c.req), c.ms, c.name);
  });
});

describe('wait: a held retrieve', () => {
  it('answers at once when mail waits, or when it asks no wait the node can read', async () => {
    const { nodes: [n], owners: [me], retrieve } = await setup();
    for (const wait of [undefined, 0, -5, '9000', 1.5]) {
      const reply = await n.rpc(await retrieve(n, me, wait));
      assert.deepEqual(reply, { ok: true, msgs: [] }, String(wait));
    }
    await n.rpc({ m: 'store', to: me.id, data: data(400, 1) });
    const reply = await n.rpc(await retrieve(n, me, LONG));
    assert.equal(reply.msgs.length, 1);
    assert.equal(n.waiters.size, 0);
  });

  it('returns with the mail as soon as a store, or a copy from a swarm peer, lands', async () => {
    const { nodes: [a, b], owners: [me], retrieve } = await setup(2);
    const cases = [
      // A store on the node itself.
      { name: 'store', land: (n) => a.rpc({ m: 'store', to: me.id, data: data(400, n) }) },
      // A store on the other swarm member, copied here in the background.
      { name: 'copy', land: (n) => b.rpc({ m: 'store', to: me.id, data: data(400, n) }) },
    ];
    let n = 0;
    for (const c of cases) {
      n += 1;
      const held = watched(a.rpc(await retrieve(a, me, LONG)));
      await until(() => a.waiters.size === 1);
      assert.equal(held.done, false, c.name);
      await c.land(n);
      const reply = await held.promise;
      assert.equal(reply.msgs.length, 1, c.name);
      assert.equal(a.waiters.size, 0, c.name);
      a.remove(me.id, [reply.msgs[0].h]);
      b.remove(me.id, [reply.msgs[0].h]);
    }
  });

  it('answers an empty list once its wait has passed, and a store for another mailbox does not wake it', async () => {
    const { nodes: [n], owners: [me, other], retrieve } = await setup();
    const held = watched(n.rpc(await retrieve(n, me, 30)));
    await until(() => n.waiters.size === 1);
    await n.rpc({ m: 'store', to: other.id, data: data(400, 1) });
    assert.equal(n.waiters.size, 1);
    assert.equal(held.done, false);
    assert.deepEqual(await held.promise, { ok: true, msgs: [] });
    assert.equal(n.waiters.size, 0);
  });

  it('is refused before it waits when its code does not verify', async () => {
    const { nodes: [n], owners: [me], retrieve } = await setup();
    const req = { ...(await retrieve(n, me, LONG)), auth: b64(new Uint8Array(32)) };
    assert.deepEqual(await n.rpc(req), { ok: false, error: 'unauthorized' });
    assert.equal(n.waiters.size, 0);
  });
});

describe('wait: bounds', () => {
  const cases = [
    { name: 'per mailbox', limits: { maxWaitersPerMailbox: 2 }, owners: [0, 0, 0] },
    { name: 'per node', limits: { maxWaiters: 2 }, owners: [0, 1, 2] },
  ];
  for (const c of cases) {
    it(`beyond the bound ${c.name} a retrieve is answered at once`, async () => {
      const { nodes: [n], owners, retrieve } = await setup(1, c.limits);
      const reqs = await Promise.all(c.owners.map((i) => retrieve(n, owners[i], LONG)));
      const first = watched(n.rpc(reqs[0]));
      const second = watched(n.rpc(reqs[1]));
      await until(() => n.waiters.size === 2);
      assert.deepEqual(await n.rpc(reqs[2]), { ok: true, msgs: [] });
      assert.equal(first.done || second.done, false);
      n.waiters.clear();
      await Promise.all([first.promise, second.promise]);
      assert.equal(n.waiters.size, 0);
    });
  }
});

describe('wait: an asker who leaves', () => {
  it('frees the waiter along the whole path when the exchange is aborted', async () => {
    const { nodes: [a, b, c], owners: [me], retrieve } = await setup(3);
    const ctl = new AbortController();
    // Delivery that ends at once on abort, as a closed connection does, and
    // passes the abort on to the next hop.
    const post = async (url, blob) => {
      const node = [a, b, c].find((x) => x.url === url);
      const reply = await node.handleOnion(blob, { signal: ctl.signal });
      ctl.signal.throwIfAborted();
      return reply;
    };
    for (const x of [a, b, c]) x.forward = async (url, blob, o) => [a, b, c].find((y) => y.url === url).handleOnion(blob, o);
    const held = onionRequest([a, b, c], await retrieve(c, me, LONG), post);
    await until(() => c.waiters.size === 1);
    ctl.abort();
    await assert.rejects(held, { name: 'AbortError' });
    assert.equal(c.waiters.size, 0);
  });
});
