// End-to-end figures over four relayd processes on loopback, each printed
// beside references measured in the same run:
//   - A's send to B's display, 50 texts one after another (median, worst),
//     on a network whose nodes hold a fetch for mail and, side by side, on
//     one whose nodes never do (the app then checks after its pause), beside
//     one bare loopback POST round trip and one store by the relay client
//     alone;
//   - the requests per minute an idle app makes on each of the two networks;
//   - relayd's memory per waiting client, beside its memory per idle open
//     connection;
//   - the app's network loop draining a mailbox of 1,000 waiting texts,
//     beside the relay client alone draining another 1,000.
// Run by hand: RELAYD=BUILD/relayd/server/relayd node bench/e2e/run.js
import { performance } from 'node:perf_hooks';
import { startNetwork } from '../../tests/e2e/nodes.js';
import { startNode, freePorts } from '../../tests/interop/network.js';
import { bundle, device, launch, startChat, WAIT_MS } from '../../tests/e2e/devices.js';
import { swarmOf, waitingTexts } from '../../tests/e2e/mailbox.js';
import { HttpTransport, LumrikClient, WAIT_MAX_MS, retrieveRequest } from '../../relay/index.js';
import { b64, identityFromSeed, newSeed, onionRequest } from '../../core/index.js';
import { PAUSE_MS } from '../../app/net.js';

const TEXTS = 50;
// How long each idle app is watched, in ms; its requests are given per minute.
const IDLE_MS = 30000;
// Clients that wait at once on one node, and idle connections beside them.
const WAITERS = 1000;
// How long the waiting clients are left to settle before the node's memory is read.
const SETTLE_MS = 2000;
const DRAIN = 1000;
const POSTS = 200;
const STORES = 20;
const BATCH = 20;

const median = (xs) => {
  const s = [...xs].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;
const sleep = (t) => new Promise((r) => setTimeout(r, t));

async function waitFor(fn, what) {
  const deadline = Date.now() + 10 * WAIT_MS;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(100);
  }
}

// An account entered straight from a plain vault record, as a device that has one starts.
async function enterAs(dev, seed) {
  const page = await dev.open();
  await page.evaluate((s) => localStorage.setItem('lumrik.vault', JSON.stringify({ v: 1, seed: s })), b64(seed));
  await page.reload();
  await page.waitForSelector('#app .main .idcard', { timeout: WAIT_MS });
  return page;
}

const payload = (i, body) => ({ t: 'msg', id: `bench-${i}-${Math.random().toString(16).slice(2)}`, ts: Date.now(), body, ttl: 0 });

async function fill(client, to, prefix) {
  const t0 = performance.now();
  for (let i = 0; i < DRAIN; i += BATCH) {
    await Promise.all(Array.from({ length: Math.min(BATCH, DRAIN - i) }, (_, j) => client.send(to, payload(i + j, `${prefix} ${i + j}`))));
  }
  return performance.now() - t0;
}

// A and B on devices of their own, on the network behind `web`; B accepts A
// and keeps the chat open, and notes when each incoming text is first shown.
async function pair(browser, web, label) {
  const [aSeed, bSeed] = [newSeed(), newSeed()];
  const [aId, bId] = await Promise.all([aSeed, bSeed].map(identityFromSeed));
  const a = await device(browser, web.dir, `A ${label}`);
  const b = await device(browser, web.dir, `B ${label}`);
  await enterAs(a, aSeed);
  await enterAs(b, bSeed);
  await startChat(a.page, bId.id);
  await startChat(b.page, aId.id);
  await b.page.evaluate(() => {
    window.seenAt = {};
    const mark = () => {
      for (const el of document.querySelectorAll('#app .thread .bubble.in .text')) {
        if (!(el.textContent in window.seenAt)) window.seenAt[el.textContent] = Date.now();
      }
    };
    new MutationObserver(mark).observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true });
  });
  await waitFor(() => a.page.evaluate(() => document.querySelector('#app .status.ok') !== null), 'A connected');
  await waitFor(() => b.page.evaluate(() => document.querySelector('#app .status.ok') !== null), 'B connected');
  return { a, b, aId, bId, shown: [] };
}

