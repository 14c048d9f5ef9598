import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { S } from '../../../app/state.js';
import { LUMRIK_DEFAULTS } from '../../../app/defaults.js';
import { startNet, stopNet, setNet, netParts, PAUSE_MS, PAUSE_HIDDEN_MS, PAUSE_DEMO_MS, REFRESH_MS } from '../../../app/net.js';
import { resend } from '../../../app/send.js';
import { HttpTransport, SimNetwork, MAX_PARTS, STRAY_EVERY, WAIT_MAX_MS } from '../../../relay/index.js';
import { openAccount, closeAccount, addContact, device, win } from './messaging-kit.js';
import { storedState } from './record-device.js';
import { freshData } from '../../../app/account.js';
import { persist, saving } from '../../../app/persist.js';
import { records } from '../../../app/records.js';
import { install, readAccount } from '../../../app/ledger.js';
import { rcptPayload } from '../../../app/receipts.js';
import { AT_ONCE, held, networks, realParts, sender, serve, texts, until, waiting, watch } from './net-kit.js';

// Alerts are counted through the vibration they ask for.
const vibrations = [];
Object.defineProperty(globalThis, 'navigator', { value: { vibrate: (p) => vibrations.push(p) }, configurable: true });

let net = null;
beforeEach(async () => {
  await openAccount();
  win.time = Date.now();
  S.data.notify.mode = 'vibrate';
  vibrations.length = 0;
});
afterEach(async () => {
  stopNet();
  Object.assign(netParts, realParts);
  await closeAccount();
  if (net) await net.close();
  net = null;
});

function lock() {
  stopNet();
  Object.assign(S, { seed: null, identity: null, data: null });
}

