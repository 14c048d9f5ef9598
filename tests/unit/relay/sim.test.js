import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { identityFromSeed, onionRequest } from '../../../core/index.js';
import { LumrikClient, SimNetwork, SWEEP_EVERY_MS, echoOf, startBot } from '../../../relay/index.js';
import { T0, clock, account, data } from './fixtures.js';

const user = await identityFromSeed(new Uint8Array(16).fill(6));

/** Waits for something that happens on its own time, without asserting how long it takes. */
async function until(check, tries = 500) {
  for (let i = 0; i < tries; i++) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('never happened');
}

/** The echo contact's pauses, recorded and cut short. */
function quickSleep() {
  const delays = [];
  const sleep = (ms) => { delays.push(ms); return new Promise((r) => setTimeout(r, 5)); };
  return { delays, sleep };
}

describe('demo network: building', () => {
  it('has node1 to nodeN, each listing itself first and the others in creation order', async () => {
    const net = await SimNetwork.create(4);
    try {
      assert.deepEqual([...net.cores.keys()], ['sim://node1', 'sim://node2', 'sim://node3', 'sim://node4']);
      assert.equal(net.bootstrap, 'sim://node1');
      const dir = await net.transport.nodes('sim://node3');
      assert.deepEqual(dir.map((e) => e.url), ['sim://node3', 'sim://node1', 'sim://node2', 'sim://node4']);
      for (const core of net.cores.values()) {
        assert.equal(core.keyRaw, null);
        assert.deepEqual([...core.allowed].sort(), [...net.cores.keys()].filter((u) => u !== core.url));
      }
    } finally {
      net.stop();
    }
  });

  it('gives three-hop paths over four nodes', async () => {
    const net = await SimNetwork.create(4);
    try {
      const c = new LumrikClient(user, net.transport, [net.bootstrap]);
      assert.equal((await c.send(account(3), { t: 'msg', body: 'x' })).ok, true);
      assert.equal(c.hops(), 3);
      assert.equal(c.lastPath.length, 3);
    } finally {
      net.stop();
    }
  });

  it('makes new node keys for every network', async () => {
    const one = await SimNetwork.create(2);
    const two = await SimNetwork.create(2);
    one.stop();
    two.stop();
    const keys = (n) => [...n.cores.values()].map((c) => c.pub);
    assert.equal(new Set([...keys(one), ...keys(two)]).size, 4);
  });

  it('passes extra options to every node', async () => {
    const net = await SimNetwork.create(2, { limits: { maxPerMailbox: 3 } });
    net.stop();
    for (const core of net.cores.values()) assert.equal(core.limits.maxPerMailbox, 3);
  });
});

describe('demo network: forwarding', async () => {
  const net = await SimNetwork.create(2);
  net.stop();
  const node1 = net.cores.get('sim://node1').info();
  const cases = [
    { name: 'a URL outside the network', run: () => net.forward('sim://node9', new Uint8Array(100)), message: 'next hop failed' },
    { name: 'a packet not for that node', run: () => net.transport.post('sim://node2', new Uint8Array(100)), message: 'next hop failed' },
    { name: 'a directory request for a URL outside the network', run: () => net.transport.nodes('sim://node9') },
    {
      name: 'a later hop that fails comes back as that hop\'s error',
      run: () => onionRequest([node1, { url: 'sim://node2', pub: node1.pub }], { m: 'x' }, net.transport.post),
      message: 'hop 1: next hop failed',
    },
  ];
  for (const c of cases) {
    it(`fails for ${c.name}`, async () => {
      await assert.rejects(c.run(), c.message ? { message: c.message } : Error);
    });
  }
});

describe('demo network: sweeping', () => {
  it('sweeps every node every 5 s until stopped', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const c = clock();
    const net = await SimNetwork.create(2, { now: c.now });
    const core = net.cores.get('sim://node2');
    const store = (n) => core.put({ m: 'store', to: account(1), data: data(377, n), ttl: 60 });
    await store(1);
    c.t = T0 + 60_000;
    t.mock.timers.tick(SWEEP_EVERY_MS - 1);
    assert.equal(core.count, 1);
    t.mock.timers.tick(1);
    assert.equal(core.count, 0);
    net.stop();
    await store(2);
    c.t = T0 + 120_000;
    t.mock.timers.tick(SWEEP_EVERY_MS * 3);
    assert.equal(core.count, 1, 'a stopped network sweeps no more');
  });
});

