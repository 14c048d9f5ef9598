// A retrieve that waits at the node for mail, asked over loopback HTTP of
// relayd processes and of the page's own node alike: the same questions, the
// same answers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { identityFromSeed, newSeed, onionRequest, sealMessage, b64, unhex } from '../../core/index.js';
import { HttpTransport, LumrikClient, WAIT_MAX_MS, storeRequest } from '../../relay/index.js';
import { startNetwork } from './network.js';
import { startPageNetwork } from './page-nodes.js';

// A setup delay, not a measure: long enough that a node which holds the
// retrieve has it in hand before the mail is sent.
const SETTLE_MS = 300;
const SHORT_WAIT_MS = 300;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Both kinds of node, started with the same limits. `letsGo`: a node that
// lets a waiter go as soon as the connection that asked is closed.
const kinds = {
  relayd: {
    start: (count, limits = {}) =>
      startNetwork(count, { args: Object.entries(limits).flatMap(([k, v]) => ['--limit', `${k}=${v}`]) }),
    letsGo: false,
  },
  page: { start: (count, limits = {}) => startPageNetwork(count, { limits }), letsGo: true },
};

/** An account whose client knows the network `net`. */
async function owner(net) {
  const me = await identityFromSeed(newSeed());
  const client = new LumrikClient(me, new HttpTransport(), net.urls);
  await client.refresh();
  return {
    me,
    /** The texts `node` answers a fetch with `wait` (absent when undefined) with. */
    async ask(node, wait, signal) {
      const got = await client.fetch(client.nodes.find((n) => n.pub === node.pub), { wait, signal });
      return got.messages.map((m) => m.payload.body);
    },
  };
}

/** Leaves one text for `to` on `node`. */
async function store(node, to, n) {
  const sender = await identityFromSeed(newSeed());
  const data = b64(await sealMessage(sender, unhex(to), { t: 'msg', id: `w${n}`, body: `wait ${n}`, ts: Date.now() }));
  const reply = await onionRequest([node], storeRequest(to, data, Date.now()), (u, b) => new HttpTransport().post(u, b));
  assert.equal(reply.ok, true);
}

for (const [kind, { start, letsGo }] of Object.entries(kinds)) {
  describe(`${kind}: a retrieve that waits`, () => {
    // Two nodes, so each is in every swarm and a store on one is copied to
    // the other; one waiter per mailbox, so a waiter left behind would show.
    let net;
    let lone;
    before(async () => {
      net = await start(2, { maxWaitersPerMailbox: 1 });
      lone = await start(1, { maxWaiters: 0 });
    });
    after(async () => {
      await net?.stop();
      await lone?.stop();
    });

    test('returns with the mail when a store, or a copy from the other swarm member, lands', async () => {
      const [a, b] = net.nodes;
      for (const [name, via] of [['store', a], ['copy', b]]) {
        const o = await owner(net);
        const held = o.ask(a, WAIT_MAX_MS);
        await sleep(SETTLE_MS);
        await store(via, o.me.id, 1);
        assert.deepEqual(await held, ['wait 1'], name);
      }
    });

    test('answers an empty list once its wait has passed, and a longer wait is cut to the bound', async () => {
      const [a] = net.nodes;
      const o = await owner(net);
      assert.deepEqual(await o.ask(a, SHORT_WAIT_MS), []);
      // Held for the whole of an uncut minute, the exchange would run past
      // the client's own timeout and fail.
      assert.deepEqual(await o.ask(a, 60 * WAIT_MAX_MS), []);
    });

    test('answers at once, as before, an app that sends no wait the node can read', async () => {
      const [a] = net.nodes;
      for (const wait of [undefined, 0, '5000', -1, 2.5]) {
        const o = await owner(net);
        assert.deepEqual(await o.ask(a, wait), [], String(wait));
      }
    });

    test('a node that holds no retrieve answers at once, and mail sent later waits for the next fetch', async () => {
      const [node] = lone.nodes;
      const o = await owner(lone);
      assert.deepEqual(await o.ask(node, WAIT_MAX_MS), []);
      await store(node, o.me.id, 2);
      assert.deepEqual(await o.ask(node, WAIT_MAX_MS), ['wait 2']);
    });

    test('an aborted wait frees its waiter', { skip: !letsGo && 'relayd keeps a waiter until its wait passes' }, async () => {
      const [a] = net.nodes;
      const o = await owner(net);
      const ctl = new AbortController();
      const gone = o.ask(a, WAIT_MAX_MS, ctl.signal);
      await sleep(SETTLE_MS);
      ctl.abort();
      await assert.rejects(gone, { name: 'AbortError' });
      await sleep(SETTLE_MS);
      // With the one waiter of this mailbox still taken, this retrieve would
      // be answered at once, empty.
      const held = o.ask(a, WAIT_MAX_MS);
      await sleep(SETTLE_MS);
      await store(a, o.me.id, 3);
      assert.deepEqual(await held, ['wait 3']);
    });
  });
}
