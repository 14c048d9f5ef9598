// The onboarding and unlock screens in every language, at the window's
// opening size and at its minimum: laid out without page scrolling or
// overflow, with the sizes their look asks for. Screenshots go to
// test-output/ for a look by eye.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newContext, openApp, seedStore, shot } from './harness.js';
import { PASS, sealedVault, testApp, toPhrase, unlockWith } from './accounts-kit.js';

const LANGS = ['ko', 'en', 'ja', 'zh'];
const SIZES = [
  { width: 1100, height: 760 },
  { width: 380, height: 560 },
];

let browser;
let appJs;
let SEALED;
before(async () => {
  browser = await launch();
  appJs = await testApp();
  SEALED = await sealedVault(PASS);
});
after(() => browser.close());

// How each screen is reached from a fresh start (`to`), and what is done on
// it again after each language change, which draws it anew (`again`).
const pressPrimary = (page) => page.click('#app .stack .btn.primary');
const ROUTES = {
  pass: {
    to: async (page) => {
      await pressPrimary(page);
      await page.waitForSelector('#app input[autocomplete=new-password]');
    },
    // An error line with text, to see it laid out.
    again: async (page) => {
      await page.fill('#app input[type=password] >> nth=0', 'short');
      await pressPrimary(page);
    },
  },
  phrase: { to: (page) => toPhrase(page, null) },
  restore: {
    to: (page) => page.click('#app .stack .btn.ghost'),
    again: async (page) => {
      await page.fill('#app textarea', 'one two three');
      await pressPrimary(page);
      await page.waitForFunction(() => document.querySelector('#app .err').textContent !== '');
    },
  },
  // The tries left come from the stored counter on every drawing.
  unlock: { to: (page) => unlockWith(page, 'wrong') },
  // A language change closes the sheet.
  erase: {
    again: async (page) => {
      await page.click('#app .onb .forgot');
      await page.waitForSelector('#layer .sheet');
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
    },
  },
  wiped: {
    to: async (page) => {
      await unlockWith(page, 'wrong');
      await page.waitForSelector('#app .warn');
    },
  },
};
const SEALED_START = new Set(['unlock', 'erase', 'wiped']);

async function reach(kind, viewport) {
  const context = await newContext(browser, { viewport, appJs });
  const stored = SEALED_START.has(kind) ? { 'lumrik.vault': SEALED } : {};
  if (kind === 'wiped') stored['lumrik.fails'] = '4';
  await seedStore(context, stored);
  const page = await openApp(context);
  await ROUTES[kind].to?.(page);
  return { context, page };
}

const layout = (page) =>
  page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const onb = document.querySelector('#app > .onb');
    const doc = document.scrollingElement;
    const btns = [...document.querySelectorAll('#app .btn, #layer .btn')];
    return {
      pageScrolls: doc.scrollHeight > innerHeight || doc.scrollWidth > innerWidth,
      onbWidth: box(onb).width,
      onbOverflowX: onb.scrollWidth > onb.clientWidth,
      // Whatever scrolls spans the window, so its scrollbar is at the edge.
      midScroller: [onb, ...onb.querySelectorAll('*')].some((el) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)),
      scrollerWidth: document.getElementById('app').clientWidth,
      shortButtons: btns.filter((b) => box(b).height < (b.classList.contains('link') ? 44 : 52)).map((b) => `${b.textContent} ${box(b).height}`),
      emptyErrHeight: [...document.querySelectorAll('.err')].filter((e) => e.textContent === '').map((e) => box(e).height),
      wordColumns: new Set([...document.querySelectorAll('#app .words li')].map((li) => Math.round(box(li).left))).size,
      wordOverflow: [...document.querySelectorAll('#app .words li')].some((li) => li.scrollWidth > li.clientWidth),
      disabledOpacity: [...document.querySelectorAll('#app .btn:disabled')].map((b) => getComputedStyle(b).opacity),
      checkRow: document.querySelector('#app .check') ? box(document.querySelector('#app .check')).height : null,
      errColors: [...document.querySelectorAll('.err')].map((e) => getComputedStyle(e).color),
      sheetInside: [...document.querySelectorAll('#layer .sheet')].every((s) => box(s).bottom <= innerHeight && box(s).left >= 0),
    };
  });

for (const kind of Object.keys(ROUTES)) {
  describe(`${kind} screen`, () => {
    for (const viewport of SIZES) {
      test(`at ${viewport.width}×${viewport.height} in every language`, async () => {
        const { context, page } = await reach(kind, viewport);
        for (const lang of LANGS) {
          await page.evaluate((l) => window.lumrikTest.setLang(l), lang);
          await ROUTES[kind].again?.(page);
          const l = await layout(page);
          const where = `${lang} ${viewport.width}×${viewport.height}`;
          assert.equal(l.pageScrolls, false, `${where}: the page itself never scrolls`);
          assert.equal(l.onbOverflowX, false, `${where}: nothing wider than the screen`);
          assert.ok(l.onbWidth <= 440, where);
          assert.equal(l.midScroller, false, `${where}: no scrollbar stands inside the column`);
          assert.equal(l.scrollerWidth, viewport.width, where);
          assert.deepEqual(l.shortButtons, [], `${where}: buttons are tall enough`);
          assert.ok(l.emptyErrHeight.every((h) => h === 0), `${where}: an empty error line takes no room`);
          assert.ok(l.errColors.every((c) => c === 'rgb(255, 128, 128)'));
          assert.equal(l.sheetInside, true, where);
          if (kind === 'phrase') {
            assert.equal(l.wordColumns, 3, `${where}: three words to a row`);
            assert.equal(l.wordOverflow, false, `${where}: every word fits its tile`);
            assert.deepEqual(l.disabledOpacity, ['0.45']);
            assert.ok(l.checkRow >= 44);
          }
          await shot(page, `accounts-${kind}-${lang}-${viewport.width}x${viewport.height}`);
        }
        await context.close();
      });
    }
  });
}
