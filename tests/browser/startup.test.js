// Start-up as the user meets it: language choice, routing by the stored vault
// record, the stop screens, and a page that neither logs nor reaches out.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { DOCUMENTS, ORIGIN, drawn, launch, newContext, openApp, seedStore, storeOf } from './harness.js';
import { I18N } from '../../ui/i18n.js';

const text = (lang, key) => I18N[lang]?.[key] || I18N.en[key];

let browser;
let pages = [];
before(async () => {
  browser = await launch();
});
after(() => browser.close());

// Every page a test opened must have logged nothing, on any screen.
async function open(context) {
  const page = await openApp(context);
  pages.push(page);
  return page;
}
afterEach(() => {
  for (const page of pages) assert.deepEqual(page.logged, [], 'the page logged');
  pages = [];
});

const screenOf = (page) =>
  page.evaluate(() => ({
    heading: document.querySelector('#app h1')?.textContent,
    docLang: document.documentElement.lang,
    picked: document.querySelector('#app .lang select')?.value,
    buttons: [...document.querySelectorAll('#app button')].map((b) => b.textContent),
    feats: document.querySelectorAll('#app .feats li').length,
  }));

describe('language at start-up', () => {
  const cases = [
    { name: 'saved ja beats a Korean system', saved: 'ja', system: 'ko-KR', lang: 'ja', docLang: 'ja' },
    { name: 'no saved choice, system zh-TW', saved: null, system: 'zh-TW', lang: 'zh', docLang: 'zh-Hans' },
    { name: 'saved fr is unknown, system pt-BR', saved: 'fr', system: 'pt-BR', lang: 'en', docLang: 'en' },
    { name: 'no saved choice, system ko-KR', saved: null, system: 'ko-KR', lang: 'ko', docLang: 'ko' },
    { name: 'saved zh on an English system', saved: 'zh', system: 'en-US', lang: 'zh', docLang: 'zh-Hans' },
    { name: 'saved code in capitals is not a code', saved: 'JA', system: 'de-DE', lang: 'en', docLang: 'en' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const context = await newContext(browser, { locale: c.system });
      if (c.saved) await seedStore(context, { 'lumrik.lang': c.saved });
      const page = await open(context);
      const s = await screenOf(page);
      assert.equal(s.docLang, c.docLang);
      assert.equal(s.picked, c.lang);
      assert.deepEqual(s.buttons, [text(c.lang, 'create'), text(c.lang, 'restore')]);
      // Only the user's own choice is saved, never the one start-up made.
      assert.equal((await storeOf(page))['lumrik.lang'], c.saved ?? undefined);
      await context.close();
    });
  }
});

describe('routing by the vault record', () => {
  const cases = [
    { name: 'no record', vault: null },
    { name: 'a record that is not JSON', vault: '{"v":1,"seed":' },
    { name: 'JSON that is not a record (number)', vault: '42' },
    { name: 'JSON that is not a record (list)', vault: '["v",1]' },
    { name: 'JSON null', vault: 'null' },
  ];
  for (const c of cases) {
    test(`${c.name}: welcome, record left as it was`, async () => {
      const context = await newContext(browser);
      if (c.vault !== null) await seedStore(context, { 'lumrik.vault': c.vault });
      const page = await open(context);
      const s = await screenOf(page);
      assert.equal(s.heading, 'Lumrik');
      assert.equal(s.feats, 3, 'the feature list, no notice');
      assert.equal(await page.locator('[role=alert]').count(), 0);
      assert.equal((await storeOf(page))['lumrik.vault'], c.vault ?? undefined);
      await context.close();
    });
  }

  test('nothing but the three documents is requested', async () => {
    const context = await newContext(browser);
    const page = await open(context);
    await page.waitForTimeout(1500); // a sweep tick or two
    const allowed = new Set([ORIGIN + '/', ...DOCUMENTS.map((p) => ORIGIN + p)]);
    assert.deepEqual(context.requests.filter((u) => !allowed.has(u)), []);
    assert.ok(context.requests.includes(ORIGIN + '/app.js'));
    await context.close();
  });
});

const heldLocks = (page) => page.evaluate(async () => (await navigator.locks.query()).held.map((l) => l.name));

