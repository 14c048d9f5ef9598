// The main screen's behaviour: the chat list and its rows, the status line,
// the lock button, the composer, the thread's scrolling, requests, retries,
// and text that looks like markup.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { checkedId } from '../../app/safety.js';
import { ID, chat, idOf, msgIn, msgOut, openMain, rows, sheetTitle, text, threadItems, timerNote } from './main-kit.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const B = idOf('b');
const C = idOf('c');
const D = idOf('d');
const now = Date.now();

// A message as the network loop hands it over, applied and followed by `changed()`.
const arrive = (page, sender, body, extra = {}) =>
  page.evaluate(
    ({ sender, body, extra }) => {
      const m = window.lumrikMain;
      m.handleIncoming({ sender, payload: { t: 'msg', id: `p${Math.random()}`, ts: Date.now(), body, ttl: 0, ...extra } });
      m.changed();
    },
    { sender, body, extra },
  );

describe('chat list', () => {
  test('newest activity first; equal times keep the order of adding; a new request goes on top with tag and badge', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [
        chat(A, { name: 'Old', last: now - 5000 }),
        chat(B, { name: 'Tie one', last: now - 1000 }),
        chat(C, { name: 'Tie two', last: now - 1000 }),
      ],
    });
    assert.deepEqual((await rows(page)).map((r) => r.name), ['Tie one', 'Tie two', 'Old']);
    await arrive(page, D, 'hello');
    const list = await rows(page);
    assert.deepEqual(list.map((r) => r.name), [D.slice(0, 6) + '\u2026' + D.slice(-6), 'Tie one', 'Tie two', 'Old']);
    assert.equal(list[0].req, text('req.tag'));
    assert.equal(list[0].badge, '1');
    assert.equal(list[1].req, null);
    assert.equal(list[1].badge, null, 'no badge at 0 unread');
    await context.close();
  });

  test('previews and times', async () => {
    const cases = [
      { id: A, msgs: [msgIn('first'), msgOut('mine last')], prev: `${text('you')}: mine last` },
      { id: B, msgs: [msgOut('x'), timerNote(300)], prev: text('sys.timer', { v: '5m' }) },
      { id: C, msgs: [msgIn('line one\nline two')], prev: 'line one line two' },
      { id: D, msgs: [], prev: '', time: '' },
    ];
    const { context, page } = await openMain(browser, {
      contacts: cases.map((c, i) => chat(c.id, { name: `n${i}`, last: now - i * 1000, msgs: c.msgs })),
    });
    const list = await rows(page);
    // The preview is drawn as text on one line: white space collapses.
    const shown = await page.$$eval('#app .row-prev', (els) => els.map((e) => e.innerText));
    cases.forEach((c, i) => {
      assert.equal(shown[i], c.prev, `preview ${i}`);
      if ('time' in c) assert.equal(list[i].time, c.time);
      else assert.notEqual(list[i].time, '');
    });
    await context.close();
  });

  test('a chat the other side deleted on both devices leaves a note in the list until it is dismissed', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { name: 'Mina', msgs: [msgIn('hi')] }), chat(B)], open: A });
    const notes = () => page.$$eval('#app .list .gone', (els) => els.map((e) => ({ text: e.querySelector('.gone-text').textContent, label: e.querySelector('button').getAttribute('aria-label') })));
    for (const sender of [A, B]) {
      await page.evaluate((s) => {
        const m = window.lumrikMain;
        m.handleIncoming({ sender: s, payload: { t: 'wipe', id: `w${s.slice(0, 8)}`, ts: Date.now() } });
        m.changed();
      }, sender);
    }
    const note = (name) => text('gone.note', { name });
    const shortB = B.slice(0, 6) + '\u2026' + B.slice(-6);
    assert.deepEqual((await notes()).map((n) => n.text), [note(shortB), note('Mina')], 'newest first; a chat without a name by its short ID');
    assert.equal((await notes())[1].label, `${text('gone.dismiss')}: ${note('Mina')}`);
    assert.equal(await rows(page).then((r) => r.length), 0);
    assert.equal(await page.locator('#app .composer').count(), 0, 'the open chat closed');
    // The button keeps its word on one line in every language, beside the note.
    for (const lang of ['ko', 'ja', 'zh', 'en']) {
      await page.evaluate((l) => window.lumrikMain.setLang(l), lang);
      const heights = await page.$$eval('#app .list .gone button', (els) => els.map((b) => b.getBoundingClientRect().height));
      assert.ok(heights.length === 2 && heights.every((h) => h < 48), `${lang}: ${heights}`);
    }
    // Dismissing one keeps the other.
    await page.click('#app .list .gone >> nth=1 >> button');
    assert.deepEqual((await notes()).map((n) => n.text), [note(shortB)]);
    await page.click('#app .list .gone button');
    assert.equal(await page.textContent('#app .side .empty'), text('empty.list'));
    // Dismissed for good: the saved state holds no note.
    await page.evaluate(() => window.lumrikMain.saved());
    assert.deepEqual(await page.evaluate(() => window.lumrikMain.S.data.gone), {});
    await context.close();
  });

  test('another device\'s restore: a notice above the own ID, kept until dismissed, in the language in use', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)] });
    const at = Date.now() - 3600000;
    const note = (ts, dev) =>
      page.evaluate(({ ts, dev }) => {
        const m = window.lumrikMain;
        m.takeNote({ t: 'restored', ts, dev });
        m.changed();
      }, { ts, dev });
    await note(at, 'e'.repeat(32));
    const shown = () => page.evaluate(() => document.querySelector('#app .side .restored p')?.textContent ?? null);
    const when = await page.evaluate((ts) => new Intl.DateTimeFormat('en', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(ts), at);
    assert.equal(await shown(), text('restored.note', { when }));
    assert.equal(await page.evaluate(() => document.querySelector('#app .side .restored').nextElementSibling.className), 'idcard');
    await page.evaluate(() => window.lumrikMain.setLang('ko'));
    assert.match(await shown(), /복원했습니다/);
    await page.evaluate(() => window.lumrikMain.setLang('en'));
    // Still up once the app is opened again.
    await page.evaluate(() => window.lumrikMain.saved());
    await page.reload();
    await page.waitForSelector('#app .restored');
    await page.focus('#app .restored button');
    await page.keyboard.press('Enter');
    assert.equal(await shown(), null);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.idcard') !== null), true, 'the keyboard goes on from the own ID');
    await page.evaluate(() => window.lumrikMain.saved());
    await page.reload();
    await page.waitForSelector('#app .main');
    assert.equal(await shown(), null, 'dismissed for good');
    await context.close();
  });

  test('a timer chip shows the chat setting; the own ID card shows the checked ID, shortened', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { timer: 86400 }), chat(B)] });
    const list = await rows(page);
    assert.equal(list[0].chip, '1d');
    assert.equal(list[1].chip, null);
    const checked = await checkedId(ID);
    assert.equal(await page.textContent('#app .idcard .mono'), `${ID.slice(0, 6)}\u2026${checked.slice(-6)}`);
    await context.close();
  });
});

