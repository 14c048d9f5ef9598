import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  authKey, authMessage, b64, concat, dh, ephemeral, hex, hkdf, hmacSign, identityFromSeed, onionRequest,
  open, rand, seal, swarmFor, te, td, unhex, xPubFromPriv,
} from '../../../core/index.js';
import { NodeCore } from '../../../relay/index.js';
import { T0, clock, data, account, assertInvariants, wiredNodes } from './fixtures.js';
import { vectors } from '../core/fixtures.js';

const MIN = 60_000;

/** One onion layer with any header text and inner bytes, as a careless or hostile sender could make it. */
async function rawLayer(node, headerText, inner) {
  const e = await ephemeral();
  const okm = await hkdf(await dh(e.priv, node.pubRaw), concat(e.pub, node.pubRaw), 'lumrik-onion-v1', 64);
  const hdr = te(headerText);
  const plain = concat(Uint8Array.of(hdr.length >> 8, hdr.length & 255), hdr, inner);
  return { blob: concat(e.pub, await seal(okm.slice(0, 32), plain)), kResp: okm.slice(32) };
}

/** The reply frame of a node to a raw layer: { ok, text }. */
async function frameOf(node, headerText, inner, hop) {
  const { blob, kResp } = await rawLayer(node, headerText, typeof inner === 'string' ? te(inner) : inner);
  const frame = await open(kResp, await node.handleOnion(blob, { hop }));
  return { ok: frame[0] === 0, text: td(frame.subarray(1)) };
}

const lone = (o = {}) => new NodeCore({ url: 'test://me', forward: async () => { throw new Error('no peers'); }, ...o }).init();

describe('node: start', () => {
  it('init derives the keys and forgets the raw key, leaving the caller\'s bytes alone', async () => {
    const key = rand(32);
    const kept = Uint8Array.from(key);
    const n = await lone({ keyRaw: key });
    assert.equal(n.keyRaw, null);
    assert.deepEqual(key, kept);
    assert.equal(n.pub, hex(await xPubFromPriv(key)));
    assert.deepEqual(n.info(), { url: 'test://me', pub: n.pub });
    assert.deepEqual(n.directory(), [{ ...n.info(), instance: n.instance }]);
  });

  it('lists an instance of its own, new on every start, in its own entry only', async () => {
    const [first, again] = [await lone({ keyRaw: new Uint8Array(32).fill(7) }), await lone({ keyRaw: new Uint8Array(32).fill(7) })];
    assert.equal(first.pub, again.pub);
    assert.match(first.instance, /^[0-9a-f]{32}$/);
    assert.notEqual(first.instance, again.instance);
    first.setPeer('test://b', 'b'.repeat(64));
    assert.deepEqual(first.directory()[1], { url: 'test://b', pub: 'b'.repeat(64) });
  });
});

