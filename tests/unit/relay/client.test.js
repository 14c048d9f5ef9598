import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { b64, hex, identityFromSeed, rand, sealMessage, sha256, swarmFor, unb64, unhex } from '../../../core/index.js';
import {
  LumrikClient, NodeCore, STRAY_EVERY, MAX_DIRECTORY, MAX_PARTS, SWARM_SIZE, MAX_HOPS, CROSS_CHECK,
} from '../../../relay/index.js';
import { T0, clock, wiredNodes } from './fixtures.js';

const me = await identityFromSeed(new Uint8Array(16).fill(1));
const friend = await identityFromSeed(new Uint8Array(16).fill(2));

/** A random source that gives the listed bytes, then fails: every draw a test did not plan is an error. */
function bytes(...list) {
  const queue = [...list];
  const draw = () => {
    if (queue.length === 0) throw new Error('unplanned random draw');
    return queue.shift();
  };
  draw.left = () => queue.length;
  return draw;
}

/** Endless bytes from a seed, for flows with many draws. */
function counter(start = 0) {
  let n = start;
  return () => (n++ * 37) & 255;
}

const entry = (ch) => ({ url: `test://${ch}`, pub: ch.repeat(64) });
const ENTRIES = ['a', 'b', 'c', 'd', 'e'].map(entry);
const nameOf = (e) => e.url.slice(7);

/** A client over wired nodes; `down` URLs refuse the client's own posts. */
async function network(count, { random = counter(), id = me, limits } = {}) {
  const c = clock();
  const net = await wiredNodes(NodeCore, count, { now: c.now, limits });
  const down = new Set();
  const posts = [];
  const transport = {
    nodes: async (url) => net.byUrl.get(url).directory(),
    post: async (url, blob) => {
      posts.push(url);
      if (down.has(url)) throw new Error('node 503');
      return net.forward(url, blob);
    },
  };
  const client = new LumrikClient(id, transport, [net.nodes[0].url], { random, now: c.now });
  return { ...net, clock: c, down, posts, transport, client };
}

/** Replaces a node's answer to one method with a fixed reply, keeping every request it gets. */
function stub(node, method, reply) {
  const seen = [];
  const real = node.rpc.bind(node);
  node.rpc = async (req) => {
    if (req?.m !== method) return real(req);
    seen.push(req);
    return typeof reply === 'function' ? reply(req, real) : reply;
  };
  return seen;
}

describe('client: constants', () => {
  it('are the network\'s figures', () => {
    assert.deepEqual([SWARM_SIZE, MAX_HOPS, MAX_PARTS, STRAY_EVERY, MAX_DIRECTORY, CROSS_CHECK], [2, 3, 40, 10, 500, 3]);
  });
});

