// A device that refuses to store: the account still opens and works, and the
// storage banner stays up exactly as long as something could not be kept.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newContext, openApp, recordCount, storeOf } from './harness.js';
import { mainShown, pageErrors, start, testApp, text, toPhrase, unlockWith } from './accounts-kit.js';

// `refused` in the page: "all", or a list of store keys whose writes throw;
// "records" stands for the account's records, whose write transactions end
// as on a full disk.
const refusing = (initial) => `
  window.refused = ${JSON.stringify(initial)};
  const no = (k) => window.refused === 'all' || window.refused.includes(k);
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    if (no(k)) throw new DOMException('full', 'QuotaExceededError');
    return setItem.call(this, k, v);
  };
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (v, k) {
    const req = put.call(this, v, k);
    if (no('records')) this.transaction.abort();
    return req;
  };`;

let browser;
let appJs;
before(async () => {
  browser = await launch();
  appJs = await testApp();
});
after(() => browser.close());

async function open(initial) {
  const context = await newContext(browser, { appJs, init: refusing(initial) });
  return { context, page: await openApp(context) };
}

const banner = (page) =>
  page.evaluate(() => {
    const all = document.querySelectorAll('.banner');
    const el = all[0];
    return {
      count: all.length,
      inLayer: Boolean(el && el.parentElement.id === 'layer'),
      role: el?.getAttribute('role') ?? null,
      text: el?.textContent ?? null,
      marked: Boolean(el && el.dataset.seen),
    };
  });

const savedState = (page) => recordCount(page).then((n) => n || undefined);

describe('storage banner', () => {
  test('comes with the first refused save, stays, takes a new language in place, goes at the first good retry', async () => {
    const { context, page } = await open([]);
    await toPhrase(page, null);
    await start(page);
    assert.equal((await banner(page)).count, 0, 'nothing refused yet');

    await page.evaluate(() => {
      window.refused = ['records'];
      window.lumrikTest.change(1);
    });
    await page.waitForSelector('#layer .banner');
    let b = await banner(page);
    assert.deepEqual(b, { count: 1, inLayer: true, role: 'alert', text: text('err.storage'), marked: false });
    assert.equal(await savedState(page), undefined);

    // Mark the element: a language change must keep this very one.
    await page.evaluate(() => {
      document.querySelector('.banner').dataset.seen = '1';
      window.lumrikTest.setLang('ja');
    });
    b = await banner(page);
    assert.deepEqual(b, { count: 1, inLayer: true, role: 'alert', text: text('err.storage', null, 'ja'), marked: true });

    // Retries keep failing while the device refuses: the banner stays.
    await page.waitForTimeout(2500);
    assert.equal((await banner(page)).marked, true);

    // Its own strip below the screen: the screen container ends where it begins.
    const strip = await page.evaluate(() => {
      const app = document.getElementById('app').getBoundingClientRect();
      const bar = document.querySelector('.banner').getBoundingClientRect();
      return { touching: Math.abs(app.bottom - bar.top) < 1, full: bar.width === innerWidth, bottom: bar.bottom <= innerHeight };
    });
    assert.deepEqual(strip, { touching: true, full: true, bottom: true });

    await page.evaluate(() => {
      window.refused = [];
    });
    await page.waitForFunction(() => !document.querySelector('.banner'), null, { timeout: 12000 });
    const stored = await savedState(page);
    assert.ok(stored, 'the retry wrote the state');
    assert.deepEqual(pageErrors(page), []);
    await context.close();
  });

  test('a device that refuses everything: the account opens and works; the refused vault keeps the banner up', async () => {
    const { context, page } = await open('all');
    await toPhrase(page, 'Abc-1234-xyz');
    await start(page);
    await page.waitForSelector('#layer .banner');
    assert.deepEqual(await storeOf(page), {});

    await page.evaluate(() => window.lumrikTest.change(1));
    await page.waitForTimeout(300);
    assert.equal((await banner(page)).count, 1);

    // Saves work again, the vault record was never written: the banner stays.
    await page.evaluate(() => {
      window.refused = [];
    });
    await page.waitForFunction(() => window.lumrikTest.saveOk(), null, { timeout: 12000 });
    await page.waitForTimeout(1500);
    assert.equal((await banner(page)).count, 1);
    assert.equal((await storeOf(page))['lumrik.vault'], undefined);
    await mainShown(page);
    assert.deepEqual(pageErrors(page), []);
    await context.close();
  });

  test('locking takes the banner down; a vault refused at onboarding brings it back on unlocking', async () => {
    const { context, page } = await open('all');
    await toPhrase(page, 'Abc-1234-xyz');
    await start(page);
    await page.waitForSelector('#layer .banner');
    await page.click(`#app .side-head [aria-label="${text('lock')}"]`);
    await page.waitForSelector('#app input[autocomplete=current-password]');
    assert.equal((await banner(page)).count, 0);
    // The record lives only in memory, and still opens for this run of the app.
    await unlockWith(page, 'Abc-1234-xyz');
    await mainShown(page);
    assert.equal((await banner(page)).count, 1);
    await context.close();
  });
});
