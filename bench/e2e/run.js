// End-to-end figures over four relayd processes on loopback, each printed
// beside references measured in the same run:
//   - A's send to B's display, 50 texts one after another (median, worst),
//     beside one bare loopback POST round trip and one store by the relay
//     client alone;
//   - the app's network loop draining a mailbox of 1,000 waiting texts,
//     beside the relay client alone draining another 1,000.
// Run by hand: RELAYD=BUILD/relayd/server/relayd node bench/e2e/run.js
import { performance } from 'node:perf_hooks';
import { startNetwork } from '../../tests/e2e/nodes.js';
import { bundle, device, launch, startChat, WAIT_MS } from '../../tests/e2e/devices.js';
import { swarmOf, waitingTexts } from '../../tests/e2e/mailbox.js';
import { HttpTransport, LumrikClient } from '../../relay/index.js';
import { b64, identityFromSeed, newSeed } from '../../core/index.js';
import { PAUSE_MS } from '../../app/net.js';

const TEXTS = 50;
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

const net = await startNetwork(4, { args: ['--limit', `maxPerMailbox=${DRAIN}`] });
const web = await bundle(net.urls);
const browser = await launch();
try {
  const [aSeed, bSeed, cSeed] = [newSeed(), newSeed(), newSeed()];
  const [aId, bId, cId] = await Promise.all([aSeed, bSeed, cSeed].map(identityFromSeed));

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

  // A and B, each on a device; B accepts A, then keeps the chat open.
  const a = await device(browser, web.dir, 'A');
  const b = await device(browser, web.dir, 'B');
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
  const shown = [];
  for (let i = 0; i < TEXTS; i++) {
    const body = `timed ${i}`;
    // Each text is written at a random moment of B's pause between mailbox
    // checks; right after the last display would always wait a whole pause.
    await sleep(Math.random() * PAUSE_MS);
    await a.page.fill('#app .composer textarea', body);
    const sentAt = await a.page.evaluate(() => {
      const ta = document.querySelector('#app .composer textarea');
      const at = Date.now();
      ta.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      return at;
    });
    await b.page.waitForFunction((t) => t in window.seenAt, body, { timeout: 10 * WAIT_MS, polling: 50 });
    shown.push((await b.page.evaluate((t) => window.seenAt[t], body)) - sentAt);
  }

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

  const post = median(posts);
  const store = median(stores);
  const med = median(shown);
  const worst = Math.max(...shown);
  console.log(`loopback network of 4 relayd nodes; the app pauses ${PAUSE_MS} ms between mailbox checks`);
  console.log(`reference: bare POST round trip          median ${ms(post)}`);
  console.log(`reference: one store by the client alone  median ${ms(store)}  (${(store / post).toFixed(1)} x POST)`);
  console.log(`send to display, ${TEXTS} texts:             median ${ms(med)}  worst ${ms(worst)}  (${(med / post).toFixed(0)} x POST, ${(med / store).toFixed(1)} x store; worst ${(worst / store).toFixed(1)} x store)`);
  console.log(`filling a mailbox with ${DRAIN} texts:        ${ms(filledB)}  (${(filledB / DRAIN).toFixed(1)} ms a text)`);
  console.log(`app drains ${DRAIN} waiting texts:            shown after ${ms(displayed)}, mailbox empty after ${ms(drained)}`);
  console.log(`reference: the client alone drains ${DRAIN}:  ${ms(clientDrain)}  (app/client ${(drained / clientDrain).toFixed(1)} x)`);
} finally {
  await browser.close();
  await net.stop();
  web.remove();
}
