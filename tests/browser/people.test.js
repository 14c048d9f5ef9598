// What the other person and their texts look like at the desk: a request
// accepted tells its sender what arrived, the name someone gives themselves
// stands apart from the one given here, "read" shows only when both sides
// send read receipts, unread texts show in the window title and above a
// divider, and the small signs: drafts, the limit near, hover hints.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { chat, idOf, msgIn, msgOut, openMain, text } from './main-kit.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const B = idOf('b');
const state = (page, fn, arg) => page.evaluate(fn, arg);

// A text from `sender` as the network loop hands it over.
const arrive = (page, sender, fields = {}) =>
  state(page, ({ sender, fields }) => {
    const m = window.lumrikMain;
    m.handleIncoming({ sender, payload: { t: 'msg', id: `p${Math.random()}`, ts: Date.now(), body: 'hello', ...fields } });
    m.changed();
  }, { sender, fields });

describe('a request accepted', () => {
  test('Accept sends one receipt naming the texts the request left, once they are saved', async () => {
    const { context, page } = await openMain(browser);
    await state(page, () => window.lumrikMain.fakeClient());
    await arrive(page, A, { id: 'r1' });
    await arrive(page, A, { id: 'r2' });
    await state(page, (id) => window.lumrikMain.openChat(id), A);
    await page.click(`#app .req >> text=${text('req.accept')}`);
    await page.waitForFunction(() => window.lumrikMain.sends.length > 0);
    const sent = await state(page, () => window.lumrikMain.sends.map((s) => [s.to, s.payload.t, s.payload.ids]));
    assert.deepEqual(sent, [[A, 'rcpt', ['r1', 'r2']]]);
    await context.close();
  });
});

describe('the name someone gives themselves', () => {
  test('shows apart from the name given here, in the request, the list and the head; it never takes the name\'s place', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(B, { name: 'Mum', msgs: [msgIn('hi')] })] });
    await arrive(page, A, { name: 'Mum' });
    await arrive(page, B, { name: 'Mother' });
    await state(page, (id) => window.lumrikMain.openChat(id), A);
    assert.equal(await page.textContent('#app .req .req-says'), text('their.name', { name: 'Mum' }));
    const list = await page.$$eval('#app .list .row', (els) => els.map((r) => [r.querySelector('.row-name').textContent, r.querySelector('.row-says')?.textContent ?? null]));
    // In whichever order the two arrivals put them.
    assert.deepEqual(list.sort(), [['Mum', '~Mother'], [`${A.slice(0, 6)}\u2026${A.slice(-6)}`, '~Mum']].sort());
    assert.equal(await page.textContent('#app .chat-head .who-name'), `${A.slice(0, 6)}\u2026${A.slice(-6)}`);
    assert.equal(await page.textContent('#app .chat-head .who-says'), text('their.name', { name: 'Mum' }));
    await context.close();
  });
});

describe('read', () => {
  test('a read receipt shows "read" only while this account sends read receipts too; settings turn them on, off by default', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { msgs: [msgOut('one', { id: 'o1', delivered: true })] })], open: A });
    const tick = () => page.getAttribute('#app .bubble.out .tick', 'aria-label');
    await arrive(page, A, { t: 'rcpt', ids: ['o1'], read: true, body: undefined });
    assert.equal(await tick(), text('delivered'));
    await page.click(`#app .side-head [aria-label="${text('settings')}"]`);
    const box = page.locator(`#layer .check:has-text("${text('read.on')}") input`);
    assert.equal(await box.isChecked(), false);
    await box.check();
    await page.keyboard.press('Escape');
    assert.equal(await state(page, () => window.lumrikMain.S.data.readReceipts), true);
    await arrive(page, A, { t: 'rcpt', ids: ['o1'], read: true, body: undefined });
    assert.equal(await tick(), text('read'));
    await context.close();
  });
});

describe('unread', () => {
  test('the window title counts unread texts; opening a chat puts a divider above its first unread text', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { unread: 2, msgs: [msgIn('old'), msgIn('new 1', { read: false }), msgIn('new 2', { read: false })] }), chat(B)],
    });
    assert.equal(await page.title(), '(2) Lumrik');
    await arrive(page, B);
    assert.equal(await page.title(), '(3) Lumrik');
    await page.click('#app .list .row >> nth=1');
    const items = await page.$$eval('#app .thread > *', (els) => els.map((e) => e.querySelector('.text')?.textContent ?? e.textContent));
    assert.deepEqual(items.slice(1), ['old', text('unread.div'), 'new 1', 'new 2']);
    assert.equal(await page.title(), '(1) Lumrik');
    // A text arriving in the open chat, read as it comes, brings no divider of its own.
    await arrive(page, A, { body: 'now' });
    assert.equal(await page.$$eval('#app .thread .divider', (els) => els.length), 1);
    await page.click('#app .list .row >> nth=1');
    assert.equal(await page.title(), 'Lumrik');
    await context.close();
  });
});

describe('small signs', () => {
  test('a chat with a draft says so in the list while another chat is open', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { last: 2, msgs: [msgIn('hi')] }), chat(B, { last: 1 })], open: A });
    await page.fill('#app .composer textarea', 'half a thought');
    await state(page, (id) => window.lumrikMain.openChat(id), B);
    const list = await page.$$eval('#app .list .row', (els) => els.map((r) => [r.querySelector('.row-draft')?.textContent ?? null, r.querySelector('.row-prev').textContent]));
    assert.deepEqual(list, [[text('draft'), 'half a thought'], [null, '']]);
    await context.close();
  });

  test('the count turns to the warning colour in the last 100 characters', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)], open: A });
    const note = () => page.$eval('#app .composer .left', (el) => [el.textContent, el.classList.contains('warn')]);
    for (const [length, left, warn] of [[3850, 150, false], [3899, 101, false], [3900, 100, true], [4000, 0, true]]) {
      await page.fill('#app .composer textarea', 'x'.repeat(length));
      assert.deepEqual(await note(), [text('msg.left', { n: left }), warn], String(length));
    }
    await context.close();
  });

  test('hover hints are the page\'s own: they go with their screen and keep a short word on one line', async () => {
    const { context, page } = await openMain(browser, { lang: 'ko' });
    const gear = `#app .side-head [aria-label="${text('settings', null, 'ko')}"]`;
    assert.equal(await page.getAttribute(gear, 'title'), null, 'no system tooltip to linger');
    await page.hover(gear);
    const hint = await page.$eval(gear, (el) => {
      const s = getComputedStyle(el, '::after');
      return { content: s.content, wrap: s.whiteSpace };
    });
    assert.deepEqual(hint, { content: `"${text('settings', null, 'ko')}"`, wrap: 'nowrap' });
    await context.close();
  });
});
