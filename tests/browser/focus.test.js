// The main screen and its sheets as a keyboard user meets them: where the
// focus shows, where Tab can go while a sheet is open, where the focus lands
// when a sheet closes or the screen is redrawn, and the arrow keys of the
// notification-mode choice.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { chat, idOf, msgIn, openMain, text } from './main-kit.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const B = idOf('b');
const now = Date.now();

// What has the focus: inside the sheet or not, its text or label, and its
// class list, enough to tell the elements of these tests apart.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      inSheet: Boolean(el.closest('#layer .sheet')),
      label: el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40),
      cls: el.className,
    };
  });

const arrive = (page, sender, body) =>
  page.evaluate(({ sender, body }) => {
    const m = window.lumrikMain;
    m.handleIncoming({ sender, payload: { t: 'msg', id: `p${Math.random()}`, ts: Date.now(), body } });
    m.changed();
  }, { sender, body });

const ACCENT = 'rgb(246, 232, 143)';

describe('focus', () => {
  test('shows on fields (an accent border) and on checkboxes (an accent ring) reached by Tab', async () => {
    const { context, page } = await openMain(browser);
    await page.focus(`#app [aria-label="${text('settings')}"]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#layer .sheet');
    const mark = (sel) => page.$eval(sel, (el) => {
      el.focus({ focusVisible: true });
      const s = getComputedStyle(el);
      return { border: s.borderTopColor, outline: s.outlineStyle === 'none' ? null : s.outlineColor };
    });
    assert.equal((await mark('#layer textarea')).border, ACCENT);
    // Reached with Tab from the heading before it, as a keyboard user would.
    const heading = `#layer h3 >> text=${text('ntf.title')}`;
    await page.$eval(heading, (h) => h.setAttribute('tabindex', '-1'));
    await page.focus(heading);
    await page.keyboard.press('Tab');
    const box = await page.evaluate(() => {
      const el = document.activeElement;
      return { type: el.type, outline: getComputedStyle(el).outlineColor, style: getComputedStyle(el).outlineStyle };
    });
    assert.deepEqual(box, { type: 'checkbox', outline: ACCENT, style: 'solid' });
    await context.close();
  });

  test('an open sheet holds Tab, the screen behind is inert, and closing returns the focus to its opener', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { msgs: [msgIn('hi')] })], open: A });
    const settings = `#app [aria-label="${text('settings')}"]`;
    await page.focus(settings);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#layer .sheet');
    assert.equal(await page.$eval('#app', (el) => el.inert), true);
    const reachable = await page.$$eval('#layer .sheet button, #layer .sheet input, #layer .sheet textarea, #layer .sheet select', (els) => els.filter((e) => !e.disabled && e.tabIndex >= 0).length);
    // Once round the sheet and a step further, both ways: never outside it.
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i <= reachable; i += 1) {
        await page.keyboard.press(key);
        assert.equal((await focused(page)).inSheet, true, `${key} ${i}`);
      }
    }
    // From the first element Shift+Tab goes to the last, the close button.
    await page.$eval('#layer .sheet', (s) => s.querySelector('button').focus());
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused(page)).label, text('close'));
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#app', (el) => el.inert), false);
    assert.equal((await focused(page)).label, text('settings'));

    // A sheet opened from another returns to the first one's opener; so does the backdrop.
    await page.focus(settings);
    await page.keyboard.press('Enter');
    await page.click(`#layer .sheet >> text=${text('set.change')}`);
    assert.equal(await page.textContent('#layer .sheet h2'), text('pass.title'));
    await page.mouse.click(5, 5);
    assert.equal(await page.$('#layer .sheet'), null);
    assert.equal((await focused(page)).label, text('settings'));

    // A sheet whose action draws another screen part leaves the focus there.
    await page.focus('#app .timer-btn');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    assert.equal((await focused(page)).cls, 'timer-btn');
    await context.close();
  });

  test('a redraw keeps the focus: on a row, on a changed row, on the composer, and across a language change', async () => {
    const { context, page } = await openMain(browser, {
      contacts: [chat(A, { last: now - 1000, msgs: [msgIn('a')] }), chat(B, { last: now - 2000, msgs: [msgIn('b')] })],
      open: A,
    });
    // A's row is focused while B's changes and moves above it.
    await page.focus('#app .list .row >> nth=0');
    await arrive(page, B, 'b again');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.classList.contains('row'), document.activeElement.querySelector('.row-prev').textContent]), [true, 'a']);
    // The focused row's own chat changes: its new row has the focus.
    await arrive(page, A, 'a again');
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.row-prev')?.textContent), 'a again');
    // The composer keeps the focus and what is typed while the thread changes.
    await page.focus('#app .composer textarea');
    await page.keyboard.type('draft');
    await arrive(page, A, 'more');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.tagName, document.activeElement.value]), ['TEXTAREA', 'draft']);
    // A language change draws the screen anew; the focus stays on the same button.
    await page.focus(`#app [aria-label="${text('lock')}"]`);
    await page.evaluate(() => window.lumrikMain.setLang('ko'));
    assert.equal((await focused(page)).label, text('lock', null, 'ko'));
    await context.close();
  });

  test('in one pane, Enter on a row focuses the composer and Back the row of the chat left; both sides are named', async () => {
    const { context, page } = await openMain(browser, {
      viewport: { width: 420, height: 760 },
      contacts: [chat(B, { last: now - 1000, msgs: [msgIn('b')] }), chat(A, { name: 'Mina', last: now - 2000, msgs: [msgIn('hello')] })],
    });
    await page.focus('#app .list .row >> nth=1');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA');
    // Incoming texts are named by their sender; the name button says what it does.
    assert.deepEqual(await page.$$eval('#app .bubble.in', (els) => els.map((el) => document.getElementById(el.getAttribute('aria-labelledby'))?.textContent)), ['Mina']);
    assert.equal(await page.getAttribute('#app .who', 'aria-label'), `Mina, ${text('rename')}`);
    await page.focus(`#app [aria-label="${text('tolist')}"]`);
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.classList.contains('row'), document.activeElement.querySelector('.row-name')?.textContent]), [true, 'Mina']);
    await context.close();
  });

  test('the notification-mode choice moves with the arrow keys and is one Tab stop', async () => {
    const { context, page } = await openMain(browser);
    await page.focus(`#app [aria-label="${text('settings')}"]`);
    await page.keyboard.press('Enter');
    const state = () => page.evaluate(() => ({
      mode: window.lumrikMain.S.data.notify.mode,
      focus: document.activeElement.textContent,
      stops: [...document.querySelectorAll('#layer .seg-opt')].map((e) => e.tabIndex),
    }));
    await page.focus('#layer .seg-opt.on');
    // From sound (the last): right wraps to silent, down to vibrate, left and up go back.
    for (const [key, mode, stops] of [
      ['ArrowRight', 'silent', [0, -1, -1]],
      ['ArrowDown', 'vibrate', [-1, 0, -1]],
      ['ArrowLeft', 'silent', [0, -1, -1]],
      ['ArrowUp', 'sound', [-1, -1, 0]],
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(await state(), { mode, focus: text(`ntf.mode.${mode}`), stops }, key);
    }
    await context.close();
  });
});
