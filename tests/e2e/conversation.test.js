// Two people talk through four relayd processes on loopback, each on their
// own device, driving the app as a person does: clicks and typing.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startNetwork } from './nodes.js';
import { swarmOf, waitingTexts } from './mailbox.js';
import {
  allSent, bubbles, bundle, connected, createAccount, device, launch, openRow, pageNoise, restoreAccount, rows, say,
  shots, shows, startChat, statusLine, text, until, WAIT_MS,
} from './devices.js';
import { identityFromSeed, newSeed, seedToPhrase } from '../../core/index.js';
import { fmtDur } from '../../ui/format.js';

const PASS = 'Quiet-harbour-42';
const TIMER_S = 30;
// A setup delay, not a measure: the time a fetch just begun needs to reach its node.
const HOLD_SETTLE_MS = 500;

let net;
let web;
let browser;
let a;
let b;
let bSeed;
let bId;
let bIdentity;

before(async () => {
  net = await startNetwork(4);
  web = await bundle(net.urls);
  browser = await launch();
  bSeed = newSeed();
  bIdentity = await identityFromSeed(bSeed);
  bId = bIdentity.id;
  a = await device(browser, web.dir, 'A');
  b = await device(browser, web.dir, 'B');
});

afterEach((t) => shots(t.name, [a, b]));

after(async () => {
  await browser?.close();
  await net?.stop();
  web?.remove();
});

const rowOf = async (dev) => (await rows(dev.page))[0];
const pill = (v) => text('sys.timer', { v: fmtDur(v) });
const pills = (page) => page.$$eval('#app .thread .pill', (els) => els.map((e) => e.textContent));
const expOf = (page, body) =>
  page.evaluate((t) => {
    const b = [...document.querySelectorAll('#app .thread .bubble')].find((e) => e.querySelector('.text').textContent === t);
    return Number(b?.querySelector('[data-exp]')?.getAttribute('data-exp') ?? 0);
  }, body);
// What each outgoing bubble's mark says in words: "Sent" or "Delivered…", by text.
const marks = (page) =>
  page.$$eval('#app .thread .bubble.out', (els) =>
    Object.fromEntries(els.map((b) => [b.querySelector('.text').textContent, b.querySelector('.tick')?.getAttribute('aria-label') ?? null])),
  );
const delivered = (page, body) =>
  until(page, ([t, label]) => {
    const b = [...document.querySelectorAll('#app .thread .bubble.out')].find((e) => e.querySelector('.text').textContent === t);
    return b?.querySelector('.tick')?.getAttribute('aria-label') === label;
  }, [body, text('delivered')]);
const gone = (page, body) =>
  until(page, (t) => ![...document.querySelectorAll('#app .thread .bubble .text')].some((e) => e.textContent === t), body);

