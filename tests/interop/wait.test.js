// A retrieve that waits at the node for mail, asked over loopback HTTP of
// relayd processes and of the page's own node alike: the same questions, the
// same answers.
import { connect as tcpConnect } from 'node:net';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { identityFromSeed, newSeed, onionBuild, onionRequest, sealMessage, b64, unhex } from '../../core/index.js';
import { HttpTransport, LumrikClient, WAIT_MAX_MS, retrieveRequest, storeRequest } from '../../relay/index.js';
import { ONION_PATH } from '../../relay/protocol.js';
import { freePorts, startNetwork, startNode } from './network.js';
import { startPageNetwork } from './page-nodes.js';

// A setup delay, not a measure: long enough that a node which holds the
// retrieve has it in hand before the mail is sent.
const SETTLE_MS = 300;
const SHORT_WAIT_MS = 300;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Both kinds of node, started with the same limits.
const kinds = {
  relayd: (count, limits = {}) =>
    startNetwork(count, { args: Object.entries(limits).flatMap(([k, v]) => ['--limit', `${k}=${v}`]) }),
  page: (count, limits = {}) => startPageNetwork(count, { limits }),
};

/** An account and what it asks one node directly, without a path in front. */
async function owner() {
  const me = await identityFromSeed(newSeed());
  const transport = new HttpTransport();
  const client = new LumrikClient(me, transport, []);
  return {
    me,
    /**
     * The relay reply of `node` to a retrieve with `wait` (absent when
     * undefined), over the nodes `via` first when given.
     */
    async ask(node, wait, signal, via = []) {
      const ts = Date.now();
      const req = retrieveRequest(me.id, ts, await client.auth(node, 'retrieve', ts), wait);
      return onionRequest([...via, node], req, (url, bytes) => transport.post(url, bytes, signal));
    },
  };
}

/** Leaves one text for `to` on `node`, over the nodes `via` first when given. */
async function store(node, to, n, via = []) {
  const sender = await identityFromSeed(newSeed());
  const data = b64(await sealMessage(sender, unhex(to), { t: 'msg', id: `w${n}`, body: `wait ${n}`, ts: Date.now() }));
  const reply = await onionRequest([...via, node], storeRequest(to, data, Date.now()),
    (u, b) => new HttpTransport().post(u, b));
  assert.equal(reply.ok, true);
}

for (const [kind, start] of Object.entries(kinds)) {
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
        const o = await owner();
        const held = o.ask(a, WAIT_MAX_MS);
        await sleep(SETTLE_MS);
        await store(via, o.me.id, 1);
        const reply = await held;
        assert.equal(reply.ok, true, name);
        assert.equal(reply.msgs.length, 1, name);
      }
    });

    test('answers an empty list once its wait has passed, and a longer wait is cut to the bound', async () => {
      const [a] = net.nodes;
      const o = await owner();
      assert.deepEqual(await o.ask(a, SHORT_WAIT_MS), { ok: true, msgs: [] });
      // Held for the whole of an uncut minute, the exchange would run past
      // the client's own timeout and fail.
      assert.deepEqual(await o.ask(a, 60 * WAIT_MAX_MS), { ok: true, msgs: [] });
    });

    test('answers at once, as before, an app that sends no wait the node can read', async () => {
      const [a] = net.nodes;
      for (const wait of [undefined, 0, '5000', -1, 2.5]) {
        const o = await owner();
        assert.deepEqual(await o.ask(a, wait), { ok: true, msgs: [] }, String(wait));
      }
    });

    test('a node that holds no retrieve answers at once, and mail sent later waits for the next fetch', async () => {
      const [node] = lone.nodes;
      const o = await owner();
      assert.deepEqual(await o.ask(node, WAIT_MAX_MS), { ok: true, msgs: [] });
      await store(node, o.me.id, 2);
      assert.equal((await o.ask(node, WAIT_MAX_MS)).msgs.length, 1);
    });

    test('an aborted wait frees its waiter, also when the path before the exit is cut', async () => {
      const [a, b] = net.nodes;
      // Straight to the exit, and over a path of three nodes (a, b, a) whose
      // first two each see their client go away and cut their forward.
      for (const [name, via] of [['direct', []], ['path', [a, b]]]) {
        const o = await owner();
        const ctl = new AbortController();
        const gone = o.ask(a, WAIT_MAX_MS, ctl.signal, via);
        await sleep(SETTLE_MS);
        ctl.abort();
        await assert.rejects(gone, { name: 'AbortError' }, name);
        await sleep(SETTLE_MS);
        // With the one waiter of this mailbox still taken, this retrieve would
        // be answered at once, empty.
        const held = o.ask(a, WAIT_MAX_MS);
        await sleep(SETTLE_MS);
        await store(a, o.me.id, 3);
        assert.equal((await held).msgs.length, 1, name);
      }
    });
  });
}

describe('relayd: waiting beside the requests in progress', () => {
  let net;
  before(async () => { net = await startNetwork(1, { args: ['--max-in-progress', '4'] }); });
  after(async () => { await net?.stop(); });

  test('at most half the requests in progress wait; the next retrieve is answered at once', async () => {
    const [node] = net.nodes;
    const [first, second, third] = await Promise.all([owner(), owner(), owner()]);
    const held = [first, second].map((o) => o.ask(node, WAIT_MAX_MS));
    await sleep(SETTLE_MS);
    // Held, this one would come back with the text stored after it.
    const turnedAway = third.ask(node, WAIT_MAX_MS);
    await sleep(SETTLE_MS);
    await store(node, third.me.id, 4);
    assert.deepEqual(await turnedAway, { ok: true, msgs: [] });
    // The two held ones are still there for the mail that comes.
    await store(node, first.me.id, 5);
    await store(node, second.me.id, 6);
    for (const reply of await Promise.all(held)) assert.equal(reply.msgs.length, 1);
  });
});

