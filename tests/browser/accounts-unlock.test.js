// The unlock screen and start-up routing for a stored vault: tries left from
// the stored counter, four wrong then right, the fifth wrong one erasing the
// device, the keyboard rules, and the erase sheet for a forgotten password.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newContext, openApp, seedStore, storeOf } from './harness.js';
import {
  ID,
  PASS,
  PHRASE,
  SEED,
  leaks,
  mainShown,
  onScreen,
  pageErrors,
  plainVault,
  screen,
  sealedVault,
  seedForms,
  shortChecked,
  shownId,
  surface,
  text,
  unlockWith,
} from './accounts-kit.js';
import { b64 } from '../../core/index.js';

let browser;
let SEALED;
before(async () => {
  browser = await launch();
  SEALED = await sealedVault(PASS);
});
after(() => browser.close());

async function locked(extra = {}) {
  const context = await newContext(browser);
  await seedStore(context, { 'lumrik.vault': SEALED, ...extra });
  const page = await openApp(context);
  await page.waitForSelector('#app input[autocomplete=current-password]');
  return { context, page };
}

const left = (n) => text('unlock.left', { n });

describe('start-up with a stored vault', () => {
  const counters = [
    ['no counter', {}, ''],
    ['two wrong tries counted', { 'lumrik.fails': '2' }, left(3)],
    ['four counted', { 'lumrik.fails': '4' }, left(1)],
    ['a counter that is not a number', { 'lumrik.fails': 'many' }, ''],
  ];
  for (const [name, extra, err] of counters) {
    test(`sealed, ${name}: unlock screen, the field focused, error line "${err}"`, async () => {
      const { context, page } = await locked(extra);
      const s = await screen(page);
      assert.equal(s.err, err);
      assert.equal(s.focused, text('unlock.body'));
      await context.close();
    });
  }

  test('plain: straight into the account without a question', async () => {
    const context = await newContext(browser);
    await seedStore(context, { 'lumrik.vault': plainVault() });
    const page = await openApp(context);
    await mainShown(page);
    assert.equal(await shownId(page), await shortChecked(ID));
    await context.close();
  });

  const broken = [
    ['a seed of 15 bytes', JSON.stringify({ v: 1, seed: b64(SEED.subarray(1)) })],
    ['a seed that is not Base64', JSON.stringify({ v: 1, seed: '**' })],
    ['no seed at all', JSON.stringify({ v: 1 })],
  ];
  for (const [name, record] of broken) {
    test(`plain with ${name}: welcome, the record left in place`, async () => {
      const context = await newContext(browser);
      await seedStore(context, { 'lumrik.vault': record });
      const page = await openApp(context);
      const s = await screen(page);
      assert.equal(s.heading, 'Lumrik');
      assert.equal(s.feats, 3);
      assert.equal((await storeOf(page))['lumrik.vault'], record);
      await context.close();
    });
  }
});

describe('unlocking', () => {
  test('the button with an empty field does nothing and counts nothing', async () => {
    const { context, page } = await locked();
    await page.click('#app .stack .btn.primary');
    await page.press('#app input[type=password]', 'Enter');
    await page.waitForTimeout(300);
    assert.equal((await screen(page)).err, '');
    assert.equal((await storeOf(page))['lumrik.fails'], undefined);
    await context.close();
  });

  test('four wrong, then right: tries left each time, text selected; in, and the counter gone', async () => {
    const { context, page } = await locked();
    for (let i = 1; i <= 4; i++) {
      await unlockWith(page, `wrong-${i}`);
      assert.equal((await screen(page)).err, left(5 - i));
      assert.equal((await storeOf(page))['lumrik.fails'], String(i));
      const selected = await page.$eval('#app input[type=password]', (el) => [el.selectionStart, el.selectionEnd]);
      assert.deepEqual(selected, [0, `wrong-${i}`.length], 'the next try replaces the text');
    }
    await unlockWith(page, PASS);
    await mainShown(page);
    assert.equal(await shownId(page), await shortChecked(ID));
    assert.equal((await storeOf(page))['lumrik.fails'], undefined);

    const secrets = [...seedForms(SEED, PHRASE), PASS];
    const { html, title, values } = await surface(page);
    assert.ok(secrets.every((s) => !html.includes(s)));
    assert.ok(!values.includes(PASS));
    assert.equal(title, 'Lumrik');
    assert.deepEqual(leaks(page, secrets), []);
    assert.deepEqual(pageErrors(page), []);
    await context.close();
  });

  test('the fifth wrong one erases the device, keeps the language, and shows why', async () => {
    const { context, page } = await locked({
      'lumrik.fails': '4',
      'lumrik.state': 'sealed state',
      'lumrik.lang': 'en',
    });
    await unlockWith(page, 'wrong again');
    await onScreen(page, 'Lumrik');
    let s = await screen(page);
    assert.equal(s.notice, text('wiped'));
    assert.equal(s.feats, 0);
    assert.deepEqual(await storeOf(page), { 'lumrik.lang': 'en' });
    const errs = await page.locator('.err').allTextContents();
    assert.ok(errs.every((e) => e === ''), 'no wrong-password text anywhere');
    assert.equal(await page.getByText(left(0)).count(), 0);

    await page.selectOption('#app .lang select', 'ko');
    s = await screen(page);
    assert.equal(s.notice, text('wiped', null, 'ko'), 'the notice survives a language change');

    await page.click('#app .stack .btn.primary');
    await page.click('#app .stack .btn.link');
    s = await screen(page);
    assert.equal(s.notice, null);
    assert.equal(s.feats, 3);
    await context.close();
  });

  test('a held Enter checks once; an Enter confirming a composition checks nothing', async () => {
    const { context, page } = await locked();
    const field = page.locator('#app input[type=password]');
    await field.fill('wrong-held');
    await field.evaluate((el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true })));
    await page.waitForTimeout(300);
    assert.equal((await storeOf(page))['lumrik.fails'], undefined);

    await page.keyboard.down('Enter');
    await page.keyboard.down('Enter');
    await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    await page.waitForFunction(() => !document.querySelector('#app .stack .btn.primary').disabled);
    await page.waitForTimeout(300);
    assert.equal((await storeOf(page))['lumrik.fails'], '1');
    assert.equal((await screen(page)).err, left(4));
    await context.close();
  });

  test('three wrong tries survive closing the app: the next start shows 2 left', async () => {
    const { context, page } = await locked();
    for (const p of ['a', 'b', 'c']) await unlockWith(page, p);
    await page.reload();
    await onScreen(page, text('unlock.title'));
    assert.equal((await screen(page)).err, left(2));
    await context.close();
  });
});

