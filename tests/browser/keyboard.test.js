// The keyboard as a person at a desk uses it: a choice in a sheet sends the
// keys back to the composer, every lock starts on the password field with the
// way to erase the device away from where the composer stood, Enter submits
// the fields of every sheet, and the main screen's shortcuts take no key a
// field needs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { chat, idOf, msgIn, openMain, putVault, sealedVault, sheetCount, sheetTitle, text } from './main-kit.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const B = idOf('b');
const C = idOf('c');
const PASS = 'Right-pass-42';

const state = (page, fn, arg) => page.evaluate(fn, arg);
const inComposer = (page) => page.evaluate(() => document.activeElement.matches('#app .composer textarea'));
const focusedLabel = (page) => page.evaluate(() => document.activeElement.getAttribute('aria-label') || document.activeElement.textContent.trim());
const composerText = (page) => page.inputValue('#app .composer textarea');

describe('a choice made in a sheet', () => {
  test('the timer sheet opens on the current setting; after a choice, typed spaces go into the composer and change no setting', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { timer: 300 })], open: A });
    await page.click('#app .timer-btn');
    assert.equal(await focusedLabel(page), '5m', 'the sheet opens on the choice in force');
    await page.keyboard.press('ArrowDown');
    await page.click('#layer .opt >> text=1h');
    assert.equal(await sheetCount(page), 0);
    assert.equal(await inComposer(page), true);
    // What would have reopened the sheet and picked "Off" now writes.
    await page.keyboard.type('  ok ');
    assert.equal(await composerText(page), '  ok ');
    assert.equal(await sheetCount(page), 0);
    const c = await state(page, (id) => window.lumrikMain.S.data.contacts[id], A);
    assert.equal(c.timer, 3600);
    assert.deepEqual(c.msgs.map((m) => m.v), [3600], 'one change, the one chosen');
    await context.close();
  });

  test('cancelling the timer sheet, by its button or Escape, changes nothing and returns to the timer button', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)], open: A });
    for (const close of [() => page.click(`#layer .sheet >> text=${text('cancel')}`), () => page.keyboard.press('Escape')]) {
      await page.click('#app .timer-btn');
      assert.equal(await sheetTitle(page), text('timer.title'));
      await close();
      assert.equal(await sheetCount(page), 0);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('timer-btn')), true);
    }
    assert.deepEqual(await state(page, (id) => window.lumrikMain.S.data.contacts[id].msgs, A), []);
    await context.close();
  });

  test('renaming and the shorter-path choice also hand the keyboard to the composer', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)], open: A, net: { state: 'ok', hops: 2 } });
    await page.click('#app .who');
    await page.fill('#layer input[type=text]', 'Mina');
    await page.keyboard.press('Enter');
    assert.equal(await sheetCount(page), 0);
    assert.equal(await inComposer(page), true);
    await page.fill('#app .composer textarea', 'hi');
    await page.keyboard.press('Enter');
    assert.equal(await sheetTitle(page), text('short.title'));
    await page.keyboard.press('Enter');
    assert.equal(await sheetCount(page), 0);
    assert.equal(await inComposer(page), true);
    await context.close();
  });
});

describe('every lock', () => {
  // The page's clock moved on, then one sweep: what an idle lock looks like.
  const idle = (page) =>
    state(page, () => {
      const m = window.lumrikMain;
      m.S.data.autoLock = 60;
      m.env.now = () => Date.now() + 3600000;
      m.sweep();
    });
  const ways = [
    ['the lock button', (page) => page.click(`#app .side-head [aria-label="${text('lock')}"]`)],
    ['Ctrl+L from the composer', (page) => page.keyboard.press('Control+l')],
    ['idle, with a sheet open', async (page) => {
      await page.click('#app .timer-btn');
      await idle(page);
    }],
  ];
  for (const [way, lock] of ways) {
    test(`${way}: the password field has the focus, the erase link is nowhere near the composer, and unlocking returns to the open chat`, async () => {
      const { context, page } = await openMain(browser, { contacts: [chat(A, { msgs: [msgIn('hi')] }), chat(B)], open: A });
      await putVault(page, await sealedVault(PASS));
      await page.focus('#app .composer textarea');
      await state(page, () => window.lumrikMain.openChat(window.lumrikMain.S.open));
      const composer = await page.locator('#app .composer').boundingBox();
      await lock(page);
      await page.waitForSelector('#app .onb input[type=password]');
      assert.equal(await sheetCount(page), 0);
      assert.equal(await page.evaluate(() => document.activeElement.type), 'password');
      const erase = await page.locator(`#app .onb >> text=${text('unlock.forgot')}`).boundingBox();
      const apart = erase.y + erase.height < composer.y || erase.y > composer.y + composer.height || erase.x + erase.width < composer.x || erase.x > composer.x + composer.width;
      assert.ok(apart, `erase link ${JSON.stringify(erase)} clear of the composer ${JSON.stringify(composer)}`);
      // A click where the composer stood erases nothing.
      await page.mouse.click(composer.x + composer.width / 2, composer.y + composer.height / 2);
      assert.equal(await sheetCount(page), 0);
      await page.fill('#app .onb input[type=password]', PASS);
      await page.keyboard.press('Enter');
      await page.waitForSelector('#app .main .composer');
      assert.equal(await state(page, () => window.lumrikMain.S.open), A);
      assert.equal(await page.textContent('#app .chat-head .who-name'), `${A.slice(0, 6)}\u2026${A.slice(-6)}`);
      await context.close();
    });
  }
});

