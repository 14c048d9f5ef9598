// Creating and restoring an account as a person goes through it: the password
// screen and its rules, the phrase shown once, the restore screen's errors,
// and what stays behind in the page once the account is entered.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { ORIGIN, launch, newContext, openApp, recordCount, storeOf } from './harness.js';
import {
  ID,
  PASS,
  PHRASE,
  SEED,
  enterPasswords,
  leaks,
  mainShown,
  plainVault,
  onScreen,
  pageErrors,
  restoreToPass,
  screen,
  seedForms,
  shortChecked,
  shownId,
  start,
  surface,
  text,
  toPhrase,
} from './accounts-kit.js';
import { WORD_RE, identityFromSeed, phraseToSeed } from '../../core/index.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

async function fresh(options) {
  const context = await newContext(browser, options);
  return { context, page: await openApp(context) };
}

const idOf = async (phrase) => (await identityFromSeed(await phraseToSeed(phrase))).id;

describe('creating an account', () => {
  test('with a password: the phrase once, copied, start only with the box ticked, a sealed vault', async () => {
    const { context, page } = await fresh();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });

    await page.click('#app .stack .btn.primary');
    await onScreen(page, text('pass.title'));
    let s = await screen(page);
    assert.equal(s.step, text('step', { n: 1 }));
    assert.equal(s.focused, text('pass.new'), 'the first field has the focus');

    const phrase = await toPhrase(page, PASS);
    s = await screen(page);
    assert.equal(s.step, text('step', { n: 2 }));
    assert.equal(s.heading, text('phrase.title'));
    const words = phrase.split(' ');
    assert.equal(words.length, 9);
    assert.ok(words.every((w) => WORD_RE.test(w)));
    const numbers = await page.locator('#app .words .n').allTextContents();
    assert.deepEqual(numbers, ['1', '2', '3', '4', '5', '6', '7', '8', '9']);

    const startBtn = page.locator('#app .stack .btn.primary');
    assert.equal(await startBtn.isDisabled(), true);
    await page.check('#app .check input');
    assert.equal(await startBtn.isDisabled(), false);
    await page.uncheck('#app .check input');
    assert.equal(await startBtn.isDisabled(), true);

    await page.click('#app .phrase-copy .btn');
    await page.waitForSelector('#layer .toast.top');
    assert.equal(await page.locator('#layer .toast.top').textContent(), text('phrase.copied'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), phrase);

    await start(page);
    assert.equal(await shownId(page), await shortChecked(await idOf(phrase)));
    const stored = await storeOf(page);
    const rec = JSON.parse(stored['lumrik.vault']);
    assert.deepEqual(Object.keys(rec), ['v', 'salt', 'iter', 'seed']);
    assert.equal(rec.iter, 600000);
    assert.equal(stored['lumrik.fails'], undefined);

    // The phrase, the seed and the typed password are nowhere in the page now.
    const seed = await phraseToSeed(phrase);
    const secrets = [...seedForms(seed, phrase), PASS];
    const { html, title, text: visible, values } = await surface(page);
    for (const secret of secrets) {
      assert.ok(!html.includes(secret) && !visible.includes(secret), `markup holds ${secret}`);
      assert.ok(!values.includes(secret));
    }
    assert.equal(title, 'Lumrik');
    assert.deepEqual(leaks(page, secrets), []);
    assert.deepEqual(pageErrors(page), []);
    await context.close();
  });

  test('without a lock: a plain vault record, and the next start goes straight in', async () => {
    const { context, page } = await fresh();
    const phrase = await toPhrase(page, null);
    assert.equal((await screen(page)).step, text('step', { n: 2 }));
    await start(page);
    const rec = JSON.parse((await storeOf(page))['lumrik.vault']);
    assert.deepEqual(Object.keys(rec), ['v', 'seed']);
    assert.equal(rec.seed.length, 24);
    const id = await shortChecked(await idOf(phrase));
    assert.equal(await shownId(page), id);

    await page.reload();
    await mainShown(page);
    assert.equal(await shownId(page), id);
    assert.deepEqual(pageErrors(page), []);
    await context.close();
  });

  test('back from the password screen abandons the seed: creating again gives another phrase', async () => {
    const { context, page } = await fresh();
    const first = await toPhrase(page, null);
    await page.reload();
    await page.click('#app .stack .btn.primary');
    await onScreen(page, text('pass.title'));
    await page.click('#app .stack .btn.link');
    const s = await screen(page);
    assert.equal(s.heading, 'Lumrik');
    assert.equal(s.feats, 3);
    const second = await toPhrase(page, null);
    assert.notEqual(second, first);
    await context.close();
  });

  test('an account state left on the device is not carried over, in either format', async () => {
    const context = await newContext(browser);
    const page = await openApp(context);
    await page.evaluate(() => localStorage.setItem('lumrik.state', 'left by an earlier account'));
    // A record of an earlier account, under a name a new one never uses.
    await recordCount(page);
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const req = indexedDB.open('lumrik');
          req.onsuccess = () => {
            const tx = req.result.transaction('records', 'readwrite');
            tx.objectStore('records').put(new Uint8Array(40), 'left-behind');
            tx.oncomplete = () => {
              req.result.close();
              resolve();
            };
          };
        }),
    );
    await toPhrase(page, null);
    await start(page);
    const stored = await storeOf(page);
    assert.equal(stored['lumrik.state'], undefined);
    const left = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const req = indexedDB.open('lumrik');
          req.onsuccess = () => {
            const get = req.result.transaction('records').objectStore('records').get('left-behind');
            get.onsuccess = () => {
              req.result.close();
              resolve(get.result !== undefined);
            };
          };
        }),
    );
    assert.equal(left, false);
    await context.close();
  });
});