describe('client: random choices', () => {
  // Draws in, index out: the top values a list length does not divide are
  // drawn again, and a list past 256 entries takes two bytes per draw.
  const draws = [
    { name: 'a byte below the cut is reduced', n: 3, bytes: [7], index: 1 },
    { name: 'the top byte of a length that does not divide 256 is drawn again', n: 3, bytes: [255, 4], index: 1 },
    { name: 'every byte serves a length that divides 256', n: 2, bytes: [255], index: 1 },
    { name: '200 entries: bytes 200 to 255 are drawn again', n: 200, bytes: [200, 255, 199], index: 199 },
    { name: '500 entries take two bytes, big-endian', n: 500, bytes: [1, 243], index: 499 },
    { name: '500 entries: two-byte draws from 65500 up are drawn again', n: 500, bytes: [255, 220, 0, 0], index: 0 },
  ];
  for (const d of draws) {
    it(`index: ${d.name}`, () => {
      const random = bytes(...d.bytes);
      const c = new LumrikClient(me, null, [], { random });
      assert.equal(c.index(d.n), d.index);
      assert.equal(random.left(), 0);
    });
  }

  it('pick draws nothing for an empty list; a random source stuck on rejected values fails', () => {
    const c = new LumrikClient(me, null, [], { random: bytes() });
    assert.equal(c.pick([]), null);
    const stuck = new LumrikClient(me, null, [], { random: () => 255 });
    assert.throws(() => stuck.pick(['x', 'y', 'z']), { message: 'random source stuck' });
  });

  it('every entry of a directory past 256 nodes can be picked, the first ones no more often', () => {
    const list = Array.from({ length: 300 }, (_, i) => i);
    // Every two-byte value once: an exact count, not a sample.
    let v = 0;
    const all = () => {
      const byte = v % 2 === 0 ? (v >> 9) & 255 : (v >> 1) & 255;
      v += 1;
      return byte;
    };
    const c = new LumrikClient(me, null, [], { random: all });
    const counts = new Array(list.length).fill(0);
    const limit = 65536 - (65536 % list.length);
    for (let i = 0; i < limit; i++) counts[c.pick(list)] += 1;
    assert.deepEqual(new Set(counts), new Set([limit / list.length]));
  });

  it('shuffle draws one byte per step from the end and leaves the list alone', () => {
    const list = [1, 2, 3, 4];
    const random = bytes(0, 5, 1); // i=3: j=0; i=2: j=5%3=2; i=1: j=1%2=1
    const c = new LumrikClient(me, null, [], { random });
    assert.deepEqual(c.shuffle(list), [4, 2, 3, 1]);
    assert.deepEqual(list, [1, 2, 3, 4]);
    assert.equal(random.left(), 0);
  });
});

describe('client: path choice', () => {
  const cases = [
    { name: '1 node', n: 1, exit: 'a', random: [0], path: ['a'], guard: 'a' },
    { name: '2 nodes, guard drawn as the other', n: 2, exit: 'a', random: [1], path: ['b', 'a'], guard: 'b' },
    { name: '2 nodes, guard drawn as the exit', n: 2, exit: 'a', random: [0, 0], path: ['b', 'a'], guard: 'a' },
    { name: '3 nodes', n: 3, exit: 'c', random: [0, 0], path: ['a', 'b', 'c'], guard: 'a' },
    { name: '4 nodes', n: 4, exit: 'd', random: [2, 1], path: ['c', 'b', 'd'], guard: 'c' },
    { name: '5 nodes', n: 5, exit: 'a', random: [4, 2], path: ['e', 'd', 'a'], guard: 'e' },
    { name: 'pinned guard starts the path', n: 4, exit: 'a', pinned: 'c', random: [1], path: ['c', 'd', 'a'], guard: 'c' },
    { name: 'pinned guard is the exit: another start, guard kept', n: 4, exit: 'd', pinned: 'd', random: [1, 1], path: ['b', 'c', 'd'], guard: 'd' },
    { name: 'avoid keeps the failed first hop out of the new guard', n: 4, exit: 'd', avoid: ['a', 'b', 'd'], random: [0, 0], path: ['b', 'a', 'd'], guard: 'b' },
    { name: 'avoid with nothing else left', n: 2, exit: 'b', avoid: ['a', 'b'], random: [0], path: ['a', 'b'], guard: 'a' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const random = bytes(...c.random);
      const client = new LumrikClient(me, null, [], { random });
      client.nodes = ENTRIES.slice(0, c.n);
      const byName = (ch) => client.nodes.find((e) => nameOf(e) === ch);
      if (c.pinned) client.guard = byName(c.pinned);
      const path = client.pathTo(byName(c.exit), c.avoid?.map(byName));
      assert.deepEqual(path.map(nameOf), c.path);
      assert.equal(nameOf(client.guard), c.guard);
      assert.equal(random.left(), 0, 'every planned draw is used');
      assert.equal(client.hops(), Math.min(3, c.n));
    });
  }

  it('an empty directory pins no guard', () => {
    const client = new LumrikClient(me, null, [], { random: bytes() });
    assert.deepEqual(client.pathTo(ENTRIES[0]).map(nameOf), ['a']);
    assert.equal(client.guard, null);
  });
});

