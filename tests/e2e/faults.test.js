// Faults with nothing lost: relay nodes stopped, restarted in turn, crashing
// or dying on a path, storage that refuses writes, and the app locked or
// closed at the wrong moment. Two devices talk through four relayd processes
// on loopback.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startNetwork } from './nodes.js';
import { swarmOf, waiting, waitingTexts } from './mailbox.js';
import {
  allSent, bubbles, bundle, connected, createAccount, device, launch, openRow, pageNoise, restoreAccount, say, shows,
  shots, startChat, text, until, WAIT_MS,
} from './devices.js';
import { identityFromSeed, newSeed, seedToPhrase } from '../../core/index.js';
import { HttpTransport, LumrikClient } from '../../relay/index.js';

const PASS = 'Quiet-harbour-42';

let net;
let web;
let browser;
let a;
let b;
let bIdentity;
let swarm; // B's two swarm nodes, as processes
// Requests this suite held that B's app then gave up on: Chromium reports
// each as blocked once it is let go, which is the holding's doing, not B's.
const abandoned = [];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it gives something `ok` accepts; bounded. */
async function eventually(fn, ok, what) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const v = await fn();
    if (ok(v)) return v;
    if (Date.now() > deadline) throw new Error(`${what}: still ${JSON.stringify(v)}`);
    await sleep(500);
  }
}

const mailbox = () => waitingTexts(bIdentity, net.urls, swarm);

/** B opens the app (sealed under a password) and unlocks it; `before` runs on the unlock screen. */
async function bStarts(beforeUnlock) {
  await b.open();
  await b.page.waitForSelector('#app input[type=password]');
  if (beforeUnlock) await beforeUnlock(b.page);
  await unlock(b.page);
}

async function unlock(page) {
  await page.fill('#app input[type=password]', PASS);
  await page.click('#app .stack .btn.primary');
  await page.waitForSelector('#app .main .idcard', { timeout: WAIT_MS });
}

/** B's texts from A in the chat, in the order shown. */
async function bReads() {
  if (!(await b.page.$('#app .thread'))) await openRow(b.page);
  return (await bubbles(b.page)).filter((m) => m.dir === 'in').map((m) => m.text);
}

before(async () => {
  net = await startNetwork(4);
  web = await bundle(net.urls);
  browser = await launch();
  const bSeed = newSeed();
  bIdentity = await identityFromSeed(bSeed);
  a = await device(browser, web.dir, 'A');
  b = await device(browser, web.dir, 'B');
  await a.open();
  await createAccount(a.page);
  await b.open();
  await restoreAccount(b.page, await seedToPhrase(bSeed), PASS);
  await Promise.all([connected(a.page), connected(b.page)]);
  await startChat(a.page, bIdentity.id);
  await say(a.page, 'hello');
  await openRow(b.page);
  await shows(b.page, ['hello']);
  await b.page.click('#app .req .btn.primary');
  const entries = await swarmOf(bIdentity.id, net.urls);
  swarm = entries;
  swarm.nodes = entries.map((e) => net.byUrl(e.url));
});

// Every test leaves the network whole and both devices open and connected.
afterEach(async (t) => {
  await shots(t.name, [a, b]);
  const down = net.nodes.filter((n) => !n.up);
  await Promise.all(down.map((n) => n.start()));
  await net.peered();
  if (!b.page) await bStarts();
  await Promise.all([connected(a.page), connected(b.page)]);
});

after(async () => {
  await browser?.close();
  await net?.stop();
  web?.remove();
});

describe('a wrong clock', () => {
  test('a device whose clock is 10 minutes off sees the clock message', async () => {
    const c = await device(browser, web.dir, 'C', { clockAheadMs: 10 * 60000 });
    try {
      await c.open();
      await createAccount(c.page);
      // The nodes refuse its requests' time; their Date header tells by how much.
      await until(c.page, (want) => document.querySelector('#app .status')?.textContent === want, text('net.clock', { n: 10 }));
      assert.equal(await c.page.$eval('#app .status', (e) => e.className), 'status off');
      assert.deepEqual(pageNoise(c), []);
    } finally {
      await shots('wrong clock', [c]);
      await c.context.close();
    }
  });
});