describe('one window at a time', () => {
  test('a second page shows busy; "Try again" starts once the first is closed', async () => {
    const context = await newContext(browser);
    const first = await open(context);
    assert.deepEqual(await heldLocks(first), ['lumrik-app']);
    const second = await open(context);
    let s = await screenOf(second);
    assert.equal(s.heading, text('en', 'busy.title'));
    assert.deepEqual(s.buttons, [text('en', 'busy.retry')]);

    const retry = async () => {
      await Promise.all([second.waitForEvent('load'), second.click('#app .btn.primary')]);
      await drawn(second);
      return screenOf(second);
    };
    s = await retry();
    assert.equal(s.heading, text('en', 'busy.title'), 'still busy while the first is open');

    await first.close();
    pages = pages.filter((p) => p !== first);
    await second.waitForFunction(async () => (await navigator.locks.query()).held.length === 0);
    s = await retry();
    assert.equal(s.heading, 'Lumrik');
    assert.equal(s.feats, 3);
    assert.deepEqual(await heldLocks(second), ['lumrik-app']);
    await context.close();
  });

  test('changing the language on the busy screen redraws it and saves the choice', async () => {
    const context = await newContext(browser);
    await open(context);
    const second = await open(context);
    await second.selectOption('#app .lang select', 'zh');
    const s = await screenOf(second);
    assert.equal(s.heading, text('zh', 'busy.title'));
    assert.deepEqual(s.buttons, [text('zh', 'busy.retry')]);
    assert.equal(s.docLang, 'zh-Hans');
    assert.equal(s.picked, 'zh');
    assert.equal((await storeOf(second))['lumrik.lang'], 'zh');
    await context.close();
  });
});

describe('without a working lock service the app runs unprotected', () => {
  const cases = [
    ['no lock service', () => {
      delete Navigator.prototype.locks;
    }],
    ['the lock request is refused', () => {
      LockManager.prototype.request = () => Promise.reject(new DOMException('denied', 'SecurityError'));
    }],
    ['the lock request throws at once', () => {
      LockManager.prototype.request = () => {
        throw new DOMException('denied', 'SecurityError');
      };
    }],
  ];
  for (const [name, init] of cases) {
    test(`${name}: both pages start`, async () => {
      const context = await newContext(browser, { init });
      for (const page of [await open(context), await open(context)]) {
        const s = await screenOf(page);
        assert.equal(s.heading, 'Lumrik');
        assert.equal(s.feats, 3);
      }
      await context.close();
    });
  }
});

describe('a device without X25519', () => {
  const cases = [
    {
      name: 'X25519 refused',
      init: () => {
        const generate = crypto.subtle.generateKey.bind(crypto.subtle);
        crypto.subtle.generateKey = (alg, ...rest) =>
          (alg?.name ?? alg) === 'X25519'
            ? Promise.reject(new DOMException('Unrecognized name.', 'NotSupportedError'))
            : generate(alg, ...rest);
      },
    },
    {
      name: 'key generation throws at once',
      init: () => {
        crypto.subtle.generateKey = () => {
          throw new TypeError('not here');
        };
      },
    },
    {
      name: 'no cryptography at all',
      init: () => {
        Object.defineProperty(Crypto.prototype, 'subtle', { get: () => undefined });
      },
    },
  ];
  for (const c of cases) {
    test(`${c.name}: unsupported, no lock taken, no button`, async () => {
      const context = await newContext(browser, { init: c.init });
      const page = await open(context);
      const s = await screenOf(page);
      assert.equal(s.heading, text('en', 'unsupported.title'));
      assert.deepEqual(s.buttons, []);
      assert.deepEqual(await heldLocks(page), []);
      await context.close();
    });
  }

  test('a key pair refused once, as WebKitGTK now and then does, is asked for again: the app starts', async () => {
    const refuseOnce = () => {
      const generate = crypto.subtle.generateKey.bind(crypto.subtle);
      let refused = false;
      crypto.subtle.generateKey = (...args) => {
        if (refused) return generate(...args);
        refused = true;
        return Promise.reject(new DOMException('Data provided to an operation does not meet requirements', 'OperationError'));
      };
    };
    const context = await newContext(browser, { init: refuseOnce });
    const page = await open(context);
    const s = await screenOf(page);
    assert.equal(s.heading, 'Lumrik', 'the welcome screen');
    assert.equal(s.feats, 3);
    await context.close();
  });

  test('the page-wide listeners work there: a key or pointer press prepares audio once', async () => {
    const countAudio = () => {
      window.audioLog = [];
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(...a) {
          super(...a);
          window.audioLog.push('new');
        }
        resume() {
          window.audioLog.push('resume');
          return super.resume();
        }
      };
    };
    const init = `(${cases[0].init})(); (${countAudio})();`;
    const context = await newContext(browser, { init });
    const page = await open(context);
    assert.equal((await screenOf(page)).heading, text('en', 'unsupported.title'));
    assert.deepEqual(await page.evaluate(() => window.audioLog), []);
    await page.keyboard.press('Shift');
    await page.mouse.click(5, 5);
    await page.keyboard.press('Shift');
    const log = await page.evaluate(() => window.audioLog);
    assert.equal(log.filter((e) => e === 'new').length, 1);
    await context.close();
  });

  test('the language choice works there and is saved', async () => {
    const context = await newContext(browser, { init: cases[0].init });
    const page = await open(context);
    await page.selectOption('#app .lang select', 'ko');
    const s = await screenOf(page);
    assert.equal(s.heading, text('ko', 'unsupported.title'));
    assert.equal(s.docLang, 'ko');
    assert.deepEqual(s.buttons, []);
    assert.equal((await storeOf(page))['lumrik.lang'], 'ko');
    await context.close();
  });
});