describe('client: requests and their one retry', () => {
  const nop = { m: 'retrieve' }; // any relay request; answered "unauthorized"

  it('with 4 nodes and a failing guard, retries from a node that is neither the exit nor the failed guard', async () => {
    for (let seed = 0; seed < 12; seed++) {
      const t = await network(4, { random: counter(seed) });
      await t.client.refresh();
      const exit = t.client.nodes[seed % 4];
      t.client.guard = t.client.nodes.find((n) => n.pub !== exit.pub);
      t.down.add(t.client.guard.url);
      const failed = t.client.guard;
      const reply = await t.client.request(exit, nop);
      assert.deepEqual(reply, { ok: false, error: 'unauthorized' });
      assert.equal(t.posts.length, 2);
      const start = t.client.lastPath[0];
      assert.notEqual(start.pub, exit.pub);
      assert.notEqual(start.pub, failed.pub);
      assert.equal(t.client.guard.pub, start.pub, 'the new start becomes the guard');
      assert.equal(t.client.lastPath.length, 3);
    }
  });

  // The retry's path choice pins the only other node again where there is one.
  const noRetry = [
    { name: '1 node', count: 1, fail: 0, guard: null },
    { name: '2 nodes', count: 2, fail: 1, guard: 1 },
  ];
  for (const c of noRetry) {
    it(`with ${c.name} a failed request is not retried`, async () => {
      const t = await network(c.count);
      await t.client.refresh();
      const exit = t.client.nodes[0];
      t.down.add(t.client.nodes[c.fail].url);
      await assert.rejects(t.client.request(exit, nop), { message: 'node 503' });
      assert.equal(t.posts.length, 1);
      assert.deepEqual(t.client.guard, c.guard === null ? null : t.client.nodes[c.guard]);
    });
  }

  it('a failure on a later hop is retried too, and the second failure is the one raised', async () => {
    const t = await network(3);
    await t.client.refresh();
    const exit = t.client.nodes[2];
    let calls = 0;
    t.byUrl.get(exit.url).rpc = async () => { throw new Error(`broken ${++calls}`); };
    await assert.rejects(t.client.request(exit, nop), { message: 'hop 3: broken 2' });
    assert.equal(t.posts.length, 2);
    assert.equal(t.client.guard, null);
  });

  it('an ok false reply is returned as it is, never retried', async () => {
    const t = await network(4);
    await t.client.refresh();
    const reply = await t.client.request(t.client.nodes[1], { m: 'stats' });
    assert.deepEqual(reply, { ok: false, error: 'unknown method' });
    assert.equal(t.posts.length, 1);
  });

  it('a reply that is not a JSON object fails the attempt', async () => {
    const t = await network(1);
    await t.client.refresh();
    t.nodes[0].rpc = async () => [1, 2];
    await assert.rejects(t.client.request(t.client.nodes[0], nop), { message: 'bad reply' });
  });
});

/** `n` distinct, well-formed node entries. */
const many = (n) => Array.from({ length: n }, (_, i) => ({ url: `test://m${i}`, pub: i.toString(16).padStart(64, '0') }));