describe('a long chat list', () => {
  // 300 chats, newest first: "chat 0" on top, "chat 299" at the end.
  const MANY = 300;
  const many = (fields = () => ({})) =>
    Array.from({ length: MANY }, (_, i) => chat(i.toString(16).padStart(64, '0'), { name: `chat ${i}`, last: now - 1000 * (i + 1), msgs: [msgIn(`text ${i}`)], ...fields(i) }));
  const idAt = (i) => i.toString(16).padStart(64, '0');
  // The drawn rows: names in order, with each list item's place and the size it tells.
  const drawn = (page) =>
    page.$$eval('#app .list > *', (els) => els.map((el) => [el.querySelector('.row-name').textContent, el.getAttribute('aria-posinset'), el.getAttribute('aria-setsize')]));
  const count = (page) => page.$$eval('#app .list .row', (els) => els.length);

  test('draws the rows in view and more as it is scrolled; places, sizes and the unread count cover every chat', async () => {
    const { context, page } = await openMain(browser, { contacts: many((i) => (i === MANY - 1 ? { unread: 3 } : {})) });
    assert.equal(await page.getAttribute('#app .list', 'role'), 'list');
    const first = await drawn(page);
    assert.ok(first.length > 0 && first.length < MANY, `${first.length} rows drawn at first`);
    assert.deepEqual(first, first.map((_, i) => [`chat ${i}`, String(i + 1), String(MANY)]));
    // The undrawn last chat counts in the window's title.
    assert.match(await page.title(), /^\(3\) /);
    // Scrolled to its end again and again, the list draws the rest, a page at a time.
    for (let n = first.length; n < MANY; ) {
      await page.$eval('#app .list', (el) => el.scrollTo(0, el.scrollHeight));
      await page.waitForFunction((before) => document.querySelectorAll('#app .list .row').length > before, n);
      n = await count(page);
    }
    const all = await drawn(page);
    assert.deepEqual(all.at(-1), [`chat ${MANY - 1}`, String(MANY), String(MANY)]);
    await context.close();
  });

  test('the open chat is drawn wherever it stands; a send moves its row to the top and draws no other row anew', async () => {
    const { context, page } = await openMain(browser, { contacts: many(), open: idAt(200) });
    const on = await page.$$eval('#app .list .row.on .row-name', (els) => els.map((el) => el.textContent));
    assert.deepEqual(on, ['chat 200']);
    const before = await count(page);
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('#app .list .row')) el.dataset.old = '1';
    });
    const box = page.locator('#app .composer textarea');
    await box.fill('hello');
    await box.press('Enter');
    const rowsNow = await page.$$eval('#app .list .row', (els) => els.map((el) => `${el.querySelector('.row-name').textContent}:${el.dataset.old ?? 'new'}`));
    assert.equal(rowsNow[0], 'chat 200:new');
    assert.deepEqual(rowsNow.filter((r) => r.endsWith(':new')), ['chat 200:new']);
    assert.equal(rowsNow.length, before);
    assert.deepEqual((await drawn(page)).slice(0, 3), [['chat 200', '1', '300'], ['chat 0', '2', '300'], ['chat 1', '3', '300']]);
    assert.equal((await rows(page))[0].prev, `${text('you')}: hello`);
    await context.close();
  });

  test('the keyboard reaches the last chat: Tab row by row, and Alt+↓ past the drawn rows', async () => {
    const { context, page } = await openMain(browser, { contacts: many() });
    await page.focus('#app .list .row >> nth=0');
    for (let i = 1; i < MANY; i++) await page.keyboard.press('Tab');
    const focused = () => page.evaluate(() => document.activeElement.querySelector('.row-name')?.textContent ?? null);
    assert.equal(await focused(page), `chat ${MANY - 1}`);
    // The focused row stays drawn while the chats above it change.
    await arrive(page, idAt(5), 'five again');
    assert.equal(await focused(page), `chat ${MANY - 1}`);
    await context.close();

    const second = await openMain(browser, { contacts: many(), open: idAt(MANY - 2) });
    await second.page.keyboard.press('Alt+ArrowDown');
    assert.deepEqual(await second.page.$$eval('#app .list .row.on .row-name', (els) => els.map((el) => el.textContent)), [`chat ${MANY - 1}`]);
    assert.equal(await second.page.textContent('#app .chat-head .who-name'), `chat ${MANY - 1}`);
    await second.context.close();
  });
});