describe('relay nodes failing', () => {
  test('B\'s first swarm node stops after A\'s send: B still receives the text from the copy', async () => {
    await b.close();
    await say(a.page, 'kept by the copy');
    await allSent(a.page);
    // Left with one member, which copied it to the other.
    await eventually(() => waiting(bIdentity, net.urls, swarm),
      (w) => swarm.every((n) => w[n.url]?.includes('kept by the copy')), 'copied');
    await swarm.nodes[0].stop();
    await bStarts();
    await openRow(b.page);
    await shows(b.page, ['kept by the copy']);
  });

  test('a middle hop dies mid-run: later sends go over another path and all arrive', async () => {
    await openRow(b.page);
    await say(a.page, 'path 1');
    await shows(b.page, ['path 1']);
    // The node A posts to is its guard; one that is neither it nor in B's
    // swarm can only be a middle hop of A's sends to B.
    const posts = a.requests.filter((u) => u.endsWith('/onion'));
    const guard = posts[posts.length - 1].replace(/\/onion$/, '');
    const victim = net.nodes.find((n) => n.url !== guard && !swarm.nodes.includes(n));
    await victim.stop();
    const later = ['path 2', 'path 3', 'path 4', 'path 5'];
    for (const t of later) await say(a.page, t);
    await shows(b.page, later);
    await allSent(a.page);
    assert.deepEqual((await bReads()).filter((t) => t.startsWith('path')).sort(), ['path 1', ...later]);
  });

  test('all nodes stopped: three texts written meanwhile go out in order once the nodes are back, without a tap', async () => {
    await openRow(b.page);
    await Promise.all(net.nodes.map((n) => n.stop()));
    await until(a.page, (off) => document.querySelector('#app .status')?.textContent === off, text('net.off'));
    const texts = ['offline 1', 'offline 2', 'offline 3'];
    for (const t of texts) await say(a.page, t);
    await until(a.page, (n) => document.querySelectorAll('#app .thread .bubble.out.failed').length >= n, texts.length);
    // The order in which A's texts turn from failed to sent.
    await a.page.evaluate(([sending, failed]) => {
      window.sentOrder = [];
      const note = () => {
        for (const el of document.querySelectorAll('#app .thread .bubble.out')) {
          const body = el.querySelector('.text').textContent;
          const end = el.querySelector('.meta').lastElementChild.textContent;
          if (end !== sending && end !== failed && !window.sentOrder.includes(body)) window.sentOrder.push(body);
        }
      };
      new MutationObserver(note).observe(document.getElementById('app'), { subtree: true, childList: true, characterData: true });
    }, [text('sending'), text('failed')]);
    await Promise.all(net.nodes.map((n) => n.start()));
    await net.peered();
    await allSent(a.page);
    assert.deepEqual(await a.page.evaluate(() => window.sentOrder.filter((t) => t.startsWith('offline'))), texts);
    // A node that has just started lists only itself until it has heard from
    // its peers; a sender that fetched that directory then may leave its text
    // on a node outside B's swarm, where B's occasional check of other nodes
    // finds it: every tenth mailbox check, one node at a time.
    await shows(b.page, texts, 4 * WAIT_MS);
    // B deletes what it fetched only once it has saved it; the next test
    // counts what still waits in B's swarm, so it starts when that is done.
    await eventually(mailbox, (t) => !t.some((body) => texts.includes(body)), 'fetched texts deleted');
  });

  test('a node that crashes loses only what both swarm members lost, and the sender\'s status told the truth', async () => {
    await b.close();
    const [s1, s2] = swarm.nodes;
    await say(a.page, 'lost with both');
    await allSent(a.page);
    await eventually(mailbox, (t) => t.includes('lost with both'), 'stored');
    await net.restart(s1, 'SIGKILL');
    // Still held by the other member: "sent" was true.
    assert.deepEqual(await mailbox(), ['lost with both']);
    await say(a.page, 'kept by one');
    await allSent(a.page);
    await eventually(() => waiting(bIdentity, net.urls, swarm), (w) => w[s1.url]?.includes('kept by one'), 'copied');
    // s2 gives s1 back what it lost only if one of its checks saw s1 down;
    // what s1 holds when s2 crashes is what is left.
    const left = (await waiting(bIdentity, net.urls, swarm))[s1.url];
    assert.ok(left.includes('kept by one'));
    await net.restart(s2, 'SIGKILL');
    assert.deepEqual(await mailbox(), left);
    await bStarts();
    await openRow(b.page);
    await shows(b.page, left);
    await eventually(mailbox, (t) => t.length === 0, 'deleted');
    if (!left.includes('lost with both')) assert.ok(!(await bReads()).includes('lost with both'));
    // With both members down a text is not called sent; it goes once they are back.
    await Promise.all([s1.stop(), s2.stop()]);
    await say(a.page, 'after the outage');
    await until(a.page, (t) => [...document.querySelectorAll('#app .thread .bubble.out.failed .text')].some((e) => e.textContent === t), 'after the outage');
    await Promise.all([s1.start(), s2.start()]);
    await net.peered();
    await allSent(a.page);
    await shows(b.page, ['after the outage']);
  });
});

