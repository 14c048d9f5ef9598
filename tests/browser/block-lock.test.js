// Blocking an account from its chat, its request and settings, and the app
// lock that fits people: locking by itself after a chosen idle time, and the
// pause after a wrong password wherever one is typed in the open account.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, recordCount, storeOf } from './harness.js';
import { chat, idOf, msgIn, msgOut, openMain, openSettings, phraseToggle, putVault, rows, sealedVault, sheetCount, sheetTitle, text, threadItems } from './main-kit.js';
import { shortId } from '../../ui/format.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const B = idOf('b');
const PASS = 'Right-pass-42';
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent);
const incoming = (page, sender, body) =>
  page.evaluate(([sender, body]) => {
    const m = window.lumrikMain;
    const kind = m.handleIncoming({ sender, payload: { t: 'msg', id: `p-${body}`, ts: Date.now(), body, ttl: 0 } });
    m.changed();
    return kind ?? 'none';
  }, [sender, body]);
const blockedOf = (page) => page.evaluate(() => window.lumrikMain.S.data.blocked ?? null);
const chatArea = (page) =>
  page.evaluate(() => ({
    composer: Boolean(document.querySelector('#app .composer')),
    bar: document.querySelector('#app .blocked-bar p')?.textContent ?? null,
    blockBtn: Boolean(document.querySelector('#app .chat-head [aria-label="' + window.blockLabel + '"]')),
  }));