describe('node: packets', () => {
  it('gives no reply to a packet that is not for it', async () => {
    const { nodes: [a, b] } = await wiredNodes(NodeCore, 2);
    const forB = await rawLayer(b, '{}', '{"m":"x"}');
    const cases = [
      { name: '61 bytes', blob: rand(61) },
      { name: 'random bytes', blob: rand(300) },
      { name: 'sealed for another node', blob: forB.blob },
      { name: 'one byte altered', blob: (() => { const x = Uint8Array.from(forB.blob); x[40] ^= 1; return x; })() },
    ];
    for (const c of cases) assert.equal(await a.handleOnion(c.blob), null, c.name);
  });

  it('answers the relay request inside a last layer, whatever the header', async () => {
    const n = await lone();
    const cases = [
      { header: '{}', inner: '{"m":"stats"}', ok: true, text: '{"ok":false,"error":"unknown method"}' },
      { header: '5', inner: 'null', ok: true, text: '{"ok":false,"error":"bad request"}' },
      { header: '"text"', inner: '5', ok: true, text: '{"ok":false,"error":"bad request"}' },
      { header: '[]', inner: '[]', ok: true, text: '{"ok":false,"error":"unknown method"}' },
      { header: '{}', inner: '\uFEFF"s"', ok: true, text: '{"ok":false,"error":"bad request"}' },
      { header: 'null', inner: '{}', ok: false },
      { header: '{}', inner: 'not json', ok: false },
      { header: '{}', inner: new Uint8Array(0), ok: false },
    ];
    for (const c of cases) {
      const got = await frameOf(n, c.header, c.inner);
      assert.equal(got.ok, c.ok, `${c.header} ${c.inner}`);
      if (c.ok) assert.equal(got.text, c.text);
      else assert.ok(got.text.length > 0 && got.text.length <= 80);
    }
  });

  it('answers raw layers as relayd does (shared vectors)', async () => {
    const answers = vectors('node-answers');
    const n = await lone({ peers: [answers.peer], forward: async () => { throw new Error('next hop failed'); } });
    for (const c of answers.layers) {
      const got = await frameOf(n, c.header, c.inner, c.hop);
      assert.deepEqual(got, { ok: c.frame === 'ok', text: c.text }, `${c.header} ${c.inner} at hop ${c.hop}`);
    }
  });

  it('tells the next node how many came before, and a path that loops ends at its third node', async () => {
    // Two nodes that know each other, and a path that bounces between them.
    const { nodes: [a, b], forwards } = await wiredNodes(NodeCore, 2);
    const hops = [];
    const watch = (node) => {
      const inner = node.handleOnion.bind(node);
      node.handleOnion = (blob, o) => { hops.push(o?.hop); return inner(blob, o); };
    };
    watch(a);
    watch(b);
    const path = [a, b, a, b, a, b].map((x) => x.info());
    const post = (url, blob) => a.handleOnion(blob);
    await assert.rejects(onionRequest(path, { m: 'stats' }, post), { message: 'hop 3: too many hops' });
    assert.deepEqual(hops, [undefined, 1, 2]);
    assert.equal(forwards.length, 2);
    // Three nodes, as clients build paths, still reach the exit.
    assert.deepEqual(await onionRequest(path.slice(0, 3), { m: 'stats' }, post), { ok: false, error: 'unknown method' });
  });

  it('forwards only to its peers and configured peers', async () => {
    const { nodes: [a, b] } = await wiredNodes(NodeCore, 2);
    const req = { m: 'store', to: account(1), data: data(377) };
    const post = (url, blob) => a.handleOnion(blob);
    const stranger = { url: 'test://stranger', pub: b.pub };
    await assert.rejects(onionRequest([a.info(), stranger], req, post), { message: 'hop 1: unknown next hop' });
    assert.equal((await onionRequest([a.info(), b.info()], req, post)).ok, true);
  });

  it('still forwards to a configured peer dropped from the directory after three failed checks', async () => {
    const { nodes: [a, b] } = await wiredNodes(NodeCore, 2);
    for (let i = 0; i < 3; i++) a.missPeer(b.url);
    assert.deepEqual(a.directory().map((e) => e.url), [a.url]);
    const reply = await onionRequest([a.info(), b.info()], { m: 'store', to: account(1), data: data(377) }, (u, x) => a.handleOnion(x));
    assert.equal(reply.ok, true);
    assert.equal(b.count, 1);
  });

  it('sends back a failed forward\'s text, cut to 80 characters, or "error" without one', async () => {
    const cases = [
      { thrown: new Error('x'.repeat(100)), text: 'x'.repeat(80) },
      { thrown: new Error('next hop failed'), text: 'next hop failed' },
      { thrown: new Error(''), text: 'error' },
      { thrown: undefined, text: 'error' },
    ];
    for (const c of cases) {
      const a = await new NodeCore({ url: 'test://a', forward: async () => { throw c.thrown; }, peers: ['test://b'] }).init();
      const b = await lone();
      await assert.rejects(
        onionRequest([a.info(), { url: 'test://b', pub: b.pub }], { m: 'x' }, (u, x) => a.handleOnion(x)),
        { message: `hop 1: ${c.text}` },
      );
    }
  });
});

