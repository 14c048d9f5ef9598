// The page's relay client, in Node over HTTP, against real relayd processes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  b64, concat, dh, ephemeral, hkdf, identityFromSeed, newSeed, onionBuild, onionOpenReply, onionRequest, open, seal,
  swarmFor, td, te, unhex,
} from '../../core/index.js';
import { HttpTransport, LumrikClient } from '../../relay/index.js';
import { startNetwork, startNode, freePorts } from './network.js';

const SIX_MINUTES_MS = 6 * 60 * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const account = async () => identityFromSeed(newSeed());
const message = (n) => ({ t: 'msg', id: `m${n}`, body: `hello ${n}`, ts: Date.now() });
const clientOf = (me, bootstrap, opts) => new LumrikClient(me, new HttpTransport(), bootstrap, opts);
const bodies = (messages) => messages.map((m) => m.payload.body).sort();

/** Retries `check` until it stops throwing: copies between nodes run in the background. */
async function eventually(check, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await sleep(100);
    }
  }
}

/** Bodies a node holds for the client's account, deleting nothing. */
async function held(client, node) {
  return bodies((await client.fetch(node)).messages);
}

/** One layer whose inner bytes are given as they are (the builder only takes JSON). */
async function rawLayer(pubHex, inner) {
  const P = unhex(pubHex);
  const eph = await ephemeral();
  const okm = await hkdf(await dh(eph.priv, P), concat(eph.pub, P), 'lumrik-onion-v1', 64);
  const hdr = te('{}');
  const plain = concat(Uint8Array.of(0, hdr.length), hdr, inner);
  return { blob: concat(eph.pub, await seal(okm.slice(0, 32), plain)), kResp: okm.slice(32) };
}

async function postRaw(url, body, type = 'application/octet-stream') {
  const res = await fetch(`${url}/onion`, { method: 'POST', headers: { 'content-type': type }, body });
  return { status: res.status, body: new Uint8Array(await res.arrayBuffer()) };
}