describe('client: directory refresh', () => {
  const good = entry('a');
  const cases = [
    { name: 'no bootstrap URL', boot: [], answers: {}, error: 'no bootstrap node' },
    {
      name: 'unusable entries make a URL fail with "empty directory"; the next is asked',
      boot: ['u1', 'u2'],
      random: [1], // keeps the order u1, u2
      answers: {
        u1: [{ url: 'x', pub: good.pub.toUpperCase() }, { url: 'y', pub: 5 }, { url: 'z', pub: [good.pub] }, { url: 'w', pub: { k: 1 } }, 'str', null],
        u2: [{ url: 'x', pub: good.pub.toUpperCase() }, { ...good, extra: 1 }, { url: 7, pub: good.pub }],
      },
      nodes: [good],
      asked: ['u1', 'u2'],
    },
    { name: 'an answer that is not a list fails that URL', boot: ['u1'], answers: { u1: { url: 'x', pub: good.pub } }, error: 'bad directory' },
    {
      name: `a directory of 2,000 usable entries keeps its first ${MAX_DIRECTORY} after the unusable ones`,
      boot: ['u1'],
      answers: { u1: [{ url: 'x', pub: 5 }, ...many(2000)] },
      nodes: many(MAX_DIRECTORY),
    },
    { name: 'the last failure is raised', boot: ['u1', 'u2'], random: [1], answers: { u1: [], u2: 'down' }, error: 'down', asked: ['u1', 'u2'] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const asked = [];
      const transport = {
        nodes: async (url) => {
          asked.push(url);
          const a = c.answers[url];
          if (typeof a === 'string') throw new Error(a);
          return a;
        },
      };
      const client = new LumrikClient(me, transport, c.boot, { random: bytes(...(c.random ?? [])) });
      client.guard = entry('q');
      if (c.error) {
        await assert.rejects(client.refresh(), { message: c.error });
        assert.deepEqual(client.nodes, []);
        assert.deepEqual(client.guard, entry('q'), 'a failed refresh keeps the guard');
      } else {
        assert.deepEqual(await client.refresh(), c.nodes);
        assert.deepEqual(client.nodes, c.nodes);
        assert.equal(client.guard, null, 'a guard no longer listed is cleared');
      }
      if (c.asked) assert.deepEqual(asked, c.asked);
    });
  }

  // Directories from several known nodes: an entry counts when more than
  // half of the answers list it with the same key. `dirs` maps each node to
  // its answer ('down' fails); `before` is the directory already held.
  const honest = [entry('a'), entry('b'), entry('c'), entry('d')];
  const fakes = [{ url: 'test://x', pub: 'e'.repeat(64) }, { url: 'test://y', pub: 'f'.repeat(64) }, { url: 'test://a', pub: '9'.repeat(64) }];
  const crossChecks = [
    {
      name: 'one lying bootstrap node among three is outvoted',
      boot: ['test://a', 'test://b', 'test://x'],
      dirs: { 'test://a': honest, 'test://b': honest, 'test://x': [...fakes, entry('b')] },
      nodes: honest,
      asked: 3,
    },
    {
      name: 'one bootstrap node: its directory, as it stands',
      boot: ['test://x'],
      dirs: { 'test://x': fakes },
      nodes: fakes,
      asked: 1,
    },
    {
      name: 'one bootstrap node and a directory held: two more of its nodes are asked',
      boot: ['test://a'],
      before: honest,
      dirs: { 'test://a': honest, 'test://b': honest, 'test://c': honest, 'test://d': honest },
      nodes: honest,
      asked: 3,
    },
    {
      name: 'nodes that fail are made up for by others known',
      boot: ['test://a', 'test://b', 'test://c'],
      before: honest,
      dirs: { 'test://a': 'down', 'test://b': honest, 'test://c': 'down', 'test://d': honest.slice(0, 3) },
      nodes: honest.slice(0, 3),
      asked: 4,
    },
    {
      name: 'two answers that share nothing leave nothing to use',
      boot: ['test://a', 'test://x'],
      dirs: { 'test://a': honest, 'test://x': fakes },
      error: 'empty directory',
      asked: 2,
    },
    {
      name: 'every known node failing empties the directory',
      boot: ['test://a'],
      before: honest,
      dirs: { 'test://a': 'down', 'test://b': 'down', 'test://c': 'down', 'test://d': 'down' },
      error: 'down',
      asked: 4,
    },
  ];
  for (const c of crossChecks) {
    it(`cross-check: ${c.name}`, async () => {
      const asked = [];
      const transport = {
        nodes: async (url) => {
          asked.push(url);
          if (c.dirs[url] === 'down') throw new Error('down');
          return c.dirs[url];
        },
      };
      const client = new LumrikClient(me, transport, c.boot, { random: counter(3) });
      client.nodes = c.before ?? [];
      if (c.error) {
        await assert.rejects(client.refresh(), { message: c.error });
        assert.deepEqual(client.nodes, []);
      } else {
        assert.deepEqual(await client.refresh(), c.nodes);
      }
      assert.equal(asked.length, c.asked);
      assert.equal(new Set(asked).size, asked.length, 'no node is asked twice');
      for (const url of c.boot.slice(0, CROSS_CHECK)) assert.ok(asked.includes(url), 'bootstrap nodes come first');
    });
  }

  it('keeps a guard whose key is still listed, as it was chosen', async () => {
    const moved = { url: 'test://moved', pub: entry('a').pub };
    const client = new LumrikClient(me, { nodes: async () => [entry('b'), moved] }, ['u'], { random: bytes() });
    client.guard = entry('a');
    await client.refresh();
    assert.deepEqual(client.guard, entry('a'));
  });
});