describe('status line', () => {
  const cases = [
    { demo: true, net: { state: 'ok', hops: 3 }, cls: 'demo', key: 'net.demo' },
    { demo: true, net: { state: 'connecting', hops: 0 }, cls: 'wait', key: 'net.connecting' },
    { demo: true, net: { state: 'off', hops: 0 }, cls: 'off', key: 'net.off' },
    // Short of three hops, texts wait until the person agrees to the shorter path.
    { demo: false, net: { state: 'ok', hops: 2 }, cls: 'weak', key: 'net.wait', n: 2 },
    { demo: false, agree: true, net: { state: 'ok', hops: 1 }, cls: 'weak', key: 'net.weak', n: 1 },
    { demo: false, net: { state: 'ok', hops: 3 }, cls: 'ok', key: 'net.ok', n: 3 },
    // Nodes refuse this computer's clock, by an amount known or not.
    { demo: false, net: { state: 'clock', hops: 0, minutes: 10 }, cls: 'off', key: 'net.clock', n: 10 },
    { demo: false, net: { state: 'clock', hops: 0, minutes: 1 }, cls: 'off', key: 'net.clock', n: 1 },
    { demo: false, net: { state: 'clock', hops: 0, minutes: null }, cls: 'off', key: 'net.clock.any' },
    { demo: false, net: { state: 'off', hops: 0 }, cls: 'off', key: 'net.off' },
  ];
  test('one class and text per row of the table, redrawn when the status changes', async () => {
    const { context, page } = await openMain(browser, { net: { state: 'connecting', hops: 0 } });
    for (const c of cases) {
      await page.evaluate(({ demo, net, agree }) => {
        const m = window.lumrikMain;
        m.S.data.demo = demo;
        if (agree) m.agreeShortPath();
        m.setNet(net.state, net.hops, net.minutes);
      }, c);
      const got = await page.$eval('#app .status', (el) => ({ cls: el.className, text: el.textContent, dot: Boolean(el.querySelector('.dot')) }));
      assert.deepEqual(got, { cls: `status ${c.cls}`, text: text(c.key, { n: c.n }), dot: true }, JSON.stringify(c));
    }
    await context.close();
  });
});