// A types `body` and presses Enter; gives the ms until B first shows it.
async function sendToDisplay({ a, b }, body) {
  await a.page.fill('#app .composer textarea', body);
  const sentAt = await a.page.evaluate(() => {
    const ta = document.querySelector('#app .composer textarea');
    const at = Date.now();
    ta.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return at;
  });
  await b.page.waitForFunction((t) => t in window.seenAt, body, { timeout: 10 * WAIT_MS, polling: 50 });
  return (await b.page.evaluate((t) => window.seenAt[t], body)) - sentAt;
}

const onionPosts = (dev) => dev.requests.filter((u) => u.endsWith('/onion')).length;

// relayd's resident memory per client holding a waiting retrieve open, and
// per idle keep-alive connection, on one node of its own.
async function memoryPerWaiter() {
  const [port] = await freePorts(1);
  const node = await startNode({ port });
  try {
    const entry = { url: node.url, pub: node.pub };
    const ids = await Promise.all(Array.from({ length: WAITERS }, () => identityFromSeed(newSeed())));
    const clients = ids.map((id) => new LumrikClient(id, new HttpTransport(), []));
    const auths = await Promise.all(clients.map(async (c) => {
      const ts = Date.now();
      return retrieveRequest(c.me.id, ts, await c.auth(entry, 'retrieve', ts), WAIT_MAX_MS);
    }));
    await sleep(SETTLE_MS);
    const base = node.rss();
    // Idle connections: each opened by one directory request and kept alive.
    const { Agent } = await import('node:http');
    const agent = new Agent({ keepAlive: true, maxSockets: WAITERS });
    const { get } = await import('node:http');
    await Promise.all(Array.from({ length: WAITERS }, () => new Promise((res, rej) => {
      get(`${node.url}/nodes`, { agent }, (r) => { r.resume(); r.on('end', res); }).on('error', rej);
    })));
    await sleep(SETTLE_MS);
    const withIdle = node.rss();
    agent.destroy();
    await sleep(SETTLE_MS);
    const afterIdle = node.rss();
    const ctl = new AbortController();
    const held = auths.map((req) =>
      onionRequest([entry], req, (u, bytes) => new HttpTransport().post(u, bytes, ctl.signal)).catch(() => null));
    await sleep(SETTLE_MS);
    const withWaiters = node.rss();
    ctl.abort();
    await Promise.all(held);
    return { idle: (withIdle - base) / WAITERS, waiting: (withWaiters - afterIdle) / WAITERS };
  } finally {
    await node.stop();
  }
}