describe('rolling restarts', () => {
  test('every node stopped and started in turn: the texts waiting in many mailboxes are all fetched, each once', async () => {
    const sender = new LumrikClient(await identityFromSeed(newSeed()), new HttpTransport(), net.urls);
    const boxes = [];
    for (let i = 0; i < 6; i++) {
      const me = await identityFromSeed(newSeed());
      const texts = [`rolling ${i}a`, `rolling ${i}b`];
      for (const body of texts) await sender.send(me.id, { t: 'msg', id: `r${i}${body}`, body, ts: Date.now() });
      boxes.push({ me, texts, swarm: await swarmOf(me.id, net.urls) });
    }
    // Both members hold every text before the first restart.
    for (const { me, texts, swarm: s } of boxes) {
      await eventually(() => waiting(me, net.urls, s), (w) => s.every((n) => texts.every((t) => w[n.url]?.includes(t))), 'copied');
    }
    // Each waits until the others list it again before the next one goes.
    for (const node of net.nodes) await net.restart(node);
    for (const { me, texts, swarm: s } of boxes) {
      const owner = new LumrikClient(me, new HttpTransport(), net.urls);
      const got = [];
      // Every member in turn; what one gave is deleted from all before the next is asked.
      for (const member of s) {
        const part = await owner.fetch(member);
        got.push(...part.messages.map((m) => m.payload.body));
        await part.ack();
      }
      assert.deepEqual(got.sort(), texts);
      assert.deepEqual(await waitingTexts(me, net.urls, s), []);
    }
  });
});

describe('the device failing', () => {
  test('B\'s storage refuses writes: texts are shown, alerted once, stay on the nodes, and go only after a save succeeds', async () => {
    // B went back to the list before closing the app, so what arrives next is
    // counted as unread rather than read in an open chat.
    if (await b.page.$('#app .thread')) {
      const saved = await b.page.evaluate(() => window.recordsSaved ?? 0);
      await b.page.keyboard.press('Escape');
      await until(b.page, (n) => (window.recordsSaved ?? 0) > n, saved);
    }
    await b.close();
    const texts = ['while full 1', 'while full 2'];
    for (const t of texts) await say(a.page, t);
    await allSent(a.page);
    await eventually(mailbox, (t) => texts.every((x) => t.includes(x)), 'stored');
    const refuse = (page) => page.evaluate(() => { window.refuse = true; });

    await bStarts(refuse);
    await until(b.page, () => document.querySelector('#app .list .row .badge')?.textContent === '2');
    // Several rounds of the loop later: still one alert, and nothing deleted.
    await sleep(10000);
    assert.equal((await b.alerts()).length, 1);
    assert.deepEqual(await mailbox(), texts);

    // Closed before anything reached the device: the texts come again.
    await b.close();
    await bStarts(refuse);
    await until(b.page, () => document.querySelector('#app .list .row .badge')?.textContent === '2');
    assert.deepEqual(await mailbox(), texts);

    // Once a save goes through, the nodes are told to delete.
    await b.page.evaluate(() => { window.refuse = false; });
    await eventually(mailbox, (t) => t.length === 0, 'deleted');
    await b.close();
    await bStarts();
    assert.deepEqual((await bReads()).filter((t) => t.startsWith('while full')), texts);
  });

  test('B locks while a fetch is under way and receives the texts after unlocking', async () => {
    let held = [];
    const hold = (route) => { held.push(route); };
    const onion = (url) => url.hostname === '127.0.0.1' && url.pathname === '/onion';
    await say(a.page, 'fetched while locking');
    await allSent(a.page);
    await b.context.route(onion, hold);
    await eventually(async () => held.length, (n) => n > 0, 'a fetch under way');
    await b.page.click(`#app button[aria-label="${text('lock')}"]`);
    await b.page.waitForSelector('#app input[type=password]');
    await b.context.unroute(onion, hold);
    const release = held;
    held = [];
    await eventually(async () => release.filter((r) => r.request().failure()).length, (n) => n > 0, 'the fetch given up');
    // Locking ended the fetch under way at once; whatever the page still
    // waits for is answered as the node answers, only now that it is locked.
    // A request the page gives up on while it is being answered here is
    // abandoned as well.
    await Promise.all(release.map(async (r) => {
      const given = () => abandoned.push(r.request().url());
      if (r.request().failure()) {
        given();
        return r.abort().catch(() => {});
      }
      return r.fetch().then((response) => r.fulfill({ response })).catch(given);
    }));
    // Nothing was taken in while locked, so nothing was deleted.
    await sleep(4000);
    assert.deepEqual(await mailbox(), ['fetched while locking']);
    await unlock(b.page);
    await openRow(b.page);
    await shows(b.page, ['fetched while locking']);
    await eventually(mailbox, (t) => t.length === 0, 'deleted');
  });

  test('neither page logged anything or failed', () => {
    assert.deepEqual(pageNoise(a), []);
    const heldHere = (l) => abandoned.some((u) => l.includes(`Access to fetch at '${u}'`));
    assert.deepEqual(pageNoise(b).filter((l) => !heldHere(l)), []);
  });
});