describe('Enter', () => {
  test('starts a chat from either field of the new chat sheet', async () => {
    const { context, page } = await openMain(browser);
    for (const [field, id] of [['#layer textarea', A], ['#layer input[type=text]', B]]) {
      await page.click('#app .btn.new');
      await page.fill('#layer textarea', id);
      await page.focus(field);
      await page.keyboard.press('Enter');
      await page.waitForFunction((want) => window.lumrikMain.S.open === want, id);
      assert.equal(await sheetCount(page), 0, field);
    }
    await context.close();
  });

  test('accepts a request with the name typed in its box', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { request: true, msgs: [msgIn('hello')] })], open: A });
    await page.fill(`#app .req input[aria-label="${text('new.name')}"]`, '  Mina ');
    await page.keyboard.press('Enter');
    await page.waitForFunction((id) => window.lumrikMain.S.data.contacts[id].request === false, A);
    assert.equal(await state(page, (id) => window.lumrikMain.S.data.contacts[id].name, A), 'Mina');
    assert.equal(await page.$('#app .req'), null);
    await context.close();
  });

  test('shows the recovery phrase from the settings password field, and saves the own display name', async () => {
    const { context, page } = await openMain(browser);
    await putVault(page, await sealedVault(PASS));
    await page.click(`#app .side-head [aria-label="${text('settings')}"]`);
    await page.locator('#layer .set-row', { hasText: text('set.phrase') }).locator('button').click();
    await page.fill('#layer .phrase-box input', PASS);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#layer .phrase-box .words');
    await page.fill(`#layer input[aria-label="${text('me.name')}"]`, 'Sam');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`#layer .toast >> text=${text('saved')}`);
    assert.equal(await state(page, () => window.lumrikMain.S.data.myName), 'Sam');
    await context.close();
  });
});

describe('shortcuts', () => {
  const contacts = () => [chat(A, { last: 3 }), chat(B, { last: 2 }), chat(C, { last: 1 })];

  test('Alt+↑/↓ move through the list in its order, from the composer too, and stop at its ends', async () => {
    const { context, page } = await openMain(browser, { contacts: contacts() });
    const open = () => state(page, () => window.lumrikMain.S.open);
    const steps = [['Alt+ArrowDown', A], ['Alt+ArrowDown', B], ['Alt+ArrowDown', C], ['Alt+ArrowDown', C], ['Alt+ArrowUp', B], ['Alt+ArrowUp', A], ['Alt+ArrowUp', A]];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.equal(await open(), want, key);
    }
    assert.equal(await inComposer(page), true);
    await context.close();
  });

  test('Ctrl+N, Ctrl+, and Escape open and close what they name; typed text and the field keys stay with the composer', async () => {
    const { context, page } = await openMain(browser, { contacts: contacts(), open: A });
    await page.focus('#app .composer textarea');
    await page.keyboard.press('Control+n');
    assert.equal(await sheetTitle(page), text('newchat'));
    // Behind a sheet no shortcut but Escape works.
    await page.keyboard.press('Control+,');
    assert.equal(await sheetTitle(page), text('newchat'));
    await page.keyboard.press('Escape');
    assert.equal(await sheetCount(page), 0);
    await page.keyboard.press('Control+,');
    assert.equal(await sheetTitle(page), text('settings'));
    const keys = await page.$$eval('#layer .keys dt', (els) => els.map((e) => e.textContent));
    assert.deepEqual(keys, ['Ctrl+N', 'Ctrl+F / Ctrl+K', 'Ctrl+L', 'Alt+↑ / Alt+↓', 'Ctrl+,', 'Esc']);
    await page.keyboard.press('Escape');
    // The composer's own keys: letters, arrows, Shift+Enter and Ctrl+A edit text.
    await page.focus('#app .composer textarea');
    await page.keyboard.type('one');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('two');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Delete');
    await page.keyboard.type('n');
    assert.equal(await composerText(page), 'n');
    assert.equal(await sheetCount(page), 0);
    assert.equal(await state(page, () => window.lumrikMain.S.open), A);
    // With nothing over it, Escape closes the chat itself.
    await page.keyboard.press('Escape');
    assert.equal(await state(page, () => window.lumrikMain.S.open), null);
    await context.close();
  });
});