describe('node: owner check', async () => {
  const c = clock();
  const n = await lone({ now: c.now });
  const other = await lone();
  const me = await identityFromSeed(new Uint8Array(16).fill(3));
  const tag = async (method, ts, node = n, id = me.id) =>
    b64(await hmacSign(await authKey(me.priv, node.pubRaw), authMessage(method, id, ts)));
  const cases = [
    { name: 'retrieve made now', req: async () => ({ m: 'retrieve', id: me.id, ts: T0, auth: await tag('retrieve', T0) }), ok: true },
    { name: 'delete made now', req: async () => ({ m: 'delete', id: me.id, ts: T0, auth: await tag('delete', T0), hashes: [] }), ok: true },
    { name: 'ts at the edge of the window', req: async () => ({ m: 'retrieve', id: me.id, ts: T0 + 5 * MIN, auth: await tag('retrieve', T0 + 5 * MIN) }), ok: true },
    { name: 'ts 6 minutes behind', req: async () => ({ m: 'retrieve', id: me.id, ts: T0 - 6 * MIN, auth: await tag('retrieve', T0 - 6 * MIN) }) },
    { name: 'ts 6 minutes ahead', req: async () => ({ m: 'retrieve', id: me.id, ts: T0 + 6 * MIN, auth: await tag('retrieve', T0 + 6 * MIN) }) },
    { name: 'a delete carrying the code of a retrieve', req: async () => ({ m: 'delete', id: me.id, ts: T0, auth: await tag('retrieve', T0), hashes: [] }) },
    { name: 'a code made for another ts', req: async () => ({ m: 'retrieve', id: me.id, ts: T0 + 1, auth: await tag('retrieve', T0) }) },
    { name: 'a code made for another node', req: async () => ({ m: 'retrieve', id: me.id, ts: T0, auth: await tag('retrieve', T0, other) }) },
    { name: 'id in upper case', req: async () => ({ m: 'retrieve', id: me.id.toUpperCase(), ts: T0, auth: await tag('retrieve', T0) }) },
    { name: 'ts as text', req: async () => ({ m: 'retrieve', id: me.id, ts: String(T0), auth: await tag('retrieve', T0) }) },
    { name: 'auth missing', req: async () => ({ m: 'retrieve', id: me.id, ts: T0 }) },
    { name: 'auth not base64', req: async () => ({ m: 'retrieve', id: me.id, ts: T0, auth: '**' }) },
    { name: 'auth one byte short', req: async () => ({ m: 'retrieve', id: me.id, ts: T0, auth: b64(unhex('00'.repeat(31))) }) },
    { name: 'a degenerate account key', req: async () => ({ m: 'retrieve', id: '0'.repeat(64), ts: T0, auth: b64(new Uint8Array(32)) }) },
  ];
  for (const k of cases) {
    it(k.name, async () => {
      const reply = await n.rpc(await k.req());
      if (k.ok) assert.equal(reply.ok, true);
      else assert.deepEqual(reply, { ok: false, error: 'unauthorized' });
    });
  }
});

describe('node: relay requests that are not requests', async () => {
  const n = await lone();
  const cases = [
    { req: null, error: 'bad request' },
    { req: 5, error: 'bad request' },
    { req: 'store', error: 'bad request' },
    { req: true, error: 'bad request' },
    { req: [], error: 'unknown method' },
    { req: {}, error: 'unknown method' },
    { req: { m: 'stats' }, error: 'unknown method' },
    { req: { m: 'STORE' }, error: 'unknown method' },
  ];
  for (const c of cases) {
    it(`${JSON.stringify(c.req)} gets "${c.error}"`, async () => {
      assert.deepEqual(await n.rpc(c.req), { ok: false, error: c.error });
    });
  }
});