describe('the pause after a wrong password', () => {
  const waitText = (page) => page.textContent('#app .wait');
  const waits = (upTo) => Array.from({ length: upTo }, (_, i) => text('unlock.wait', { n: i + 1 }));

  test('a wrong password makes the next try wait a second, counted down, the text kept and selected', async () => {
    const { context, page } = await locked();
    assert.equal(await waitText(page), '', 'no wait before a wrong password');
    await unlockWith(page, 'wrong-1');
    assert.equal((await screen(page)).err, left(4));
    assert.equal(await waitText(page), text('unlock.wait', { n: 1 }));
    assert.equal(await page.inputValue('#app input[type=password]'), 'wrong-1');
    await page.waitForFunction(() => document.querySelector('#app .wait').textContent === '', null, { timeout: 5000 });
    await context.close();
  });

  test('reopening the app does not end the pause; a try made during it waits, keeps its text and counts only then', async () => {
    const { context, page } = await locked({ 'lumrik.fails': '4', 'lumrik.failAt': String(Date.now()) });
    assert.ok(waits(8).includes(await waitText(page)), await waitText(page));
    await page.reload();
    await onScreen(page, text('unlock.title'));
    assert.ok(waits(8).includes(await waitText(page)), 'shown again after reopening');
    assert.equal((await screen(page)).err, left(1));
    await page.fill('#app input[type=password]', PASS);
    await page.press('#app input[type=password]', 'Enter');
    assert.equal(await page.isDisabled('#app .stack .btn.primary'), true, 'the try is held back');
    assert.equal(await page.inputValue('#app input[type=password]'), PASS);
    assert.equal((await storeOf(page))['lumrik.fails'], '4', 'not counted while it waits');
    await mainShown(page);
    const stored = await storeOf(page);
    assert.deepEqual([stored['lumrik.fails'], stored['lumrik.failAt']], [undefined, undefined]);
    await context.close();
  });
});

describe('erasing from the unlock screen', () => {
  test('forgot: the erase sheet opens with Cancel focused; Cancel and Escape keep everything', async () => {
    const { context, page } = await locked();
    await page.click('#app .onb .forgot');
    await page.waitForSelector('#layer .sheet');
    const sheet = await page.evaluate(() => ({
      title: document.querySelector('#layer .sheet h2').textContent,
      label: document.querySelector('#layer .sheet').getAttribute('aria-label'),
      focused: document.activeElement.textContent,
    }));
    assert.deepEqual(sheet, { title: text('set.wipe'), label: text('set.wipe'), focused: text('cancel') });
    await page.click('#layer .sheet .btn.primary');
    assert.equal(await page.locator('#layer .sheet').count(), 0);
    await page.click('#app .onb .forgot');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#layer .sheet').count(), 0);
    assert.equal((await storeOf(page))['lumrik.vault'], SEALED);
    await context.close();
  });

  test('one press of the danger button erases without a notice; the language stays', async () => {
    const { context, page } = await locked({ 'lumrik.fails': '3', 'lumrik.state': 'x', 'lumrik.lang': 'ja' });
    await page.click('#app .onb .forgot');
    await page.click('#layer .sheet .btn.danger');
    await onScreen(page, 'Lumrik');
    const s = await screen(page);
    assert.equal(s.notice, null);
    assert.equal(s.feats, 3);
    assert.equal(await page.locator('#layer .sheet').count(), 0);
    assert.deepEqual(await storeOf(page), { 'lumrik.lang': 'ja' });
    await context.close();
  });
});