describe('client: send', () => {
  it('seals once, and goes on to the next swarm node when one refuses', async () => {
    const t = await network(4);
    await t.client.refresh();
    const swarm = await swarmFor(friend.id, t.client.nodes, 2);
    const stores = swarm.map((n) => stub(t.byUrl.get(n.url), 'store', (req, real) =>
      (stores.flat().length === 1 ? { ok: false, error: 'node full' } : real(req))));
    const reply = await t.client.send(friend.id, { t: 'msg', body: 'hi' });
    assert.equal(reply.ok, true);
    const [a, b] = stores.flat();
    assert.equal(a.data, b.data, 'every attempt carries the same envelope');
    assert.deepEqual(Object.keys(a), ['m', 'to', 'data', 'ts']);
    assert.equal(a.ts, T0);
  });

  it('fails with the last refusal when no swarm node accepts', async () => {
    const t = await network(4);
    await t.client.refresh();
    for (const n of t.nodes) stub(n, 'store', { ok: false, error: 'node full' });
    await assert.rejects(t.client.send(friend.id, { t: 'msg' }), { message: 'node full' });
  });

  it('loads the directory first when it is empty', async () => {
    const t = await network(2);
    assert.equal((await t.client.send(friend.id, { t: 'msg' })).ok, true);
    assert.equal(t.client.nodes.length, 2);
  });

  const badRecipients = [['not hex', 'zz'.repeat(32)], ['too short', 'ab'.repeat(31)], ['degenerate key', '0'.repeat(64)]];
  for (const [name, to] of badRecipients) {
    it(`fails while sealing for a recipient ID that is ${name}`, async () => {
      const t = await network(2);
      await assert.rejects(t.client.send(to, { t: 'msg' }));
      assert.deepEqual(t.posts, []);
    });
  }
});

describe('client: close', () => {
  it('ends the exchanges under way at once, tries no other node, and starts none after', async () => {
    const t = await network(3);
    await t.client.refresh();
    // Every post is held by its node until the exchange is given up.
    const held = [];
    let posted;
    const first = new Promise((r) => (posted = r));
    t.transport.post = (url, blob, signal) => new Promise((resolve, reject) => {
      held.push(url);
      posted();
      signal.addEventListener('abort', () => reject(signal.reason), { once: true });
    });
    const sending = t.client.send(friend.id, { t: 'msg' });
    await first;
    t.client.close();
    await assert.rejects(sending, { message: 'client closed' });
    await assert.rejects(t.client.fetch(), { message: 'client closed' });
    await assert.rejects(t.client.refresh(), { message: 'client closed' });
    assert.equal(held.length, 1);
  });
});