for (const kind of ['sim', 'http']) {
  describe(`network loop over ${kind === 'sim' ? 'SimNetwork' : 'HttpTransport on loopback'}`, () => {
    test('locking during a fetch leaves the messages on the nodes; after unlocking they arrive', async () => {
      net = await networks[kind](4);
      const w = watch(net);
      S.data.bootstrap = net.bootstrap;
      const { identity } = S;
      const b = await sender(net);
      await b.send(2);
      const data = S.data;
      w.afterFetch = async (got) => {
        assert.equal(got.messages.length, 2);
        lock();
      };
      startNet();
      await until(() => w.fetches.length === 1 && S.data === null, 'the lock');
      await new Promise((r) => setTimeout(r, 50));
      assert.equal(w.pauses.length, 0, 'the stopped loop ended');
      assert.deepEqual(S.net, { state: 'connecting', hops: 0 }, 'without touching the status');
      assert.deepEqual(data.contacts, {});
      assert.equal(waiting(net, identity.id), 2);

      w.afterFetch = null;
      Object.assign(S, { identity, data: { ...data, contacts: {} } });
      S.data.notify = { on: true, mode: 'vibrate' };
      startNet();
      await until(() => w.pauses.length === 1, 'a cycle');
      assert.equal(texts(b.id), 2);
      await until(() => waiting(net, identity.id) === 0, 'the deletion');
    });

    test('a refusing store shows and alerts once, deletes nothing, and deletes once storage is back', async () => {
      net = await networks[kind](4);
      const w = watch(net);
      S.data.bootstrap = net.bootstrap;
      const b = await sender(net);
      await b.send(2);
      device.refuse = true;
      startNet();
      await until(() => w.pauses.length === 1, 'the first cycle');
      assert.equal(S.saveOk, false);
      assert.equal(texts(b.id), 2);
      assert.equal(vibrations.length, 1);
      assert.equal(S.net.state, 'ok', 'a refused save is not a network failure');
      for (let cycle = 2; cycle <= 3; cycle++) {
        w.resume();
        await until(() => w.pauses.length === cycle, 'a cycle');
        assert.equal(texts(b.id), 2, 'not shown twice');
        assert.equal(vibrations.length, 1, 'not alerted twice');
      }
      assert.ok(w.fetches.every((f) => f.wait === undefined), 'nothing saved: no fetch waits at the node');
      await new Promise((r) => setTimeout(r, 50));
      assert.equal(waiting(net, S.identity.id), 2);

      device.refuse = false;
      w.resume();
      await until(() => w.pauses.length === 4, 'a cycle');
      assert.equal(S.saveOk, true);
      await until(() => waiting(net, S.identity.id) === 0, 'the deletion');
      assert.equal(texts(b.id), 2);
      assert.equal(vibrations.length, 1);
    });

    test('an idle loop waits at the node: a text shows without a pause, and locking ends the wait', async () => {
      net = await networks[kind](4, {});
      const w = watch(net);
      S.data.bootstrap = net.bootstrap;
      const b = await sender(net);
      startNet();
      await until(() => w.pauses.length === 1, 'the first cycle');
      assert.equal(w.fetches[0].wait, undefined, 'the first fetch of a loop does not wait');
      w.resume();
      await until(() => held(net) === 1, 'a held fetch');
      assert.equal(w.fetches[1].wait, WAIT_MAX_MS);

      await b.send(1);
      await until(() => texts(b.id) === 1, 'the text');
      // Saved and deleted everywhere, the loop waits again at once.
      await until(() => held(net) === 1 && waiting(net, S.identity.id) === 0, 'the next held fetch');
      assert.equal(w.pauses.length, 1, 'no pause');
      assert.equal(w.fetches[2].wait, WAIT_MAX_MS);

      const { identity } = S;
      lock();
      await until(() => held(net) === 0, 'the aborted fetch to free its waiter');
      await new Promise((r) => setTimeout(r, 50));
      assert.equal(w.pauses.length, 1, 'the stopped loop ended');
      assert.equal(waiting(net, identity.id), 0);
    });

    test('a node that answers at once whatever the wait: the loop pauses after every empty fetch', async () => {
      net = await networks[kind](4);
      const w = watch(net);
      S.data.bootstrap = net.bootstrap;
      startNet();
      for (let cycle = 1; cycle <= 3; cycle++) {
        await until(() => w.pauses.length === cycle, 'a cycle');
        assert.equal(w.fetches.length, cycle);
        assert.equal(w.pauses[cycle - 1].ms, PAUSE_MS);
        w.resume();
      }
      assert.deepEqual(w.fetches.map((f) => f.wait), [undefined, WAIT_MAX_MS, WAIT_MAX_MS]);
    });

    test('a check outside the swarm follows a held one without a pause, and asks the node to hold nothing', async () => {
      net = await networks[kind](4);
      const w = watch(net);
      S.data.bootstrap = net.bootstrap;
      // The nodes answer at once; the clock says the second fetch was held
      // for its whole wait, and the next check is the stray one.
      w.afterFetch = async () => {
        if (w.fetches.length !== 2) return;
        win.time += WAIT_MAX_MS;
        w.clients[0].turn = STRAY_EVERY - 1;
      };
      const asked = [];
      for (const core of net.cores) {
        const rpc = core.rpc.bind(core);
        core.rpc = (req, signal) => {
          // The account's own mailbox; the notes of other devices have theirs.
          if (req?.m === 'retrieve' && req.id === S.identity.id) asked.push(req.wait);
          return rpc(req, signal);
        };
      }
      startNet();
      await until(() => w.pauses.length === 1, 'the first cycle');
      w.resume();
      await until(() => w.pauses.length === 2, 'the next pause');
      // Held, stray, and a check that came back at once, which pauses.
      assert.equal(w.fetches.length, 4);
      assert.deepEqual(asked, [undefined, WAIT_MAX_MS, undefined, WAIT_MAX_MS]);
      assert.equal(w.pauses[1].ms, PAUSE_MS);
    });

    test('a mailbox over 41 parts: 41 fetches in a row, then a pause and a fresh node choice', async () => {
      net = await networks[kind](4, { ...AT_ONCE, maxReplyMessages: 1 });
      const w = watch(net);
      S.data.bootstrap = net.bootstrap;
      const b = await sender(net);
      addContact(b.id);
      await b.send(MAX_PARTS + 3);
      startNet();
      await until(() => w.pauses.length === 1, 'the first pause');
      assert.equal(w.fetches.length, MAX_PARTS + 1);
      assert.equal(w.fetches[0].from, null);
      assert.ok(w.fetches.slice(1).every((f) => f.from !== null), 'each further part from the same node');
      // Every part was deleted before the next was asked for, so each brought a new text.
      assert.equal(texts(b.id), MAX_PARTS + 1);
      assert.equal(vibrations.length, 1, 'one alert when the run of parts ends, not one per part');
      // The last part is deleted in the background.
      await until(() => waiting(net, S.identity.id) === 2, 'the background deletion');
      w.resume();
      await until(() => w.pauses.length === 2, 'the second pause');
      assert.equal(w.fetches[MAX_PARTS + 1].from, null);
      assert.equal(texts(b.id), MAX_PARTS + 3);
      assert.equal(vibrations.length, 2);
      await until(() => waiting(net, S.identity.id) === 0, 'the deletion');
    });
  });
}