describe('lock button', () => {
  test('without an app lock it opens the password sheet', async () => {
    const { context, page } = await openMain(browser);
    await page.click(`#app .side-head [aria-label="${text('lock')}"]`);
    assert.equal(await sheetTitle(page), text('pass.title'));
    assert.ok(await page.$('#app .main'), 'still in the account');
    await context.close();
  });

  test('with an app lock it locks at once', async () => {
    const { context, page } = await openMain(browser);
    // Only whether the record is sealed matters to the button.
    await page.evaluate(() => localStorage.setItem('lumrik.vault', JSON.stringify({ v: 1, salt: 'AAAA', iter: 600000, seed: 'AAAA' })));
    await page.click(`#app .side-head [aria-label="${text('lock')}"]`);
    await page.waitForFunction((h) => document.querySelector('#app h1')?.textContent === h, text('unlock.title'));
    assert.equal(await page.evaluate(() => window.lumrikMain.S.data), null);
    await context.close();
  });
});

describe('composer', () => {
  const open = (extra = {}) => openMain(browser, { contacts: [chat(A, { name: 'Ann' })], open: A, ...extra });
  const outBodies = (page) => page.$$eval('#app .thread .bubble.out .text', (els) => els.map((e) => e.textContent));
  const key = (page, init, keyCode) =>
    page.$eval(
      '#app .composer textarea',
      (el, { init, keyCode }) => {
        const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
        if (keyCode) Object.defineProperty(e, 'keyCode', { value: keyCode });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      },
      { init, keyCode },
    );

  test('Enter sends, Shift+Enter adds a line, an input-method Enter and an empty composer send nothing', async () => {
    const { context, page } = await open();
    const box = page.locator('#app .composer textarea');
    await box.fill('   ');
    await box.press('Enter');
    assert.deepEqual(await outBodies(page), [], 'white space alone is not sent');
    await box.fill('one');
    await box.press('Shift+Enter');
    await box.type('two');
    assert.equal(await box.inputValue(), 'one\ntwo');
    for (const [init, code] of [[{ isComposing: true }, 0], [{}, 229]]) {
      assert.equal(await key(page, init, code), false, 'the composition keeps its Enter');
    }
    assert.deepEqual(await outBodies(page), []);
    await box.press('Enter');
    assert.deepEqual(await outBodies(page), ['one\ntwo']);
    assert.equal(await box.inputValue(), '');
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA');
    // The row moves up and previews the own text.
    assert.equal((await rows(page))[0].prev, `${text('you')}: one\ntwo`);
    await context.close();
  });

  test('grows a line at a time to 132 pixels, then scrolls; shrinks back after sending', async () => {
    const { context, page } = await open();
    const box = page.locator('#app .composer textarea');
    const size = () => box.evaluate((el) => ({ h: el.getBoundingClientRect().height, scrolls: el.scrollHeight > el.clientHeight }));
    const heights = [(await size()).h];
    await box.focus();
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.type(`line ${i}`);
      await page.keyboard.press('Shift+Enter');
      heights.push((await size()).h);
    }
    assert.equal(heights[0], 48);
    assert.deepEqual(heights.slice(0, 5), [48, 72, 96, 120, 132]);
    assert.equal(Math.max(...heights), 132);
    assert.equal((await size()).scrolls, true);
    await page.keyboard.press('Enter');
    assert.deepEqual(await size(), { h: 48, scrolls: false });
    await context.close();
  });

  test('a draft stays with its chat when another opens, goes when sent, and is back after the app is opened again', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A), chat(B)], open: A });
    const field = '#app .composer textarea';
    const open = (id) => page.evaluate((id) => window.lumrikMain.openChat(id), id);
    await page.fill(field, 'half a thought');
    await open(B);
    assert.equal(await page.inputValue(field), '');
    await page.fill(field, 'for B');
    await open(A);
    assert.equal(await page.inputValue(field), 'half a thought');
    await page.press(field, 'Enter');
    await open(B);
    await page.evaluate(() => window.lumrikMain.saved());
    await page.reload();
    await page.waitForSelector('#app .main');
    await open(A);
    assert.equal(await page.inputValue(field), '', 'sent, so no draft');
    await open(B);
    assert.equal(await page.inputValue(field), 'for B');
    await context.close();
  });

  test('a reply being written when the other side deletes the chat stays with the note: copied, or taken into a new chat', async () => {
    const fakeClipboard = () => {
      window.clip = [];
      const board = { writeText: async (t) => void window.clip.push(t) };
      Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => board });
    };
    const { context, page } = await openMain(browser, { contacts: [chat(A, { name: 'Mina', msgs: [msgIn('old text')] }), chat(B, { draft: 'never mind' })], open: A, init: fakeClipboard });
    const field = '#app .composer textarea';
    const reply = 'half a reply\nand a second line';
    await page.focus(field);
    await page.keyboard.type('half a reply');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('and a second line');
    const wipe = (s) =>
      page.evaluate((s) => {
        const m = window.lumrikMain;
        m.handleIncoming({ sender: s, payload: { t: 'wipe', id: `w${s.slice(0, 8)}`, ts: Date.now() } });
        m.changed();
      }, s);
    await wipe(A);
    assert.equal(await page.locator(field).count(), 0, 'the composer closed with the chat');
    const note = page.locator('#app .list .gone.with-draft');
    assert.equal(await note.locator('.gone-text').textContent(), text('gone.note', { name: 'Mina' }));
    assert.equal(await note.locator('.gone-draft').innerText(), `${text('draft')} ${reply}`);
    // The note holds the focus the composer had: typing on presses nothing.
    assert.equal(await page.evaluate(() => document.activeElement.className), 'gone with-draft');
    await page.keyboard.type(' x');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => window.clip), []);
    assert.equal(await page.locator('#app .list .gone').count(), 1);
    // A chat deleted with its draft: its own draft was not being written, yet it is kept just the same.
    await wipe(B);
    assert.equal(await page.locator('#app .list .gone.with-draft').count(), 2);
    // Each button says what it does to which note, and fits the side panel in every language.
    for (const lang of ['ko', 'ja', 'zh', 'en']) {
      await page.evaluate((l) => window.lumrikMain.setLang(l), lang);
      const out = await page.$$eval('#app .list .gone button', (els) => els.filter((b) => b.getBoundingClientRect().right > b.closest('.gone').getBoundingClientRect().right).length);
      assert.equal(out, 0, lang);
    }
    const mina = page.locator('#app .list .gone', { hasText: 'Mina' });
    assert.equal(await mina.locator('button').nth(1).getAttribute('aria-label'), `${text('gone.restart')}: ${text('gone.note', { name: 'Mina' })}`);
    await mina.getByRole('button', { name: text('gone.copy'), exact: false }).click();
    assert.deepEqual(await page.evaluate(() => window.clip), [reply]);
    // Still there after the app is opened again.
    await page.evaluate(() => window.lumrikMain.saved());
    await page.reload();
    await page.waitForSelector('#app .main');
    await page.locator('#app .list .gone', { hasText: 'Mina' }).getByRole('button', { name: text('gone.restart'), exact: false }).click();
    await page.waitForSelector(field);
    assert.equal(await page.inputValue(field), reply);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA');
    const texts = async () => (await threadItems(page)).filter((i) => i.meta !== null).map((i) => i.text);
    assert.deepEqual(await texts(), [], 'a new chat: nothing of the deleted one');
    assert.match(await page.textContent('#app .chat-head .who'), /^Mina/);
    assert.deepEqual((await rows(page)).map((r) => r.name), ['Mina']);
    assert.equal(await page.locator('#app .list .gone').count(), 1, 'the other note stays');
    // A text of the deleted chat, replayed, stays out of the new one.
    await page.evaluate((s) => {
      const m = window.lumrikMain;
      m.handleIncoming({ sender: s, payload: { t: 'msg', id: 'old', ts: Date.now() - 3600000, body: 'replayed' } });
      m.changed();
    }, A);
    assert.deepEqual(await texts(), []);
    await page.evaluate(() => window.lumrikMain.saved());
    assert.equal(await page.evaluate((a) => window.lumrikMain.S.data.gone[a], A), undefined);
    await context.close();
  });

  test('near the limit it says how many characters are left; a paste the limit cuts says so until sent', async () => {
    const { context, page } = await open();
    const field = '#app .composer textarea';
    const note = () => page.textContent('#app .composer .left');
    await page.fill(field, 'a'.repeat(3799));
    assert.equal(await note(), '');
    await page.fill(field, 'a'.repeat(3800));
    assert.equal(await note(), text('msg.left', { n: 200 }));
    await page.fill(field, 'a'.repeat(3999));
    assert.equal(await note(), '1 character left');
    await page.fill(field, 'a'.repeat(3800));
    // The field cuts what it takes in; the paste itself is what tells.
    await page.evaluate((f) => {
      const data = new DataTransfer();
      data.setData('text/plain', 'b'.repeat(300));
      document.querySelector(f).dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
    }, field);
    await page.focus(field);
    await page.keyboard.insertText('b'.repeat(300));
    assert.equal((await page.inputValue(field)).length, 4000);
    assert.equal(await note(), text('msg.cut', { n: 4000 }));
    await page.keyboard.press('Enter');
    assert.equal(await note(), '');
    await context.close();
  });

  test('a paste longer than 4000 characters is cut there, and sent as cut', async () => {
    const { context, page } = await open();
    await page.focus('#app .composer textarea');
    await page.keyboard.insertText('\u{1F600}'.repeat(2001) + 'tail');
    assert.equal((await page.inputValue('#app .composer textarea')).length, 4000);
    await page.keyboard.press('Enter');
    assert.deepEqual((await outBodies(page)).map((b) => b.length), [4000]);
    await context.close();
  });
});