describe('client: fetch and ack', () => {
  const envelopeFor = async (to, payload) => b64(await sealMessage(friend, unhex(to), payload));
  // A retrieve item as an honest node lists it: the hash is of the data.
  const hashed = async (data) => ({ h: hex(await sha256(unb64(data))), data });

  it('counts a reply with no messages and more set as nothing more', async () => {
    const t = await network(1);
    stub(t.nodes[0], 'retrieve', { ok: true, msgs: [], more: true });
    const r = await t.client.fetch();
    assert.deepEqual([r.messages, r.more], [[], false]);
  });

  it('returns what opens, acknowledges every item whose hash is of its data, and skips the rest', async () => {
    const t = await network(1);
    const one = await hashed(await envelopeFor(me.id, { t: 'msg', body: 'one' }));
    const noise = await hashed(b64(rand(377))); // does not open
    const three = await hashed(await envelopeFor(me.id, { t: 'msg', body: 'three' }));
    const theirs = await hashed(await envelopeFor(friend.id, { t: 'msg' })); // for someone else
    const items = [
      one,
      noise,
      three,
      { h: 5, data: 'x' },
      { data: 'x' },
      'junk',
      theirs,
      // What a lying swarm member says: each is neither opened nor deleted.
      { h: one.h, data: b64(rand(377)) }, // junk under a true hash
      { h: noise.h, data: three.data }, // a real message under another's hash
      { h: 'a'.repeat(64), data: '***' }, // data that is not Base64
      { ...one }, // the same item again
    ];
    stub(t.nodes[0], 'retrieve', { ok: true, msgs: items, more: true });
    const deletes = stub(t.nodes[0], 'delete', { ok: true });
    const r = await t.client.fetch();
    assert.deepEqual(r.messages.map((m) => [m.sender, m.payload.body]), [[friend.id, 'one'], [friend.id, 'three']]);
    assert.equal(r.more, true);
    await r.ack();
    assert.deepEqual(deletes.map((d) => d.hashes), [[one.h, noise.h, three.h, theirs.h]]);
    assert.deepEqual(Object.keys(deletes[0]), ['m', 'id', 'ts', 'auth', 'hashes']);
  });

  it('a reply of junk under true hashes opens nothing, deletes nothing, and asks for no more', async () => {
    const t = await network(1);
    const real = await hashed(await envelopeFor(me.id, { t: 'msg', body: 'kept' }));
    stub(t.nodes[0], 'retrieve', { ok: true, msgs: [{ h: real.h, data: b64(rand(377)) }], more: true });
    const deletes = stub(t.nodes[0], 'delete', { ok: true });
    const r = await t.client.fetch();
    await r.ack();
    assert.deepEqual([r.messages, r.more, deletes], [[], false, []]);
  });

  it('fails with the node\'s refusal text', async () => {
    const t = await network(1);
    t.clock.t = T0; // the client is 6 minutes ahead of the node
    t.client.now = () => T0 + 6 * 60_000;
    await assert.rejects(t.client.fetch(), { message: 'unauthorized' });
  });

  it('a stray check deletes from both swarm nodes and the node asked', async () => {
    const t = await network(4);
    await t.client.refresh();
    const swarm = await swarmFor(me.id, t.client.nodes, 2);
    const stray = t.client.nodes.find((n) => !swarm.some((s) => s.pub === n.pub));
    const deletes = new Map(t.nodes.map((n) => [n.url, stub(n, 'delete', { ok: true })]));
    stub(t.byUrl.get(stray.url), 'retrieve', { ok: true, msgs: [await hashed(b64(rand(377)))] });
    t.client.turn = STRAY_EVERY - 1;
    const r = await t.client.fetch();
    assert.equal(r.node.pub, stray.pub);
    await r.ack();
    const holders = [...swarm, stray].map((n) => n.url).sort();
    assert.deepEqual([...deletes].filter(([, d]) => d.length === 1).map(([url]) => url).sort(), holders);
  });

  it('asks a swarm node with the wait it is given, and a stray node without one', async () => {
    const t = await network(4);
    await t.client.refresh();
    const swarm = await swarmFor(me.id, t.client.nodes, 2);
    const asked = new Map(t.nodes.map((n) => [n.url, stub(n, 'retrieve', { ok: true, msgs: [] })]));
    const waits = async (turn) => {
      t.client.turn = turn;
      const r = await t.client.fetch(undefined, { wait: 5000 });
      return { inSwarm: swarm.some((n) => n.pub === r.node.pub), wait: asked.get(r.node.url).at(-1).wait };
    };
    assert.deepEqual(await waits(0), { inSwarm: true, wait: 5000 });
    assert.deepEqual(await waits(STRAY_EVERY - 1), { inSwarm: false, wait: undefined });
  });

  it('ack swallows failures of single holders', async () => {
    const t = await network(3);
    await t.client.refresh();
    const swarm = await swarmFor(me.id, t.client.nodes, 2);
    stub(t.byUrl.get(swarm[0].url), 'retrieve', { ok: true, msgs: [await hashed('AAAA')] });
    for (const n of t.nodes) stub(n, 'delete', () => { throw new Error('gone'); });
    const r = await t.client.fetch(swarm[0]);
    await r.ack();
  });

  it('fetch(from) asks that node while listed, otherwise lets pollTarget choose', async () => {
    const t = await network(4);
    await t.client.refresh();
    const listed = t.client.nodes[3];
    assert.equal((await t.client.fetch(listed)).node.pub, listed.pub);
    assert.equal(t.client.turn, 0);
    const r = await t.client.fetch({ url: 'test://gone', pub: 'f'.repeat(64) });
    assert.equal(t.client.turn, 1);
    const swarm = await swarmFor(me.id, t.client.nodes, 2);
    assert.equal(r.node.pub, swarm[0].pub);
  });

  it('keeps one auth key per node for its whole life', async () => {
    const t = await network(1);
    await t.client.refresh();
    const node = t.client.nodes[0];
    const one = await t.client.auth(node, 'retrieve', 5);
    assert.equal(await t.client.auth(node, 'retrieve', 5), one);
    assert.notEqual(await t.client.auth(node, 'delete', 5), one);
    assert.equal(t.client.authKeys.size, 1);
    assert.equal(one.length, 44);
  });
});