describe('blocking', () => {
  test('from the chat head: asked first, then the history stays read-only, the list says so, and nothing from them lands', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { name: 'Mina', msgs: [msgIn('hello'), msgOut('stuck', { status: 'failed' })] })],
      open: A,
    });
    await page.evaluate((l) => (window.blockLabel = l), text('block'));
    await page.click(`#app .chat-head [aria-label="${text('block')}"]`);
    assert.equal(await sheetTitle(page), text('block.title'));
    assert.equal(await page.textContent('#layer .sheet .sub'), text('block.body', { name: 'Mina' }));
    assert.equal(await focused(page), text('cancel'), 'the button that changes nothing has the focus');
    await page.keyboard.press('Enter');
    assert.equal(await blockedOf(page), null, 'Enter right away cancels');
    await page.click(`#app .chat-head [aria-label="${text('block')}"]`);
    await page.click('#layer .sheet .btn.danger');
    assert.equal(await sheetCount(page), 0);
    assert.deepEqual(Object.keys(await blockedOf(page)), [A]);
    assert.deepEqual(await chatArea(page), { composer: false, bar: text('blocked.body'), blockBtn: false });
    assert.notEqual(await focused(page), text('unblock'), 'an Enter meant for the composer must not unblock');
    // The history stays; a text that did not go out cannot be tapped to send.
    const items = await threadItems(page);
    assert.deepEqual(items.slice(1).map((i) => i.text), ['hello', 'stuck']);
    assert.equal(await page.$('#app .thread .retry'), null);
    assert.ok(items[2].meta.endsWith(text('unsent')));
    assert.equal(await page.textContent('#app .list .row .tag-blocked'), text('blocked.tag'));
    // What they send now is dropped: no bubble, no badge, no alert kind.
    assert.equal(await incoming(page, A, 'let me in'), 'none');
    assert.equal((await threadItems(page)).length, 3);
    assert.equal((await rows(page))[0].badge, null);
    // Unblocked from the bar: the composer is back, and their next text lands.
    await page.click('#app .blocked-bar .btn');
    assert.deepEqual(await chatArea(page), { composer: true, bar: null, blockBtn: true });
    assert.equal(await page.$('#app .list .row .tag-blocked'), null);
    assert.ok(await page.$('#app .thread .retry'));
    await incoming(page, A, 'back again');
    assert.deepEqual((await threadItems(page)).slice(1).map((i) => i.text), ['hello', 'stuck', 'back again']);
    await context.close();
  });

  test('in one pane the head has no room for it: the contact sheet behind the name blocks and unblocks', async () => {
    const { context, page } = await openMain(browser, { viewport: { width: 420, height: 760 }, contacts: [chat(A, { name: 'Mina', msgs: [msgIn('hello')] })], open: A });
    const headBlock = page.locator(`#app .chat-head [aria-label="${text('block')}"]`);
    assert.equal(await headBlock.isVisible(), false);
    const who = await page.$eval('#app .who', (el) => el.getBoundingClientRect().width);
    assert.ok(who >= 80, `the name keeps ${who} px`);
    await page.click('#app .who');
    assert.equal(await sheetTitle(page), text('rename'));
    await page.click('#layer .sheet .block-act');
    assert.equal(await sheetTitle(page), text('block.title'));
    await page.click('#layer .sheet .btn.danger');
    assert.ok(await page.$('#app .blocked-bar'));
    await page.click('#app .who');
    assert.equal(await page.textContent('#layer .sheet .block-act'), text('unblock'));
    await page.click('#layer .sheet .block-act');
    assert.equal(await sheetCount(page), 0);
    assert.deepEqual(await blockedOf(page), {});
    assert.ok(await page.$('#app .composer'));
    await context.close();
  });

  test('a request blocked from its box goes with its texts and never comes back; settings unblock it', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { name: 'Mina' }), chat(B, { request: true, unread: 1, msgs: [msgIn('buy now')] })],
      open: B,
    });
    await page.click(`#app .req .btn.danger`);
    assert.equal(await sheetTitle(page), text('block.title'));
    assert.equal(await page.textContent('#layer .sheet .sub'), text('block.req'));
    await page.click('#layer .sheet .btn.danger');
    assert.deepEqual((await rows(page)).map((r) => r.name), ['Mina']);
    assert.ok(await page.$('#app .empty-chat'), 'the chat area goes back to its placeholder');
    for (const body of ['buy now!', 'last chance']) assert.equal(await incoming(page, B, body), 'none');
    assert.deepEqual((await rows(page)).map((r) => r.name), ['Mina']);
    // Settings list it by its short ID, and give the way back.
    await openSettings(page);
    const list = page.locator('#layer .blocked-list');
    assert.equal(await list.locator('.set-row span').first().textContent(), shortId(B));
    await list.locator('button').click();
    assert.equal(await list.textContent(), text('block.none'));
    assert.deepEqual(await blockedOf(page), {});
    await page.keyboard.press('Escape');
    assert.equal(await incoming(page, B, 'hello again'), 'new');
    assert.equal((await rows(page))[0].req, text('req.tag'));
    await context.close();
  });

  test('a new chat with a blocked ID opens it blocked: the block holds until it is lifted', async () => {
    const { context, page } = await openMain(browser);
    await page.evaluate((b) => {
      window.lumrikMain.S.data.blocked = { [b]: Date.now() };
    }, B);
    await page.click('#app .btn.new');
    await page.fill('#layer .sheet textarea', B);
    await page.click('#layer .sheet .stack .btn.primary');
    await page.waitForSelector('#app .blocked-bar');
    assert.equal(await page.$('#app .composer'), null);
    assert.equal(await page.textContent('#app .list .row .tag-blocked'), text('blocked.tag'));
    await context.close();
  });

  test('settings list blocked contacts by name, the latest first, and an unblock there reaches the open chat', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { name: 'Mina' }), chat(B, { name: 'Jun' })],
      open: A,
    });
    await page.evaluate(([a, b]) => {
      const m = window.lumrikMain;
      m.S.data.blocked = { [a]: Date.now() - 5000, [b]: Date.now() };
      m.openChat(a);
    }, [A, B]);
    assert.equal(await page.$('#app .composer'), null);
    await openSettings(page);
    const names = await page.$$eval('#layer .blocked-list .set-row', (els) => els.map((e) => [e.querySelector('span').textContent, e.querySelector('button').getAttribute('aria-label')]));
    assert.deepEqual(names, [['Jun', `${text('unblock')}: Jun`], ['Mina', `${text('unblock')}: Mina`]]);
    await page.click(`#layer [aria-label="${text('unblock')}: Mina"]`);
    assert.equal(await focused(page), `${text('unblock')}: Jun`, 'the focus stays in the list');
    await page.keyboard.press('Escape');
    assert.ok(await page.$('#app .composer'), 'the open chat can be written to again');
    await context.close();
  });
});