describe('four relayd nodes', () => {
  let net;
  before(async () => { net = await startNetwork(4); });
  after(async () => { await net?.stop(); });

  test('every directory lists its own node first, then the other three', async () => {
    for (const node of net.nodes) {
      const dir = await (await fetch(`${node.url}/nodes`)).json();
      assert.deepEqual(dir[0], { url: node.url, pub: node.pub, instance: dir[0].instance });
      assert.match(dir[0].instance, /^[0-9a-f]{32}$/, 'the start of the node, new on every start');
      assert.ok(dir.slice(1).every((e) => !('instance' in e)), 'a node speaks for its own start only');
      assert.deepEqual(dir.map((e) => e.url).sort(), [...net.urls].sort());
    }
  });

  test('a message is sent, fetched and, once acknowledged, gone from every holder', async () => {
    const alice = await account();
    const bob = await account();
    const sent = await clientOf(alice, [net.urls[0]]).send(bob.id, message(1));
    assert.equal(sent.ok, true);
    assert.match(sent.h, /^[0-9a-f]{64}$/);

    const b = clientOf(bob, [net.urls[1]]);
    await b.refresh();
    const swarm = await swarmFor(bob.id, b.nodes, 2);
    for (const node of swarm) await eventually(async () => assert.deepEqual(await held(b, node), ['hello 1']));

    const part = await b.fetch(swarm[0]);
    assert.equal(part.messages[0].sender, alice.id);
    assert.equal(part.more, false);
    await part.ack();
    for (const node of swarm) assert.deepEqual(await held(b, node), []);
  });

  test('a mailbox of 55 messages comes in a part of 50 with more, then the other 5', async () => {
    const alice = await account();
    const carol = await account();
    const a = clientOf(alice, [net.urls[2]]);
    const sent = [];
    for (let i = 0; i < 55; i++) {
      await a.send(carol.id, message(i));
      sent.push(`hello ${i}`);
    }
    const c = clientOf(carol, [net.urls[3]]);
    await c.refresh();
    const [node] = await swarmFor(carol.id, c.nodes, 2);
    await eventually(async () => {
      const first = await c.fetch(node);
      assert.equal(first.messages.length, 50);
      assert.equal(first.more, true);
    });
    // Both swarm members hold every copy before the first part is deleted.
    for (const member of await swarmFor(carol.id, c.nodes, 2)) {
      await eventually(async () => {
        const p = await c.fetch(member);
        assert.equal(p.messages.length, 50);
      });
    }
    const first = await c.fetch(node);
    await first.ack();
    const second = await c.fetch(first.node);
    assert.equal(second.messages.length, 5);
    assert.equal(second.more, false);
    assert.deepEqual(bodies([...first.messages, ...second.messages]), sent.sort());
  });

  test('a next hop the node does not know is refused with "unknown next hop"', async () => {
    const [a, b, c] = net.nodes;
    const post = (url, bytes) => new HttpTransport().post(url, bytes);
    const stranger = { url: 'http://127.0.0.1:9', pub: b.pub };
    await assert.rejects(onionRequest([a, stranger], { m: 'delete' }, post), { message: 'hop 1: unknown next hop' });
    await assert.rejects(onionRequest([a, b, stranger], { m: 'delete' }, post), { message: 'hop 2: unknown next hop' });
    // The same node forwards to its peers.
    assert.deepEqual(await onionRequest([a, b, c], { m: 'stats' }, post), { ok: false, error: 'unknown method' });
  });

  test('a path that loops between two nodes ends at its third node with "too many hops"', async () => {
    const [a, b] = net.nodes;
    const post = (url, bytes) => new HttpTransport().post(url, bytes);
    const loop = [a, b, a, b, a, b, a, b];
    await assert.rejects(onionRequest(loop, { m: 'stats' }, post), { message: 'hop 3: too many hops' });
    // Three nodes, as the app builds its paths, still reach the exit.
    assert.deepEqual(await onionRequest(loop.slice(0, 3), { m: 'stats' }, post), { ok: false, error: 'unknown method' });
  });

  describe('bad input', () => {
    const transport = new HttpTransport();

    test('garbage, a truncated blob and a blob for another node get a failure status', async () => {
      const [a, b] = net.nodes;
      const { blob } = await onionBuild([a], { m: 'delete' });
      const { blob: forB } = await onionBuild([b], { m: 'delete' });
      const cases = [
        ['garbage', te('not an onion at all, just some bytes that go on and on and on')],
        ['empty', new Uint8Array(0)],
        ['truncated', blob.subarray(0, blob.length - 1)],
        ['header only', blob.subarray(0, 61)],
        ['for another node', forB],
      ];
      for (const [name, body] of cases) {
        await assert.rejects(transport.post(a.url, body), { message: 'node 400' }, name);
      }
      assert.equal((await transport.nodes(a.url))[0].pub, a.pub);
    });

    test('a body over the limit gets 413 and a wrong content type 415', async () => {
      const [a] = net.nodes;
      assert.equal((await postRaw(a.url, new Uint8Array(128 * 1024))).status, 413);
      const { blob } = await onionBuild([a], { m: 'delete' });
      assert.equal((await postRaw(a.url, blob, 'text/plain')).status, 415);
    });

    test('the largest legitimate store fits through three hops', async () => {
      const [a, b, c] = net.nodes;
      const data = b64(new Uint8Array(28672));
      assert.equal(data.length, 38232);
      const req = { m: 'store', to: 'f'.repeat(64), data, ts: Date.now() };
      const reply = await onionRequest([a, b, c], req, (u, x) => transport.post(u, x));
      assert.equal(reply.ok, true);
    });

    test('inner requests that are not JSON, or nested absurdly deep, get an answer and leave the node well', async () => {
      const [a] = net.nodes;
      const rssBefore = a.rss();
      const cases = [
        ['malformed JSON', te('{"m":"store",'), 0x01],
        ['not UTF-8', Uint8Array.of(0xff, 0xfe, 0x7b), 0x01],
        ['10,000-deep array', te('['.repeat(10000) + ']'.repeat(10000)), null],
        ['25,000-deep object', te('{"a":'.repeat(5000) + '1' + '}'.repeat(5000)), null],
      ];
      for (const [name, inner, frame] of cases) {
        for (let i = 0; i < 20; i++) {
          const { blob, kResp } = await rawLayer(a.pub, inner);
          const res = await postRaw(a.url, blob);
          assert.equal(res.status, 200, name);
          const opened = await open(kResp, res.body);
          if (frame !== null) assert.equal(opened[0], frame, name);
          if (opened[0] === 0x01) assert.ok(td(opened.subarray(1)).length <= 80, name);
        }
      }
      assert.equal((await transport.nodes(a.url))[0].pub, a.pub);
      // Generous: the point is that nothing of these requests stays behind.
      assert.ok(a.rss() - rssBefore < 64 * 1024 * 1024, `RSS grew by ${a.rss() - rssBefore}`);
    });
  });
});