describe('the password rules on the password screen', () => {
  const cases = [
    ['5 characters', 'ab1!x', 'ab1!x', 'pass.short'],
    ['7 characters with all three kinds', 'ab1!xyz', 'ab1!xyz', 'pass.short'],
    ['letters, digits and spaces', 'abc 123 def', 'abc 123 def', 'pass.weak'],
    ['two different valid entries', 'abc123!x', 'abc123!y', 'pass.mismatch'],
  ];
  for (const [name, first, second, key] of cases) {
    test(`${name}: ${key}, by Enter in the second field and by the button`, async () => {
      const { context, page } = await fresh();
      await page.click('#app .stack .btn.primary');
      await enterPasswords(page, first, second);
      assert.equal((await screen(page)).err, text(key));
      await page.evaluate(() => {
        document.querySelector('#app .err').textContent = '';
      });
      await page.click('#app .stack .btn.primary');
      const s = await screen(page);
      assert.equal(s.err, text(key));
      assert.equal(s.heading, text('pass.title'), 'the screen stays');
      await context.close();
    });
  }

  test('a CJK punctuation mark counts as the third kind', async () => {
    const { context, page } = await fresh();
    await toPhrase(page, '密码abc12。');
    await context.close();
  });

  test('Enter only in the second field, not held down, not confirming a composition', async () => {
    const { context, page } = await fresh();
    await page.click('#app .stack .btn.primary');
    const [a, b] = await page.locator('#app input[type=password]').all();
    await a.fill(PASS);
    await b.fill(PASS);
    await a.press('Enter');
    const ignored = [
      { key: 'Enter', repeat: true },
      { key: 'Enter', isComposing: true },
      { key: 'Enter', keyCode: 229 },
    ];
    for (const init of ignored) {
      await b.evaluate((el, i) => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...i })), init);
    }
    await page.waitForTimeout(200);
    const s = await screen(page);
    assert.equal(s.heading, text('pass.title'));
    assert.equal(s.err, '');
    await b.press('Enter');
    await page.waitForSelector('#app .words');
    await context.close();
  });
});

describe('restoring an account', () => {
  const words = PHRASE.split(' ');
  // A valid word in the third place, but not the one the checksum expects.
  const swapped = [...words];
  swapped[2] = words[2] === 'babab' ? 'babad' : 'babab';

  const errors = [
    ['eight words', words.slice(0, 8).join(' '), text('err.count', { n: 8 })],
    ['ten words', [...words, 'babab'].join(' '), text('err.count', { n: 10 })],
    ['nothing', '   ', text('err.count', { n: 0 })],
    ['an invalid third word', [...words.slice(0, 2), 'xxxxx', ...words.slice(3)].join(' '), text('err.word', { n: 3 })],
    ['a wrong checksum', swapped.join(' '), text('err.checksum')],
  ];
  test('errors on the error line; the text area keeps what was typed', async () => {
    const { context, page } = await fresh();
    await page.click('#app .stack .btn.ghost');
    await onScreen(page, text('restore.title'));
    const s = await screen(page);
    assert.equal(s.step, text('step', { n: 1 }));
    assert.equal(s.focused, text('restore.title'), 'the text area has the focus');
    // What a second device of the account means, before restoring.
    const warned = await page.$$eval('#app .onb .warn p, #app .onb .warn li', (els) => els.map((el) => el.textContent));
    assert.deepEqual(warned, ['restore.other', 'restore.both', 'restore.chats', 'restore.sent', 'restore.marks'].map((k) => text(k)));
    for (const [name, typed, expected] of errors) {
      await page.fill('#app textarea', typed);
      await page.click('#app .stack .btn.primary');
      await page.waitForFunction((e) => document.querySelector('#app .err').textContent === e, expected);
      assert.equal(await page.inputValue('#app textarea'), typed, name);
    }
    await context.close();
  });

  const accepted = [
    ['in capitals', PHRASE.toUpperCase()],
    ['with commas', words.join(', ')],
    ['numbered', words.map((w, i) => `${i + 1}. ${w}`).join(' ')],
    ['on separate lines', words.join('\n')],
  ];
  for (const [name, typed] of accepted) {
    test(`a phrase ${name} restores`, async () => {
      const { context, page } = await fresh();
      await restoreToPass(page, typed);
      assert.equal((await screen(page)).step, text('step', { n: 2 }));
      await context.close();
    });
  }

  test('going on without a lock enters at once with the account of the phrase', async () => {
    const { context, page } = await fresh();
    await restoreToPass(page, PHRASE);
    await page.click('#app .stack .btn.ghost');
    await mainShown(page);
    assert.equal(await shownId(page), await shortChecked(ID));
    assert.equal((await storeOf(page))['lumrik.vault'], plainVault(SEED));
    await context.close();
  });

  test('with a password it enters at once; the next start asks for it', async () => {
    const { context, page } = await fresh();
    await restoreToPass(page, PHRASE);
    await enterPasswords(page, PASS);
    await mainShown(page);
    assert.equal(await shownId(page), await shortChecked(ID));
    await page.reload();
    await onScreen(page, text('unlock.title'));
    await context.close();
  });

  test('back from the password screen shows an empty restore screen; back again, welcome', async () => {
    const { context, page } = await fresh();
    await restoreToPass(page, PHRASE);
    await page.click('#app .stack .btn.link');
    await onScreen(page, text('restore.title'));
    assert.equal(await page.inputValue('#app textarea'), '');
    await page.click('#app .stack .btn.link');
    const s = await screen(page);
    assert.equal(s.heading, 'Lumrik');
    await context.close();
  });
});