describe('node: peers', () => {
  const B = 'test://b';
  const C = 'test://c';
  const key = (ch) => ch.repeat(64);

  it('setPeer ignores its own URL and keys that are not lower-case hex', async () => {
    const n = await lone();
    const cases = [[n.url, key('a')], [B, key('A')], [B, key('a').slice(1)], [B, 5], [B, null]];
    for (const [url, pub] of cases) n.setPeer(url, pub);
    assert.deepEqual(n.directory().map((e) => e.url), [n.url]);
  });

  it('allowPeer ignores an empty URL and its own', async () => {
    const n = await lone({ peers: ['', 'test://me', B] });
    assert.deepEqual([...n.allowed], [B]);
  });

  it('lists itself first, then peers by URL whatever order they answered in', async () => {
    const n = await lone();
    n.setPeer(C, key('c'));
    n.setPeer(B, key('b'));
    n.setPeer(B, key('d'));
    assert.deepEqual(n.directory().slice(1), [{ url: B, pub: key('d') }, { url: C, pub: key('c') }]);
    assert.equal(n.directory()[0].url, n.url);
  });

  it('drops a peer only after three failed checks in a row', async () => {
    const n = await lone({ peers: [B] });
    n.setPeer(B, key('b'));
    const steps = [
      ['miss', true], ['miss', true], ['set', true], ['miss', true], ['miss', true], ['miss', false],
    ];
    for (const [op, listed] of steps) {
      if (op === 'miss') n.missPeer(B);
      else n.setPeer(B, key('b'));
      assert.equal(n.directory().some((e) => e.url === B), listed, `after ${op}`);
    }
    assert.ok(n.allowed.has(B), 'a configured peer stays a forwarding target');
  });
});

describe('node: copies to the swarm', () => {
  const to = account(9);
  const storeOn = (node, fields = {}) => node.rpc({ m: 'store', to, data: data(377, 1), ...fields });
  /** Records the copies a node starts, so a test can wait for them instead of sleeping. */
  const copiesOf = (node) => {
    const started = [];
    const real = node.replicate.bind(node);
    node.replicate = (req) => { const p = real(req); started.push(p); return p; };
    return started;
  };

  it('a node alone copies nothing', async () => {
    const calls = [];
    const n = await lone({ forward: async (url) => { calls.push(url); throw new Error('no'); } });
    const started = copiesOf(n);
    assert.equal((await storeOn(n)).ok, true);
    await Promise.all(started);
    assert.equal(started.length, 1);
    assert.deepEqual(calls, []);
  });

  it('copies a store to both swarm members when outside the swarm, with the same ttl, and a repeat copies nothing', async () => {
    const net = await wiredNodes(NodeCore, 4, { now: clock().now });
    const members = await swarmFor(to, net.nodes[0].directory(), 2);
    const outsider = net.nodes.find((n) => !members.some((m) => m.url === n.url));
    const started = copiesOf(outsider);
    const reply = await storeOn(outsider, { ttl: 120 });
    assert.equal(reply.ok, true);
    await Promise.all(started);
    assert.deepEqual(net.forwards.sort(), members.map((m) => m.url).sort());
    for (const m of members) {
      const member = net.byUrl.get(m.url);
      assert.equal(member.boxes.get(to).msgs.get(reply.h).exp, T0 + 120_000);
      assertInvariants(member);
    }
    net.forwards.length = 0;
    await storeOn(outsider, { ttl: 120 });
    assert.equal(started.length, 1, 'a repeated store starts no copy');
  });

  it('a swarm member copies only to the other member, which copies no further', async () => {
    const net = await wiredNodes(NodeCore, 4, { now: clock().now });
    const [first, second] = await swarmFor(to, net.nodes[0].directory(), 2);
    const started = copiesOf(net.byUrl.get(first.url));
    const others = net.nodes.filter((n) => n.url !== first.url).map(copiesOf);
    await storeOn(net.byUrl.get(first.url));
    await Promise.all(started);
    assert.deepEqual(net.forwards, [second.url]);
    assert.equal(net.byUrl.get(second.url).count, 1);
    assert.deepEqual(others.flat(), [], 'a copy is not copied again');
  });
});