describe('network loop: chats whose messages are not in memory', () => {
  test('a text and a receipt for such a chat join what it holds, and are on the device before the nodes delete them', async () => {
    net = await networks.sim(4);
    const w = watch(net);
    S.data.bootstrap = net.bootstrap;
    const b = await sender(net);
    const mine = { id: 'm1', dir: 'out', body: 'asked', ts: win.time - 2, ttl: 0, exp: 0, status: 'sent' };
    addContact(b.id).msgs.push({ id: 'i0', dir: 'in', body: 'hello', ts: win.time - 3, ttl: 0, read: true, exp: 0 }, mine);
    persist();
    await saving;
    // Entered anew: the chat is in the index, its messages on the device.
    const { data, ledger } = await readAccount(records.read, S.identity.storageKey, freshData());
    install(ledger);
    S.data = data;
    assert.deepEqual(S.data.contacts[b.id].msgs, []);
    await b.send(1);
    await b.post(rcptPayload(['m1'], win.time, false));
    w.afterFetch = async (got) => {
      assert.equal(got.messages.length, 2);
    };
    startNet();
    await until(() => w.pauses.length === 1, 'a cycle');
    await until(() => waiting(net, S.identity.id) === 0, 'the deletion');
    const stored = (await storedState(device, S.identity.storageKey)).data.contacts[b.id];
    assert.deepEqual(stored.msgs.map((m) => [m.body, m.delivered ?? null]), [['hello', null], ['asked', true], ['text 1', null]]);
    assert.equal(stored.chunks.length, 1, 'the text joined the chunk before it');
  });
});