describe('thread', () => {
  const many = Array.from({ length: 60 }, (_, i) => msgIn(`message ${i}`));

  test('a reader 200 pixels up stays put; one 50 pixels up follows new messages', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { msgs: many })], open: A });
    const th = '#app .thread';
    const atEnd = await page.$eval(th, (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    assert.ok(atEnd < 1, 'opened at its end');
    for (const [up, follows] of [[200, false], [50, true]]) {
      const before = await page.$eval(th, (el, up) => {
        el.scrollTop = el.scrollHeight - el.clientHeight - up;
        return el.scrollTop;
      }, up);
      await arrive(page, A, `new after ${up}`);
      const after = await page.$eval(th, (el) => ({ top: el.scrollTop, gap: el.scrollHeight - el.scrollTop - el.clientHeight }));
      if (follows) assert.ok(after.gap < 1, `followed from ${up} up`);
      else assert.equal(after.top, before, `stayed at ${up} up`);
    }
    await context.close();
  });

  test('a long chat draws its newest hundred; scrolling up draws older ones a hundred at a time, and what was in view stays put', async () => {
    const long = Array.from({ length: 250 }, (_, i) => msgIn(`long ${i}`));
    const { context, page } = await openMain(browser, { contacts: [chat(A, { msgs: long })], open: A });
    const th = '#app .thread';
    const bubbles = () => page.$$eval(`${th} .bubble .text`, (els) => els.map((e) => e.textContent));
    let shown = await bubbles();
    assert.deepEqual([shown.length, shown[0], shown.at(-1)], [100, 'long 150', 'long 249']);
    // Each scroll to the top brings in the next hundred older messages, the
    // oldest drawn one staying where it was on screen; the first reach the encryption note.
    for (const [count, oldest, kept] of [[200, 'long 50', 'long 150'], [250, 'long 0', 'long 50']]) {
      const before = await page.$eval(th, (el, kept) => {
        const b = [...el.querySelectorAll('.bubble .text')].find((e) => e.textContent === kept);
        el.scrollTop = 0;
        return b.getBoundingClientRect().top;
      }, kept);
      await page.waitForFunction(([sel, n]) => document.querySelectorAll(`${sel} .bubble`).length === n, [th, count]);
      shown = await bubbles();
      assert.deepEqual([shown.length, shown[0], shown.at(-1)], [count, oldest, 'long 249']);
      const after = await page.$eval(th, (el, kept) => [...el.querySelectorAll('.bubble .text')].find((e) => e.textContent === kept).getBoundingClientRect().top, kept);
      assert.ok(Math.abs(after - before) < 2, `${kept} stayed in view: ${before} → ${after}`);
    }
    assert.equal(await page.$eval(`${th} > :first-child`, (el) => el.className), 'pill');
    // Older messages drawn stay drawn when a new one comes, which goes at the end.
    await arrive(page, A, 'newest');
    shown = await bubbles();
    assert.deepEqual([shown.length, shown[0], shown.at(-1)], [251, 'long 0', 'newest']);
    await context.close();
  });

  test('a change redraws only what it touched: other bubbles and rows stay the same elements', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { last: now - 1000, msgs: [msgIn('one'), msgOut('two', { status: 'failed' })] }), chat(B, { last: now - 2000, msgs: [msgIn('b')] }), chat(C, { last: now - 3000, msgs: [msgIn('c')] })],
      open: A,
      // Offline, so that the failed text waits for the tap instead of being resent by itself.
      net: { state: 'off', hops: 0 },
    });
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('#app .bubble, #app .row, #app .chat-head')) el.dataset.old = '1';
    });
    const marks = () => page.evaluate(() => ({
      bubbles: [...document.querySelectorAll('#app .bubble')].map((el) => `${el.querySelector('.text').textContent}:${el.dataset.old ?? 'new'}`),
      rows: [...document.querySelectorAll('#app .row')].map((el) => `${el.querySelector('.row-prev').textContent}:${el.dataset.old ?? 'new'}`),
      head: document.querySelector('#app .chat-head').dataset.old ?? 'new',
    }));
    // C gets a text: its row alone is drawn anew, and moves to the top.
    await arrive(page, C, 'c2');
    assert.deepEqual(await marks(), { bubbles: ['one:1', 'two:1'], rows: ['c2:new', `${text('you')}: two:1`, 'b:1'], head: '1' });
    // A's failed text is tried again: that bubble alone changes.
    await page.evaluate(() => window.lumrikMain.fakeClient());
    await page.click('#app .bubble .retry');
    assert.deepEqual((await marks()).bubbles, ['one:1', 'two:new']);
    // Renaming changes the head and the row, not the bubbles.
    await page.evaluate(() => {
      const m = window.lumrikMain;
      for (const el of document.querySelectorAll('#app .bubble, #app .row')) el.dataset.old = '1';
      m.S.data.contacts['a'.repeat(64)].name = 'Ann';
      m.changed();
    });
    const after = await marks();
    assert.deepEqual([after.bubbles, after.head], [['one:1', 'two:1'], 'new']);
    assert.equal(await page.textContent('#app .chat-head .who-name'), 'Ann');
    await context.close();
  });

  test('accepting a request removes the box and the over note together; deleting needs no question', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { request: true, over: true, msgs: [msgIn('hi')] }), chat(B, { request: true, msgs: [msgIn('spam')] })],
      open: A,
    });
    assert.ok(await page.$('#app .thread .req'));
    assert.match(await page.textContent('#app .thread .req'), new RegExp(text('req.over').slice(0, 20)));
    await page.click(`#app .req-act >> text=${text('req.accept')}`);
    assert.equal(await page.$('#app .thread .req'), null);
    assert.equal(await page.evaluate(() => 'over' in window.lumrikMain.S.data.contacts['a'.repeat(64)]), false);
    assert.deepEqual((await rows(page)).map((r) => r.req), [null, text('req.tag')]);
    await page.evaluate((b) => window.lumrikMain.openChat(b), B);
    await page.click(`#app .req-act >> text=${text('req.delete')}`);
    assert.equal(await page.$('#layer .sheet'), null);
    assert.equal(await page.evaluate((b) => b in window.lumrikMain.S.data.contacts, B), false);
    assert.equal((await rows(page)).length, 1);
    await context.close();
  });

  test('a failed message offers a retry that shows sending until the send ends', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { msgs: [msgOut('lost', { status: 'failed' })] })],
      open: A,
      net: { state: 'off', hops: 0 },
    });
    await page.evaluate(() => window.lumrikMain.fakeClient());
    assert.equal(await page.$eval('#app .bubble.out', (el) => el.classList.contains('failed')), true);
    await page.click('#app .bubble .retry');
    assert.equal(await page.textContent('#app .bubble .meta'), text('sending'));
    assert.equal(await page.$('#app .bubble .retry'), null);
    await page.evaluate(() => window.lumrikMain.sends[0].resolve({}));
    await page.waitForFunction(() => !document.querySelector('#app .bubble').classList.contains('failed') && !document.querySelector('#app .bubble .meta').textContent.includes('…'));
    assert.notEqual(await page.textContent('#app .bubble .meta'), text('sending'));
    await context.close();
  });

  test('sent and delivered marks beside the time, in words for assistive technology; a receipt adds the second', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { msgs: [msgIn('hi'), msgOut('first', { id: 'o-1' }), msgOut('second', { delivered: true })] })],
      open: A,
    });
    const marks = () =>
      page.$$eval('#app .bubble', (els) =>
        els.map((el) => {
          const tick = el.querySelector('.meta .tick');
          return tick && [tick.getAttribute('role'), tick.getAttribute('aria-label'), tick.querySelectorAll('.ic').length];
        }),
      );
    assert.deepEqual(await marks(), [null, ['img', text('sent'), 1], ['img', text('delivered'), 2]]);
    await page.evaluate((sender) => {
      const m = window.lumrikMain;
      const kind = m.handleIncoming({ sender, payload: { t: 'rcpt', id: 'r-1', ts: Date.now(), ids: ['o-1'] } });
      m.changed();
      window.kind = kind;
    }, A);
    assert.deepEqual(await marks(), [null, ['img', text('delivered'), 2], ['img', text('delivered'), 2]]);
    assert.equal(await page.evaluate(() => window.kind), undefined, 'no alert');
    assert.deepEqual((await rows(page)).map((r) => [r.prev, r.badge]), [[`${text('you')}: second`, null]], 'not shown as a text, nothing unread');
    await context.close();
  });

  test('countdowns: an own message counts down from writing, an unread incoming one shows its full time', async () => {
    // Rounded up to whole minutes: reads 30m for the first minute.
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { msgs: [msgOut('mine', { ttl: 3600, exp: Date.now() + 1800 * 1000 }), msgIn('theirs', { ttl: 300, read: false })] })],
      open: A,
    });
    const chips = await page.$$eval('#app .bubble .chip-timer', (els) => els.map((e) => ({ text: e.textContent, exp: Boolean(e.querySelector('[data-exp]')) })));
    assert.deepEqual(chips, [{ text: '30m', exp: true }, { text: '5m', exp: false }]);
    await context.close();
  });
});

describe('text is inserted as text', () => {
  const evil = '<img src=x onerror="window.hit=1"><b>{name}</b> ${x} {{v}}';
  test('names, bodies and the delete sheet show markup literally', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { name: evil, msgs: [msgIn(evil), msgOut(evil)] })],
      open: A,
    });
    assert.equal((await rows(page))[0].name, evil);
    assert.equal(await page.textContent('#app .who-name'), evil);
    const items = await threadItems(page);
    assert.deepEqual(items.filter((i) => i.cls.startsWith('bubble')).map((i) => i.text), [evil, evil]);
    await page.click(`#app .chat-head [aria-label="${text('del.open')}"]`);
    assert.equal(await page.textContent('#layer .sheet .sub'), text('del.body', { name: evil }));
    assert.equal(await page.$$eval('img, b', (els) => els.length), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await context.close();
  });
});
