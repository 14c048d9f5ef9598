// Copying the recovery phrase and the own ID, and emptying the clipboard a
// minute after the phrase was copied, also when the system refuses at first.
// The page's clock is driven by the test; the system clipboard is a stand-in
// that can refuse as a real one does when the window lacks the focus.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newContext, openApp } from './harness.js';
import { shownId, shortId, start, text, toPhrase } from './accounts-kit.js';
import { CHECK_CHARS } from '../../app/safety.js';

const fakeClipboard = () => {
  window.clip = { text: 'before', refuse: false, refuseEmpty: false, writes: [] };
  const board = {
    async writeText(t) {
      clip.writes.push(t);
      if (clip.refuse || (t === '' && clip.refuseEmpty)) throw new DOMException('Document is not focused.', 'NotAllowedError');
      clip.text = t;
    },
    async readText() {
      return clip.text;
    },
  };
  Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => board });
};

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

async function onPhrase() {
  const context = await newContext(browser, { init: fakeClipboard });
  await context.clock.install();
  const page = await openApp(context);
  const phrase = await toPhrase(page, null);
  return { context, page, phrase };
}

const clip = (page) => page.evaluate(() => window.clip);
const copyPhrase = (page) => page.click('#app .phrase-copy .btn');
const focusBack = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

describe('copying the phrase', () => {
  test('the clipboard is emptied 60 s after the last copy, not the first', async () => {
    const { context, page, phrase } = await onPhrase();
    await copyPhrase(page);
    assert.equal((await clip(page)).text, phrase);
    await page.clock.runFor(30000);
    await copyPhrase(page);
    await page.clock.runFor(31000);
    assert.equal((await clip(page)).text, phrase, '61 s after the first copy, 31 s after the second');
    await page.clock.runFor(30000);
    assert.equal((await clip(page)).text, '');
    await context.close();
  });

  test('the timer belongs to the page: it clears after the user has entered the account', async () => {
    const { context, page, phrase } = await onPhrase();
    await copyPhrase(page);
    await start(page);
    assert.equal((await clip(page)).text, phrase);
    await page.clock.runFor(60000);
    assert.equal((await clip(page)).text, '');
    await context.close();
  });

  test('a refused clearing is tried again when the window gets the focus back', async () => {
    const { context, page, phrase } = await onPhrase();
    await copyPhrase(page);
    await page.evaluate(() => {
      clip.refuseEmpty = true;
    });
    await page.clock.runFor(60000);
    let c = await clip(page);
    assert.deepEqual([c.text, c.writes.filter((w) => w === '').length], [phrase, 1]);
    await focusBack(page);
    c = await clip(page);
    assert.deepEqual([c.text, c.writes.filter((w) => w === '').length], [phrase, 2]);
    await page.evaluate(() => {
      clip.refuseEmpty = false;
    });
    await page.clock.runFor(120000);
    await focusBack(page);
    assert.equal((await clip(page)).text, '');
    // Done once it worked: later focus changes write nothing.
    const writes = (await clip(page)).writes.length;
    await focusBack(page);
    assert.equal((await clip(page)).writes.length, writes);
    await context.close();
  });

  test('after 5 minutes of refusals the clipboard is left alone', async () => {
    const { context, page, phrase } = await onPhrase();
    await copyPhrase(page);
    await page.evaluate(() => {
      clip.refuseEmpty = true;
    });
    await page.clock.runFor(60000);
    await page.clock.runFor(300001);
    await page.evaluate(() => {
      clip.refuseEmpty = false;
    });
    const writes = (await clip(page)).writes.length;
    await focusBack(page);
    await focusBack(page);
    const c = await clip(page);
    assert.equal(c.text, phrase);
    assert.equal(c.writes.length, writes);
    await context.close();
  });

  test('a new copy stops an earlier copy\u2019s waiting for the focus', async () => {
    const { context, page, phrase } = await onPhrase();
    await copyPhrase(page);
    await page.evaluate(() => {
      clip.refuseEmpty = true;
    });
    await page.clock.runFor(60000);
    await page.evaluate(() => {
      clip.refuseEmpty = false;
    });
    await copyPhrase(page);
    await focusBack(page);
    assert.equal((await clip(page)).text, phrase, 'the fresh copy stays until its own minute is up');
    await page.clock.runFor(60000);
    assert.equal((await clip(page)).text, '');
    await context.close();
  });

  test('a refused system clipboard falls back to the copy command; the toast shows either way', async () => {
    const { context, page, phrase } = await onPhrase();
    await page.evaluate(() => {
      clip.refuse = true;
      window.copied = [];
      document.execCommand = (cmd) => {
        window.copied.push([cmd, document.activeElement.value]);
        return true;
      };
    });
    await copyPhrase(page);
    await page.waitForSelector('#layer .toast.top');
    const r = await page.evaluate(() => ({
      copied: window.copied,
      leftover: document.querySelectorAll('body > textarea').length,
      toast: document.querySelector('#layer .toast.top').textContent,
    }));
    assert.deepEqual(r, { copied: [['copy', phrase]], leftover: 0, toast: text('phrase.copied') });
    await context.close();
  });
});

describe('copying the own ID', () => {
  test('the whole ID in its checked form, and "Copied" at the default place', async () => {
    const { context, page } = await onPhrase();
    await start(page);
    // The phrase screen's own toast has gone by now.
    await page.clock.runFor(10000);
    await page.click('#app .idcard .icon-btn');
    assert.equal((await clip(page)).text.length, 64 + CHECK_CHARS);
    const toast = await page.locator('#layer .toast').last();
    assert.equal(await toast.textContent(), text('copied'));
    assert.equal(await toast.evaluate((el) => el.classList.contains('top')), false);
    assert.equal(await shownId(page), shortId((await clip(page)).text));
    await context.close();
  });

  test('copied after the phrase, it outlives the phrase’s minute', async () => {
    const { context, page } = await onPhrase();
    await copyPhrase(page);
    await start(page);
    await page.click('#app .idcard .icon-btn');
    const id = (await clip(page)).text;
    assert.equal(id.length, 64 + CHECK_CHARS);
    await page.clock.runFor(120000);
    await focusBack(page);
    assert.equal((await clip(page)).text, id);
    await context.close();
  });
});