describe('demo network: the echo contact', () => {
  it('answers a text with the same body, ttl and timerAt, after its pause', async () => {
    const net = await SimNetwork.create(4);
    const { delays, sleep } = quickSleep();
    const bot = await startBot(net, { sleep });
    try {
      const me = new LumrikClient(user, net.transport, [net.bootstrap]);
      await me.send(bot.id, { t: 'msg', id: 'a1', ts: Date.now(), body: 'héllo 👋', ttl: 30, timerAt: T0 });
      const [echo] = await until(async () => { const got = await me.poll(); return got.length && got; });
      assert.equal(echo.sender, bot.id);
      assert.deepEqual(Object.keys(echo.payload), ['t', 'id', 'ts', 'body', 'ttl', 'timerAt']);
      assert.deepEqual({ ...echo.payload, id: 0, ts: 0 }, { t: 'msg', id: 0, ts: 0, body: 'héllo 👋', ttl: 30, timerAt: T0 });
      assert.match(echo.payload.id, /^[0-9a-f]{16}$/);
      assert.notEqual(echo.payload.id, 'a1');
      assert.ok(delays.includes(700), 'waits before answering');
      assert.ok(delays.includes(500), 'waits between passes');
    } finally {
      bot.stop();
      net.stop();
    }
  });

  it('fetches and deletes timer changes and wipes without answering them', async () => {
    const net = await SimNetwork.create(4);
    const bot = await startBot(net, quickSleep());
    try {
      const me = new LumrikClient(user, net.transport, [net.bootstrap]);
      await me.send(bot.id, { t: 'timer', id: 't1', ts: Date.now(), ttl: 60, timerAt: T0 });
      await me.send(bot.id, { t: 'wipe', id: 'w1', ts: Date.now() });
      await me.send(bot.id, { t: 'msg', id: 'm1', ts: Date.now(), body: 'last', ttl: 0 });
      const got = await until(async () => { const g = await me.poll(); return g.length && g; });
      assert.deepEqual(got.map((m) => m.payload.body), ['last']);
      const left = () => [...net.cores.values()].some((c) => c.boxes.has(bot.id));
      await until(() => !left());
      assert.equal('timerAt' in got[0].payload, false, 'no timerAt when the text had none');
    } finally {
      bot.stop();
      net.stop();
    }
  });

  it('keeps its ID across networks and stops polling when stopped', async () => {
    const a = await SimNetwork.create(2);
    const b = await SimNetwork.create(2);
    const polls = [];
    const count = (net, tag) => {
      const real = net.transport.post;
      net.transport.post = (u, x) => { polls.push(tag); return real(u, x); };
    };
    count(a, 'a');
    const botA = await startBot(a, quickSleep());
    const botB = await startBot(b, quickSleep());
    try {
      assert.equal(botA.id, botB.id);
      assert.notDeepEqual([...a.cores.values()].map((c) => c.pub), [...b.cores.values()].map((c) => c.pub));
      await until(() => polls.length >= 2);
      botA.stop();
      await new Promise((r) => setTimeout(r, 100)); // a pass under way may still finish
      const settled = polls.length;
      await new Promise((r) => setTimeout(r, 100));
      assert.equal(polls.length, settled);
    } finally {
      botB.stop();
      a.stop();
      b.stop();
    }
  });

  it('copies ttl as a whole number and timerAt only when it is a positive number', () => {
    const cases = [
      { in: { ttl: 30.9 }, ttl: 30 },
      { in: { ttl: '45' }, ttl: 45 },
      { in: {}, ttl: 0 },
      { in: { ttl: 'soon' }, ttl: 0 },
      { in: { ttl: -5 }, ttl: -5 },
      { in: { timerAt: 0 }, ttl: 0 },
      { in: { timerAt: -1 }, ttl: 0 },
      { in: { timerAt: '5' }, ttl: 0 },
      { in: { timerAt: 7 }, ttl: 0, timerAt: 7 },
    ];
    for (const c of cases) {
      const e = echoOf({ t: 'msg', body: 'b', ...c.in }, 99);
      assert.equal(e.ttl, c.ttl, JSON.stringify(c.in));
      assert.equal(e.timerAt, c.timerAt, JSON.stringify(c.in));
      assert.equal(e.ts, 99);
      assert.equal(e.body, 'b');
    }
  });
});