describe('client: the node to check', () => {
  it('alternates the swarm and strays through the other nodes every tenth check', () => {
    const client = new LumrikClient(me, null, []);
    client.nodes = ENTRIES;
    const swarm = [ENTRIES[3], ENTRIES[1]];
    const got = Array.from({ length: 41 }, () => nameOf(client.pollTarget(swarm)));
    const want = Array.from({ length: 41 }, (_, n) => {
      if (n % 10 === 9) return ['a', 'c', 'e'][Math.floor(n / 10) % 3];
      return n % 2 ? 'b' : 'd';
    });
    assert.deepEqual(got, want);
    assert.deepEqual([got[9], got[10], got[19], got[29], got[39]], ['a', 'd', 'c', 'e', 'a']);
  });

  it('never strays when every node is in the swarm', () => {
    const client = new LumrikClient(me, null, []);
    client.nodes = ENTRIES.slice(0, 2);
    client.turn = 9;
    assert.equal(nameOf(client.pollTarget(client.nodes)), 'b');
  });
});

describe('client: poll', () => {
  const fillFor = async (t, n) => {
    const sender = new LumrikClient(friend, t.transport, [t.nodes[0].url], { random: counter(5), now: t.clock.now });
    for (let i = 0; i < n; i++) await sender.send(me.id, { t: 'msg', body: String(i) });
  };

  it('fetches and deletes part after part, at most 1 + MAX_PARTS of them', async () => {
    const t = await network(1, { limits: { maxReplyMessages: 1 } });
    await fillFor(t, MAX_PARTS + 3);
    const got = await t.client.poll();
    assert.deepEqual(got.map((m) => m.payload.body), Array.from({ length: MAX_PARTS + 1 }, (_, i) => String(i)));
    assert.equal(t.nodes[0].count, 2);
  });

  it('fails when a later part fails, after the earlier parts were deleted', async () => {
    const t = await network(1, { limits: { maxReplyMessages: 2 } });
    await fillFor(t, 3);
    let calls = 0;
    stub(t.nodes[0], 'retrieve', (req, real) => (++calls === 2 ? { ok: false, error: 'unauthorized' } : real(req)));
    await assert.rejects(t.client.poll(), { message: 'unauthorized' });
    assert.equal(t.nodes[0].count, 1);
  });
});
