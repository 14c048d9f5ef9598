import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { identityFromSeed } from '../../../core/index.js';
import { LumrikClient, SimNetwork } from '../../../relay/index.js';
import { echoOf, startBot } from '../../../app/echo-bot.js';
import { T0 } from '../relay/fixtures.js';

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
