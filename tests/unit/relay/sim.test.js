import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { identityFromSeed, onionRequest } from '../../../core/index.js';
import { LumrikClient, SimNetwork, SWEEP_EVERY_MS } from '../../../relay/index.js';
import { T0, clock, account, data } from './fixtures.js';

const user = await identityFromSeed(new Uint8Array(16).fill(6));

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