describe('relayd: waiting fetches that pass through a node', () => {
  // One loop thread, so every forward from the first node to the second
  // shares one set of connections.
  let net;
  before(async () => { net = await startNetwork(2, { args: ['--threads', '1'] }); });
  after(async () => { await net?.stop(); });

  test('take at most half of its connections to the next node; a store beside them goes through', async () => {
    const [a, b] = net.nodes;
    // As many as the first node keeps connections to one other node.
    const PEER_CONNECTIONS = 64;
    const owners = await Promise.all(Array.from({ length: PEER_CONNECTIONS }, owner));
    const ctls = owners.map(() => new AbortController());
    // The store goes once the first node has cut the forwards beyond half,
    // however long a busy machine takes to get them all that far: before,
    // every connection to the next node is still an ordinary forward's.
    let cutSoFar = 0;
    let allCut;
    const cutDone = new Promise((r) => { allCut = r; });
    const outcomes = owners.map((o, i) => o.ask(b, WAIT_MAX_MS, ctls[i].signal, [a])
      .then(() => 'answered', (e) => {
        if (e.name === 'AbortError') return 'held';
        if (++cutSoFar === PEER_CONNECTIONS / 2) allCut();
        return 'cut';
      }));
    // Were none cut, the waits would end unanswered after their time.
    await Promise.race([cutDone, Promise.all(outcomes)]);
    await store(b, owners[0].me.id, 7, [a]);
    for (const ctl of ctls) ctl.abort();
    const counts = {};
    for (const outcome of await Promise.all(outcomes)) counts[outcome] = (counts[outcome] ?? 0) + 1;
    // The first owner's fetch may have been held, and then answered with the text.
    const held = (counts.held ?? 0) + (counts.answered ?? 0);
    assert.deepEqual({ held, cut: counts.cut }, { held: PEER_CONNECTIONS / 2, cut: PEER_CONNECTIONS / 2 });
  });
});

describe('relayd: a budget no client can hold', () => {
  // Few places, so that the attack stays small: half of them may wait.
  const PLACES = 16;
  // Bounds a wait for the node's figures to move; it times nothing.
  const FIGURES_WAIT_MS = 30000;
  let node;
  let figures;
  before(async () => {
    const [port, metricsPort] = await freePorts(2);
    figures = `http://127.0.0.1:${metricsPort}/metrics`;
    node = await startNode({ port, args: ['--max-in-progress', String(PLACES), '--metrics', `127.0.0.1:${metricsPort}`] });
  });
  after(async () => { await node?.stop(); });

  const inProgress = async () =>
    Number(/^lumrik_relayd_requests_in_progress (\S+)$/m.exec(await (await fetch(figures)).text())[1]);

  async function untilInProgress(want, what) {
    const deadline = Date.now() + FIGURES_WAIT_MS;
    for (let now = await inProgress(); now !== want; now = await inProgress()) {
      if (Date.now() > deadline) throw new Error(`${what}: still ${now} requests in progress`);
      await sleep(100);
    }
  }

  /** A connection of its own to the node that sends `bytes` as they are. */
  async function raw(bytes) {
    const socket = tcpConnect(Number(new URL(node.url).port), '127.0.0.1');
    socket.on('error', () => {});
    await new Promise((r) => socket.once('connect', r));
    socket.write(bytes);
    return socket;
  }
  const head = (length) =>
    `POST ${ONION_PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: ${length}\r\n\r\n`;

  test('bodies that never come or come slowly, and waits whose askers left, leave room for a store', async () => {
    const BODY = 20000;
    // As many headers whose bodies never come, and as many bodies sent a
    // byte at a time, as the node has places.
    const bodies = await Promise.all([
      ...Array.from({ length: PLACES }, () => raw(head(BODY))),
      ...Array.from({ length: PLACES }, () => raw(`${head(BODY)}x`)),
    ]);
    // Retrieves held for mail, each on its own connection, as many as may wait.
    const askers = await Promise.all(Array.from({ length: PLACES / 2 }, async () => {
      const me = await identityFromSeed(newSeed());
      const ts = Date.now();
      const auth = await new LumrikClient(me, new HttpTransport(), []).auth(node, 'retrieve', ts);
      const { blob } = await onionBuild([node], retrieveRequest(me.id, ts, auth, WAIT_MAX_MS));
      return raw(Buffer.concat([Buffer.from(head(blob.length)), Buffer.from(blob)]));
    }));
    // Only the waits hold places: the bodies still to come hold memory.
    await untilInProgress(PLACES / 2, 'the retrieves held');
    // One byte more, then gone without closing politely: the waits end
    // with their askers instead of holding their places for their whole time.
    for (const socket of askers) {
      socket.write('x');
      socket.destroy();
    }
    await untilInProgress(0, 'the gone askers\' places freed');
    await store(node, (await identityFromSeed(newSeed())).id, 8);
    for (const socket of bodies) socket.destroy();
  });
});