describe('a swarm member that stops', () => {
  let net;
  before(async () => { net = await startNetwork(4); });
  after(async () => { await net?.stop(); });

  test('the copy on the second member is fetched once the first is gone', async () => {
    const alice = await account();
    const bob = await account();
    await clientOf(alice, [net.urls[0]]).send(bob.id, message(7));
    const probe = clientOf(bob, [net.urls[0]]);
    await probe.refresh();
    const [first, second] = await swarmFor(bob.id, probe.nodes, 2);
    await eventually(async () => assert.deepEqual(await held(probe, second), ['hello 7']));

    await net.byPub(first.pub).stop();
    const live = net.nodes.find((n) => n.pub !== first.pub);
    const b = clientOf(bob, [live.url]);
    // A path may still run through the stopped node until its peers drop it.
    const got = await eventually(async () => held(b, second), 10000);
    assert.deepEqual(got, ['hello 7']);
  });
});

describe('two swarm partners that stop together', () => {
  // Each node's figures on a port of its own: how many messages it holds.
  let nodes;
  let figures;
  before(async () => {
    const ports = await freePorts(6);
    const urls = ports.slice(0, 3).map((p) => `http://127.0.0.1:${p}`);
    figures = ports.slice(3);
    nodes = await Promise.all(urls.map((url, i) => startNode({
      port: ports[i], peers: urls.filter((u) => u !== url), args: ['--metrics', `127.0.0.1:${figures[i]}`],
    })));
    await eventually(async () => {
      for (const n of nodes) assert.equal((await (await fetch(`${n.url}/nodes`)).json()).length, 3);
    }, 15000);
  });
  after(async () => { await Promise.all((nodes ?? []).map((n) => n.stop())); });
  const messagesOn = async (node) => {
    const text = await (await fetch(`http://127.0.0.1:${figures[nodes.indexOf(node)]}/metrics`)).text();
    return Number(/^lumrik_relayd_messages (\d+)/m.exec(text)[1]);
  };

  test('lose nothing they hold: each hands it to the third node, which is up', async () => {
    const alice = await account();
    const bob = await account();
    const sender = clientOf(alice, [nodes[0].url]);
    const TEXTS = 20;
    for (let i = 0; i < TEXTS; i++) await sender.send(bob.id, message(i));
    const probe = clientOf(bob, [nodes[0].url]);
    await probe.refresh();
    const partners = (await swarmFor(bob.id, probe.nodes, 2)).map((e) => nodes.find((n) => n.pub === e.pub));
    const third = nodes.find((n) => !partners.includes(n));
    await eventually(async () => {
      for (const p of partners) assert.equal(await messagesOn(p), TEXTS);
    });
    assert.equal(await messagesOn(third), 0);
    // As two package upgrades at the same moment would.
    await Promise.all(partners.map((p) => p.stop()));
    assert.equal(await messagesOn(third), TEXTS);
    for (const p of partners) assert.match(p.errors(), new RegExp(`relayd: handed ${TEXTS} of ${TEXTS} over, 0 failed\n`));
  });
});

describe('a guard that dies mid-run', () => {
  let net;
  before(async () => { net = await startNetwork(4); });
  after(async () => { await net?.stop(); });

  test('the request is retried over another first hop, which becomes the guard', async () => {
    const alice = await account();
    // Picks are made with fixed bytes: the guard is the directory's last node,
    // and every later pick takes the first candidate.
    const bytes = [3];
    const a = clientOf(alice, [net.urls[0]], { random: () => bytes.shift() ?? 0 });
    await a.refresh();
    const [n0, n1, n2, n3] = a.nodes;
    await a.fetch(n0);
    assert.equal(a.guard.pub, n3.pub);
    assert.deepEqual(a.lastPath.map((n) => n.pub), [n3.pub, n1.pub, n0.pub]);

    await net.byPub(n3.pub).stop();
    const part = await a.fetch(n0);
    assert.deepEqual(part.messages, []);
    assert.deepEqual(a.lastPath.map((n) => n.pub), [n1.pub, n2.pub, n0.pub]);
    assert.equal(a.guard.pub, n1.pub);
  });
});

describe('clocks six minutes apart', () => {
  for (const offset of [SIX_MINUTES_MS, -SIX_MINUTES_MS]) {
    test(`a node ${offset > 0 ? 'ahead' : 'behind'} refuses stores as "stale" and fetches as "unauthorized"`, async () => {
      const [port] = await freePorts(1);
      const node = await startNode({ port, args: ['--clock-offset-ms', String(offset)] });
      try {
        const alice = await account();
        const bob = await account();
        await assert.rejects(clientOf(alice, [node.url]).send(bob.id, message(1)), { message: 'stale' });
        await assert.rejects(clientOf(bob, [node.url]).fetch(), { message: 'unauthorized' });
        // With the same clock as the node, both go through.
        const now = () => Date.now() + offset;
        assert.equal((await clientOf(alice, [node.url], { now }).send(bob.id, message(2))).ok, true);
        assert.deepEqual(bodies((await clientOf(bob, [node.url], { now }).fetch()).messages), ['hello 2']);
      } finally {
        await node.stop();
      }
    });
  }
});