describe('a conversation between two devices', () => {
  test('A creates an account and B restores one; both connect over three hops with no setting changed', async () => {
    await a.open();
    await createAccount(a.page);
    await connected(a.page);
    assert.equal(await statusLine(a.page), 'Connected over a 3\u2011hop onion path');
    await b.open();
    await restoreAccount(b.page, await seedToPhrase(bSeed), PASS);
    await connected(b.page);
    // The page reached the nodes itself, across origins, with web security on.
    assert.ok(a.requests.some((u) => net.urls.some((n) => u === `${n}/onion`)));
  });

  test('A starts a chat with B\'s ID; B sees a request with its badge, accepts and answers; both see their texts sent', async () => {
    await startChat(a.page, bId);
    await say(a.page, 'Hello B, it is A');
    await allSent(a.page);
    await until(b.page, () => document.querySelector('#app .list .row .badge') !== null);
    assert.deepEqual(await rowOf(b), { prev: 'Hello B, it is A', req: text('req.tag'), badge: '1', chip: null });
    await openRow(b.page);
    assert.equal(await b.page.locator('#app .req p').first().textContent(), text('req.banner'));
    await b.page.click(`#app .req .btn.primary`);
    await until(b.page, () => !document.querySelector('#app .req'));
    assert.deepEqual(await rowOf(b), { prev: 'Hello B, it is A', req: null, badge: null, chip: null });
    await say(b.page, 'Hi A, B here');
    await allSent(b.page);
    await shows(a.page, ['Hi A, B here']);
    assert.deepEqual((await bubbles(a.page)).map((m) => [m.dir, m.text]), [['out', 'Hello B, it is A'], ['in', 'Hi A, B here']]);
    assert.deepEqual((await bubbles(b.page)).map((m) => [m.dir, m.text]), [['in', 'Hello B, it is A'], ['out', 'Hi A, B here']]);
  });

  test('delivered: once the other device saved a text its sender sees the second mark; a request\'s texts are told on accepting', async () => {
    await say(a.page, 'Did this reach you?');
    await shows(b.page, ['Did this reach you?']);
    await delivered(a.page, 'Did this reach you?');
    assert.equal(await a.page.$$eval('#app .thread .bubble.out .tick.delivered', (els) => els.at(-1).querySelectorAll('.ic').length), 2);
    // B answered after accepting, so A told B too.
    await delivered(b.page, 'Hi A, B here');
    // A's first text came while B's chat was a request: accepting it told A it arrived.
    await delivered(a.page, 'Hello B, it is A');
  });

  test('an idle B shows A\'s text from the fetch it already holds at its node, asking nothing more first', async () => {
    // B counts its requests to the nodes, and notes the count when a text first shows.
    await b.page.evaluate(() => {
      window.posts = 0;
      const real = window.fetch;
      window.fetch = (url, init) => {
        if (String(url).endsWith('/onion')) window.posts += 1;
        return real(url, init);
      };
      window.postsAtShow = {};
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('#app .thread .bubble.in .text')) {
          if (!(el.textContent in window.postsAtShow)) window.postsAtShow[el.textContent] = window.posts;
        }
      }).observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true });
    });
    // A fetch of B's begins, and a moment later its node holds it.
    await until(b.page, () => window.posts > 0);
    await b.page.waitForTimeout(HOLD_SETTLE_MS);
    const asked = await b.page.evaluate(() => window.posts);
    await say(a.page, 'Straight through');
    await shows(b.page, ['Straight through']);
    assert.equal(await b.page.evaluate(() => window.postsAtShow['Straight through']), asked);
  });

  test('a timer change by A reaches B as a note and applies to both sides\' countdowns', async () => {
    await a.page.click('#app .timer-btn');
    await a.page.locator('#layer .opts button').nth(1).click();
    await until(a.page, (p) => [...document.querySelectorAll('#app .thread .pill')].some((e) => e.textContent === p), pill(TIMER_S));
    await until(b.page, (p) => [...document.querySelectorAll('#app .thread .pill')].some((e) => e.textContent === p), pill(TIMER_S));
    assert.equal((await pills(b.page)).filter((p) => p === pill(TIMER_S)).length, 1);
    for (const dev of [a, b]) {
      assert.equal(await dev.page.locator('#app .timer-btn > span:last-child').textContent(), fmtDur(TIMER_S));
    }
    // B's own texts now count down too, on both sides.
    await say(b.page, 'B counts down');
    await shows(a.page, ['B counts down']);
    for (const dev of [a, b]) {
      const m = (await bubbles(dev.page)).find((x) => x.text === 'B counts down');
      assert.ok(m.chip, `${dev.name} shows no countdown`);
    }
    await gone(b.page, 'B counts down');
    await gone(a.page, 'B counts down');
  });

  test('a 30 s text disappears on the sender 30 s after writing and on the reader 30 s after reading', async () => {
    // B narrows the window and goes back to the list, so the text waits unread.
    await b.page.setViewportSize({ width: 700, height: 760 });
    await b.page.click('#app .chat-head .only-mobile');
    await b.page.waitForSelector('#app .list');
    await say(a.page, 'Read me soon');
    await until(b.page, () => document.querySelector('#app .list .row .badge')?.textContent === '1');
    const written = await expOf(a.page, 'Read me soon');
    assert.ok(written > 0, 'the sender\'s countdown runs from writing');
    // Some while later B reads it: its countdown starts only now.
    await b.page.waitForTimeout(8000);
    await openRow(b.page);
    await shows(b.page, ['Read me soon']);
    const read = await expOf(b.page, 'Read me soon');
    assert.ok(read - written >= 8000, `read countdown ends ${read - written} ms after the written one`);
    await gone(a.page, 'Read me soon');
    // Gone on the sender, still there on the reader.
    assert.ok((await bubbles(b.page)).some((m) => m.text === 'Read me soon'));
    await gone(b.page, 'Read me soon');
    await b.page.setViewportSize({ width: 1100, height: 760 });
  });

  test('"Delete on both devices" removes the chat on both, and the other side keeps a note until dismissed', async () => {
    const nameOnB = await b.page.textContent('#app .list .row .row-name');
    await a.page.click('#app .chat-head button[aria-label="' + text('del.open') + '"]');
    await a.page.click('#layer .sheet .btn.danger');
    await until(a.page, () => document.querySelectorAll('#app .list .row').length === 0);
    await until(b.page, () => document.querySelectorAll('#app .list .row').length === 0);
    assert.equal(await b.page.locator('#app .composer').count(), 0);
    // The one who deleted sees nothing; the other side learns what happened.
    assert.equal(await a.page.locator('#app .list .gone').count(), 0);
    assert.equal(await b.page.textContent('#app .list .gone .gone-text'), text('gone.note', { name: nameOnB }));
    await b.page.click('#app .list .gone button');
    await until(b.page, () => document.querySelector('#app .list .gone') === null);
  });

  test('a stranger\'s 21st text is not kept, and the request says so', async () => {
    const c = await device(browser, web.dir, 'C');
    await c.open();
    await createAccount(c.page);
    await connected(c.page);
    await startChat(c.page, bId);
    const texts = Array.from({ length: 21 }, (_, i) => `stranger ${i + 1}`);
    for (const t of texts) await say(c.page, t);
    await allSent(c.page);
    await until(b.page, () => document.querySelector('#app .list .row .tag-req') !== null);
    await openRow(b.page);
    await until(b.page, (over) => document.querySelector('#app .req .req-over')?.textContent === over, text('req.over'));
    const kept = (await bubbles(b.page)).filter((m) => m.dir === 'in');
    assert.equal(kept.length, 20);
    assert.equal(new Set(kept.map((m) => m.text)).size, 20);
    assert.ok(kept.every((m) => texts.includes(m.text)));
    // The refused text is not fetched again and kept later.
    await b.page.waitForTimeout(7000);
    assert.equal((await bubbles(b.page)).length, 20);
    assert.deepEqual(pageNoise(c), []);
    await c.context.close();
  });

  test('B blocks A: A\'s later texts never show on B, B tells A nothing, and the nodes hold none of them', async () => {
    await startChat(a.page, bId);
    await say(a.page, 'before the block');
    await until(b.page, () => [...document.querySelectorAll('#app .list .row .row-prev')].some((e) => e.textContent === 'before the block'));
    await openRow(b.page);
    await shows(b.page, ['before the block']);
    await b.page.click('#app .req .btn.primary');
    await b.page.click(`#app .chat-head [aria-label="${text('block')}"]`);
    await b.page.click('#layer .sheet .btn.danger');
    await b.page.waitForSelector('#app .blocked-bar');
    const later = ['after the block 1', 'after the block 2'];
    for (const body of later) await say(a.page, body);
    await allSent(a.page);
    // Stored on B's swarm, then fetched and deleted by B's app, which drops them.
    const swarm = await swarmOf(bId, net.urls);
    const deadline = Date.now() + WAIT_MS;
    let held = later;
    while (held.length > 0 && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 500));
      held = (await waitingTexts(bIdentity, net.urls, swarm)).filter((t) => later.includes(t));
    }
    assert.deepEqual(held, [], 'deleted from the nodes');
    // Two more of B's fetches, and A's, in case anything was on its way.
    await b.page.waitForTimeout(7000);
    assert.deepEqual((await bubbles(b.page)).map((m) => m.text), ['before the block']);
    assert.equal(await b.page.locator('#app .list .row .badge').count(), 0);
    assert.equal(await b.page.locator('#app .list .row .tag-blocked').textContent(), text('blocked.tag'));
    const aMarks = await marks(a.page);
    assert.deepEqual(later.map((t) => aMarks[t]), [text('sent'), text('sent')], 'no receipt from a device that blocked its sender');
  });

  test('neither page logged anything or failed', () => {
    assert.deepEqual(pageNoise(a), []);
    assert.deepEqual(pageNoise(b), []);
  });
});