describe('the app lock', () => {
  const idle = (page) => page.locator(`#layer select[aria-label="${text('lock.idle')}"]`);
  // The page's clock, moved on by `ms` from now; the sweep then runs once.
  const later = (page, ms) =>
    page.evaluate((ms) => {
      const m = window.lumrikMain;
      window.offset = (window.offset || 0) + ms;
      const off = window.offset;
      m.env.now = () => Date.now() + off;
      m.sweep();
      return m.S.screen;
    }, ms);

  test('idle locking: off at first, needs a lock to work, and locks only after the chosen time without use', async () => {
    const { context, page } = await openMain(browser);
    await openSettings(page);
    assert.equal(await idle(page).inputValue(), '0');
    assert.deepEqual(await idle(page).locator('option').allTextContents(), [text('timer.off'), '1m', '5m', '15m', '1h']);
    assert.equal(await page.locator('#layer .sub', { hasText: text('lock.idle.need') }).count(), 1);
    await idle(page).selectOption('60');
    assert.equal(await page.evaluate(() => window.lumrikMain.S.data.autoLock), 60);
    await page.keyboard.press('Escape');
    // Without a password there is nothing to unlock with: it stays open.
    assert.equal(await later(page, 120000), 'main');
    await putVault(page, await sealedVault(PASS));
    await page.mouse.move(10, 10);
    await page.keyboard.press('Shift');
    // A key press a moment ago started the time again.
    assert.equal(await later(page, 0), 'main');
    await page.keyboard.press('Shift');
    assert.equal(await later(page, 59000), 'main');
    assert.equal(await later(page, 2000), 'unlock');
    assert.equal(await page.evaluate(() => window.lumrikMain.S.data), null);
    await context.close();
  });

  test('with a lock set, settings do not show the note, and the choice is saved with the account', async () => {
    const { context, page } = await openMain(browser);
    await putVault(page, await sealedVault(PASS));
    await openSettings(page);
    assert.equal(await page.locator('#layer .sub', { hasText: text('lock.idle.need') }).count(), 0);
    await idle(page).selectOption('900');
    await page.evaluate(() => window.lumrikMain.saved());
    assert.equal(await page.evaluate(() => window.lumrikMain.S.data.autoLock), 900);
    assert.ok((await recordCount(page)) > 0);
    await context.close();
  });

  test('a wrong password in the show-phrase field counts down the pause; a try made meanwhile waits and keeps its text', async () => {
    const { context, page } = await openMain(browser);
    await putVault(page, await sealedVault(PASS));
    await openSettings(page);
    await phraseToggle(page).click();
    const go = page.locator('#layer .phrase-box button');
    await page.fill('#layer .phrase-box input', 'wrong');
    await go.click();
    await page.waitForFunction(() => document.querySelector('#layer .phrase-box .err')?.textContent);
    assert.equal(await page.textContent('#layer .phrase-box .wait'), text('unlock.wait', { n: 1 }));
    await page.fill('#layer .phrase-box input', PASS);
    await go.click();
    assert.equal(await page.inputValue('#layer .phrase-box input'), PASS, 'what was typed stays while the try waits');
    await page.waitForSelector('#layer .phrase-box .words');
    assert.equal((await storeOf(page))['lumrik.fails'], undefined);
    await context.close();
  });
});

describe('what a lock leaves in memory', () => {
  test('nothing of the open chat: its texts, its draft and the contact\'s name are gone from the heap', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)], open: A });
    // Made in the page from parts, so that only the account's own copies
    // carry them whole, never the source of a test script.
    const [name, body, draft] = ['Mina', 'Text', 'Draft'].map((w) => `${w}${'Q7x'}`);
    await page.evaluate(([id, parts]) => {
      const m = window.lumrikMain;
      const c = m.S.data.contacts[id];
      c.name = [parts[0], 'Q7x'].join('');
      c.msgs.push({ id: 'i-heap', dir: 'in', body: [parts[1], 'Q7x'].join(''), ts: Date.now(), ttl: 0, read: true, exp: 0 });
      m.changed();
    }, [A, ['Mina', 'Text']]);
    await page.click('#app .composer textarea');
    await page.keyboard.type(draft);
    const cdp = await context.newCDPSession(page);
    const heapHas = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      let snapshot = '';
      const take = (e) => (snapshot += e.chunk);
      cdp.on('HeapProfiler.addHeapSnapshotChunk', take);
      await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
      cdp.off('HeapProfiler.addHeapSnapshotChunk', take);
      return [name, body, draft].filter((s) => snapshot.includes(`"${s}"`));
    };
    assert.deepEqual(await heapHas(), [name, body, draft], 'the control: all three are found while the chat is open');
    await page.evaluate(() => window.lumrikMain.lock());
    await page.waitForFunction(() => document.querySelector('[data-screen]')?.dataset.screen === 'unlock');
    assert.deepEqual(await heapHas(), []);
    await context.close();
  });
});