describe('process', () => {
  test('with --metrics, serves figures that count the page client\'s requests and name nobody', async () => {
    const [port, metricsPort] = await freePorts(2);
    const node = await startNode({ port, args: ['--metrics', `127.0.0.1:${metricsPort}`] });
    try {
      const alice = await account();
      const bob = await account();
      await clientOf(alice, [node.url]).send(bob.id, message(1));
      const ahead = () => Date.now() + SIX_MINUTES_MS;
      await assert.rejects(clientOf(bob, [node.url], { now: ahead }).fetch(), { message: 'unauthorized' });
      assert.deepEqual(bodies((await clientOf(bob, [node.url]).fetch()).messages), ['hello 1']);

      const res = await fetch(`http://127.0.0.1:${metricsPort}/metrics`);
      assert.equal(res.headers.get('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
      const text = await res.text();
      const value = (series) => {
        const line = text.split('\n').find((l) => l.startsWith(`lumrik_relayd_${series} `));
        return line === undefined ? NaN : Number(line.slice(line.lastIndexOf(' ') + 1));
      };
      assert.equal(value('requests_total{method="store",outcome="ok"}'), 1);
      assert.ok(value('requests_total{method="retrieve",outcome="ok"}') >= 1);
      assert.ok(value('refusals_total{reason="unauthorized"}') >= 1);
      assert.equal(value('messages'), 1);
      assert.equal(value('mailboxes'), 1);
      for (const secret of [alice.id, bob.id, node.pub, node.url, '127.0.0.1']) assert.ok(!text.includes(secret), secret);
      assert.doesNotMatch(node.errors(), /metrics/, 'a node whose figures stay on loopback warns of nothing about them');
    } finally {
      await node.stop();
    }
  });

  test('prints its URL and key once, logs no requests, and stops cleanly on SIGTERM and SIGINT', async () => {
    for (const signal of ['SIGTERM', 'SIGINT']) {
      const [port] = await freePorts(1);
      const node = await startNode({ port });
      assert.match(node.pub, /^[0-9a-f]{64}$/);
      assert.equal(node.url, `http://127.0.0.1:${port}`);
      await new HttpTransport().nodes(node.url);
      await postRaw(node.url, te('junk'));
      const { code } = await node.stop(signal);
      assert.equal(code, 0);
      assert.equal(node.output(), `${node.url} ${node.pub}\n`);
      // Standard error speaks of the node alone: its missing key file, then its hand-over.
      assert.equal(node.errors(), 'relayd: warning: no --key-file: this node gets a new key, and so a new identity, '
        + 'on every start\nrelayd: handed 0 of 0 over, 0 failed\n');
    }
  });

  test('lists a peer under the URL it announces, not as typed, and says so once', async () => {
    const [namedPort, port] = await freePorts(2);
    const announced = `http://localhost:${namedPort}`;
    const named = await startNode({ port: namedPort, args: ['--url', announced, '--peer-check-ms', '200'] });
    const node = await startNode({ port, peers: [`http://127.0.0.1:${namedPort}`], args: ['--peer-check-ms', '200'] });
    try {
      const expected = [{ url: node.url, pub: node.pub }, { url: announced, pub: named.pub }];
      let dir = [];
      for (let i = 0; i < 50 && JSON.stringify(dir) !== JSON.stringify(expected); i++) {
        await new Promise((r) => setTimeout(r, 100));
        dir = await (await fetch(`${node.url}/nodes`)).json();
      }
      // Rounds of checks later (the named node learned this one meanwhile and
      // lists it), still one entry for it.
      await new Promise((r) => setTimeout(r, 1000));
      const listed = await (await fetch(`${node.url}/nodes`)).json();
      assert.deepEqual(listed.map(({ url, pub }) => ({ url, pub })), expected);
      const told = node.errors().split('\n').filter((l) => l.includes('announces itself'));
      assert.deepEqual(told, [`relayd: peer http://127.0.0.1:${namedPort} announces itself as ${announced}; `
        + `listed as ${announced}`]);
    } finally {
      await Promise.all([node.stop(), named.stop()]);
    }
  });
});