// Two networks side by side: nodes that hold a fetch for mail, and nodes that
// never do, as before waiting existed.
const net = await startNetwork(4, { args: ['--limit', `maxPerMailbox=${DRAIN}`] });
const pausing = await startNetwork(4, { args: ['--limit', 'maxWaiters=0'] });
const web = await bundle(net.urls);
const webPausing = await bundle(pausing.urls);
const browser = await launch();
try {
  // A and B on each network.
  const waited = await pair(browser, web, 'waiting');
  const paused = await pair(browser, webPausing, 'pausing');
  const { aId, bId } = waited;
  const cId = await identityFromSeed(newSeed());

  // References: a bare POST (refused at once) and one store by the client alone.
  const posts = [];
  for (let i = 0; i < POSTS; i++) {
    const t0 = performance.now();
    const res = await fetch(`${net.urls[i % net.urls.length]}/onion`, {
      method: 'POST', headers: { 'content-type': 'application/octet-stream' }, body: new Uint8Array(16),
    });
    await res.arrayBuffer();
    posts.push(performance.now() - t0);
  }
  const aClient = new LumrikClient(aId, new HttpTransport(), net.urls);
  await aClient.refresh();
  const stores = [];
  for (let i = 0; i < STORES; i++) {
    const t0 = performance.now();
    await aClient.send(cId.id, payload(i, `store ${i}`));
    stores.push(performance.now() - t0);
  }
  const cClient = new LumrikClient(cId, new HttpTransport(), net.urls);
  await cClient.refresh();
  await cClient.poll();

  // Every text sent on both networks in turn.
  for (let i = 0; i < TEXTS; i++) {
    for (const run of [waited, paused]) {
      // Each text is written at a random moment of B's pause between mailbox
      // checks; right after the last display would always wait a whole pause.
      await sleep(Math.random() * PAUSE_MS);
      run.shown.push(await sendToDisplay(run, `timed ${i}`));
    }
  }

  // Both Bs idle side by side: how often each asks its nodes.
  const before = [waited, paused].map((run) => onionPosts(run.b));
  await sleep(IDLE_MS);
  const perMinute = [waited, paused].map((run, i) => ((onionPosts(run.b) - before[i]) * 60000) / IDLE_MS);
  for (const dev of [paused.a, paused.b, waited.a]) await dev.close();

  const { a, b } = waited;
  // B's window is closed while A's texts pile up; then B starts the app.
  await b.close();
  const bSwarm = await swarmOf(bId.id, net.urls);
  const filledB = await fill(aClient, bId.id, 'drain');
  const t0 = Date.now();
  const bPage = await b.open();
  await bPage.waitForFunction((n) => document.querySelector('#app .list .row .badge')?.textContent === String(n), DRAIN, { timeout: 10 * WAIT_MS, polling: 50 });
  const displayed = Date.now() - t0;
  await waitFor(async () => (await waitingTexts(bId, net.urls, bSwarm)).length === 0, 'the mailbox to empty');
  const drained = Date.now() - t0;

  // The client alone drains the same amount.
  await fill(aClient, cId.id, 'drain');
  const c0 = performance.now();
  let got = 0;
  while (got < DRAIN) got += (await cClient.poll()).length;
  const clientDrain = performance.now() - c0;

  const memory = await memoryPerWaiter();

  const post = median(posts);
  const store = median(stores);
  console.log(`loopback networks of 4 relayd nodes; the app pauses ${PAUSE_MS} ms between mailbox checks, a node holds a fetch up to ${WAIT_MAX_MS} ms`);
  console.log(`reference: bare POST round trip          median ${ms(post)}`);
  console.log(`reference: one store by the client alone  median ${ms(store)}  (${(store / post).toFixed(1)} x POST)`);
  const figures = {};
  for (const [name, run] of [['nodes hold fetches', waited], ['nodes never hold', paused]]) {
    const med = median(run.shown);
    const worst = Math.max(...run.shown);
    figures[name] = { med, worst };
    console.log(`send to display, ${TEXTS} texts, ${name.padEnd(18)} median ${ms(med)}  worst ${ms(worst)}  (${(med / post).toFixed(0)} x POST, ${(med / store).toFixed(1)} x store; worst ${(worst / store).toFixed(1)} x store)`);
  }
  const [w, p] = Object.values(figures);
  console.log(`holding / never holding:                  median ${(w.med / p.med).toFixed(2)} x, worst ${(w.worst / p.worst).toFixed(2)} x`);
  console.log(`idle app, requests per minute:           nodes hold fetches ${perMinute[0].toFixed(1)}, never hold ${perMinute[1].toFixed(1)}  (${(perMinute[0] / perMinute[1]).toFixed(2)} x)`);
  console.log(`relayd memory per waiting client:         ${(memory.waiting / 1024).toFixed(1)} KiB  (${(memory.waiting / memory.idle).toFixed(2)} x an idle open connection, ${(memory.idle / 1024).toFixed(1)} KiB)`);
  console.log(`filling a mailbox with ${DRAIN} texts:        ${ms(filledB)}  (${(filledB / DRAIN).toFixed(1)} ms a text)`);
  console.log(`app drains ${DRAIN} waiting texts:            shown after ${ms(displayed)}, mailbox empty after ${ms(drained)}`);
  console.log(`reference: the client alone drains ${DRAIN}:  ${ms(clientDrain)}  (app/client ${(drained / clientDrain).toFixed(1)} x)`);
} finally {
  await browser.close();
  await net.stop();
  await pausing.stop();
  web.remove();
  webPausing.remove();
}