describe('network loop: starting and stopping', () => {
  test('two quick starts in demo mode leave one loop and stop the superseded demo network', async () => {
    const sims = [];
    const bots = [];
    netParts.sim = async () => {
      const sim = await SimNetwork.create(4);
      const stop = sim.stop.bind(sim);
      sim.stopped = false;
      sim.stop = () => { sim.stopped = true; stop(); };
      sims.push(sim);
      return sim;
    };
    netParts.bot = async (sim) => {
      const bot = await realParts.bot(sim);
      const stop = bot.stop.bind(bot);
      bot.stopped = false;
      bot.net = sim;
      bot.stop = () => { bot.stopped = true; stop(); };
      bots.push(bot);
      return bot;
    };
    const w = watch(null);
    S.data.demo = true;
    startNet();
    startNet();
    await until(() => w.pauses.length === 1, 'a cycle');
    // The two networks are built side by side and may be ready in either order.
    assert.equal(sims.length, 2);
    assert.equal(bots.length, 2);
    assert.ok(sims.includes(S.sim));
    assert.equal(S.bot, bots.find((b) => b.net === S.sim));
    assert.deepEqual(sims.map((x) => x.stopped), sims.map((x) => x !== S.sim));
    assert.deepEqual(bots.map((x) => x.stopped), bots.map((x) => x !== S.bot));
    assert.equal(w.clients.length, 1, 'one loop');
    assert.deepEqual(S.net, { state: 'ok', hops: 3 });
    assert.equal(w.pauses[0].ms, PAUSE_DEMO_MS);
    const [sim, bot] = [S.sim, S.bot];
    stopNet();
    assert.equal(sim.stopped, true);
    assert.equal(bot.stopped, true);
    assert.deepEqual([S.sim, S.bot, S.client], [null, null, null]);
  });

  test('a loop superseded during its pause wakes and ends without a further fetch', async () => {
    net = await networks.sim(4);
    const w = watch(net);
    S.data.bootstrap = net.bootstrap;
    startNet();
    await until(() => w.pauses.length === 1, 'a cycle');
    const first = w.clients[0];
    startNet();
    await until(() => w.pauses.length === 2, 'the new loop');
    w.pauses[0].go();
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(w.fetches.filter((f) => f.client === first).length, 1);
    assert.equal(S.client, w.clients[1]);
  });

  test('every bootstrap URL unreachable: "off", then a retry after the pause, 12 s while hidden', async () => {
    const closed = await serve({ forward: async () => { throw new Error('x'); } });
    await closed.close();
    const w = watch(null);
    netParts.http = realParts.http;
    S.data.bootstrap = [closed.url, `${closed.url}/`];
    setNet('ok', 3);
    startNet();
    assert.deepEqual(S.net, { state: 'connecting', hops: 0 });
    await until(() => w.pauses.length === 1, 'a cycle');
    assert.deepEqual(S.net, { state: 'off', hops: 0 });
    assert.equal(w.pauses[0].ms, PAUSE_MS);
    assert.equal(w.fetches.length, 0);
    assert.equal(w.refreshes, 1);
    win.hidden = true;
    w.resume();
    await until(() => w.pauses.length === 2, 'the retry');
    assert.equal(w.refreshes, 2);
    assert.equal(w.pauses[1].ms, PAUSE_HIDDEN_MS);
  });

  test('nodes refusing this computer\'s clock: the status says by about how much, and "ok" once it is right', async () => {
    net = await networks.http(3);
    let ahead = 10 * 60000 + 20000;
    const now = () => Date.now() + ahead;
    const w = watch(net, { now });
    netParts.http = () => new HttpTransport(undefined, { now });
    S.data.bootstrap = net.bootstrap;
    startNet();
    await until(() => w.pauses.length === 1, 'a cycle');
    assert.deepEqual(S.net, { state: 'clock', hops: 0, minutes: 10 });
    ahead = 0;
    w.resume();
    await until(() => w.pauses.length === 2, 'a cycle');
    assert.deepEqual(S.net, { state: 'ok', hops: 3 });
  });

  test('status, refresh age and the node kept after a failed fetch', async () => {
    net = await networks.sim(2, { ...AT_ONCE, maxReplyMessages: 1 });
    const w = watch(net);
    S.data.bootstrap = net.bootstrap;
    resend.set('x', { n: 3, at: win.time + 60000 });
    startNet();
    await until(() => w.pauses.length === 1, 'a cycle');
    // Two nodes give a two-hop path; being connected clears the pauses.
    assert.deepEqual(S.net, { state: 'ok', hops: 2 });
    assert.equal(resend.size, 0);
    assert.equal(w.refreshes, 1);

    win.time += REFRESH_MS;
    w.resume();
    await until(() => w.pauses.length === 2, 'a cycle');
    assert.equal(w.refreshes, 1, 'not older than 60 s');
    win.time += 1;
    w.resume();
    await until(() => w.pauses.length === 3, 'a cycle');
    assert.equal(w.refreshes, 2);

    // A part fetched from a node with more: the next fetch, which fails, asks
    // the same node, and after the pause the node is asked again.
    const b = await sender(net);
    await b.send(3);
    let parts = 0;
    w.afterFetch = async () => {
      parts += 1;
      if (parts === 1) w.failFetch = true;
    };
    w.resume();
    await until(() => w.pauses.length === 4, 'a failed cycle');
    // The directory still answers, so the status does not claim that no node does.
    assert.deepEqual(S.net, { state: 'ok', hops: 2 });
    assert.equal(w.refreshes, 3, 'the directory asked after the failure');
    const [, failed] = w.fetches.slice(-2);
    assert.ok(failed.from, 'the failed fetch continued with a node');
    w.afterFetch = null;
    w.resume();
    await until(() => w.pauses.length === 5, 'a cycle');
    const after = w.fetches[w.fetches.length - 3];
    assert.equal(after.from, failed.from, 'the same node again');
    assert.equal(w.refreshes, 3, 'a directory that answered is kept');
    assert.equal(texts(b.id), 3);
  });

  test('the built-in node list applies while the account has none of its own', async () => {
    assert.deepEqual(LUMRIK_DEFAULTS.bootstrap, ['http://127.0.0.1:7001']);
    assert.equal(LUMRIK_DEFAULTS.demo, false);
    const w = watch(null);
    netParts.http = () => ({ nodes: async () => { throw new Error('down'); }, post: async () => { throw new Error('down'); } });
    for (const [own, used] of [[null, ['http://127.0.0.1:7001']], [['http://n.example/'], ['http://n.example/']], [[], ['http://127.0.0.1:7001']]]) {
      S.data.bootstrap = own;
      startNet();
      await until(() => w.clients.length > 0 && w.pauses.length > 0, 'a cycle');
      assert.deepEqual(w.clients.pop().bootstrap, used);
      w.pauses.length = 0;
    }
  });
});

describe('built-in defaults', () => {
  // The defaults module as a build carries it, with the node list option given or not.
  async function defaultsBuilt(option) {
    const out = await build({
      entryPoints: [fileURLToPath(new URL('../../../app/defaults.js', import.meta.url))],
      bundle: true, format: 'esm', write: false, logLevel: 'silent',
      define: { LUMRIK_BOOTSTRAP: option },
    });
    const mod = await import(`data:text/javascript,${encodeURIComponent(out.outputFiles[0].text)}`);
    return mod.LUMRIK_DEFAULTS;
  }

  const cases = [
    ['no option', 'null', { bootstrap: ['http://127.0.0.1:7001'], demo: false }],
    ['three release nodes', JSON.stringify(['https://a.example', 'https://b.example', 'https://c.example']),
      { bootstrap: ['https://a.example', 'https://b.example', 'https://c.example'], demo: false }],
  ];
  for (const [name, option, want] of cases) {
    test(name, async () => {
      const d = await defaultsBuilt(option);
      assert.deepEqual({ ...d, bootstrap: [...d.bootstrap] }, want);
      assert.ok(Object.isFrozen(d) && Object.isFrozen(d.bootstrap));
    });
  }
});
