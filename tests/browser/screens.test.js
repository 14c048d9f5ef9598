// The welcome and stop screens in every language, at the window's opening
// size and at its minimum: laid out without page scrolling or overflow.
// Screenshots go to test-output/ for a look by eye.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newContext, openApp, seedStore, shot } from './harness.js';

const LANGS = ['ko', 'en', 'ja', 'zh'];
const SIZES = [
  { width: 1100, height: 760 },
  { width: 380, height: 560 },
];
const noX25519 = () => {
  crypto.subtle.generateKey = () => Promise.reject(new DOMException('Unrecognized name.', 'NotSupportedError'));
};

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

async function screen(kind, lang, viewport) {
  const context = await newContext(browser, { viewport, init: kind === 'unsupported' ? noX25519 : undefined });
  await seedStore(context, { 'lumrik.lang': lang });
  if (kind === 'busy') await openApp(context);
  const page = await openApp(context);
  return { context, page };
}

const layout = (page) =>
  page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const onb = document.querySelector('#app > .onb');
    const doc = document.scrollingElement;
    return {
      pageScrolls: doc.scrollHeight > innerHeight || doc.scrollWidth > innerWidth,
      onbWidth: box(onb).width,
      onbOverflowX: onb.scrollWidth > onb.clientWidth,
      shortButtons: [...onb.querySelectorAll('.btn')].filter((b) => box(b).height < 52).length,
      mark: [box(onb.querySelector('.mark')).width, box(onb.querySelector('.mark')).height],
      pickerRight: box(onb.querySelector('.lang')).right <= box(onb).right,
      background: getComputedStyle(document.body).backgroundColor,
      font: getComputedStyle(document.body).fontSize,
    };
  });

// One page per screen and size; each language is chosen with the picker,
// which redraws the same screen.
for (const kind of ['welcome', 'busy', 'unsupported']) {
  describe(`${kind} screen`, () => {
    for (const viewport of SIZES) {
      test(`at ${viewport.width}×${viewport.height} in every language`, async () => {
        const { context, page } = await screen(kind, 'en', viewport);
        for (const lang of LANGS) {
          await page.selectOption('#app .lang select', lang);
          const l = await layout(page);
          const where = `${lang} ${viewport.width}×${viewport.height}`;
          assert.equal(l.pageScrolls, false, `${where}: the page itself never scrolls`);
          assert.equal(l.onbOverflowX, false, `${where}: nothing wider than the screen`);
          assert.ok(l.onbWidth <= 440, where);
          assert.equal(l.shortButtons, 0, `${where}: main buttons are at least 52 high`);
          assert.deepEqual(l.mark, [64, 64], where);
          assert.equal(l.pickerRight, true, where);
          assert.equal(l.background, 'rgb(10, 13, 18)', where);
          assert.equal(l.font, '15px', where);
          await shot(page, `${kind}-${lang}-${viewport.width}x${viewport.height}`);
        }
        await context.close();
      });
    }
  });
}

describe('welcome details', () => {
  test('the tagline shows its line break', async () => {
    const { context, page } = await screen('welcome', 'en', SIZES[0]);
    const lines = await page.evaluate(() => {
      const tag = document.querySelector('#app .tag');
      return Math.round(tag.getBoundingClientRect().height / parseFloat(getComputedStyle(tag).lineHeight));
    });
    assert.equal(lines, 2);
    await context.close();
  });

  test('at the minimum size the buttons can be scrolled to inside the screen', async () => {
    const { context, page } = await screen('welcome', 'ko', { width: 380, height: 560 });
    await page.locator('#app .btn.ghost').scrollIntoViewIfNeeded();
    const r = await page.evaluate(() => {
      const b = document.querySelector('#app .btn.ghost').getBoundingClientRect();
      return { visible: b.top >= 0 && b.bottom <= innerHeight, pageTop: document.scrollingElement.scrollTop };
    });
    assert.deepEqual(r, { visible: true, pageTop: 0 });
    await context.close();
  });
});
