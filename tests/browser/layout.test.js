// The look where it changes behaviour: one pane below 720 pixels and two
// from 720 on, one-line cuts, wrapping, empty error lines, the storage
// banner's own strip and reduced motion. Screenshots of the main screen,
// every sheet and the other screens in both layouts and every language go
// to test-output/ for a look by eye.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shot } from './harness.js';
import { chat, idOf, msgIn, msgOut, openMain, putVault, refusable, sealedVault, text, timerNote } from './main-kit.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const B = idOf('b');
const LONG = 'A very long contact name that cannot possibly fit on one line of the list'.repeat(2);

const visible = (page, sel) => page.$eval(sel, (el) => el.getClientRects().length > 0 && getComputedStyle(el).display !== 'none').catch(() => false);
const box = (page, sel) => page.$eval(sel, (el) => el.getBoundingClientRect().toJSON());

describe('one pane below 720 pixels, two from 720', () => {
  for (const [width, panes] of [[719, 1], [720, 2]]) {
    test(`${width} wide: ${panes} pane${panes > 1 ? 's' : ''}`, async () => {
      const { context, page } = await openMain(browser, { viewport: { width, height: 700 }, contacts: [chat(A, { name: 'Ann', msgs: [msgIn('hi')] })] });
      assert.equal(await visible(page, '#app .side'), true);
      assert.equal(await visible(page, '#app .chat'), panes === 2);
      if (panes === 2) assert.equal((await box(page, '#app .side')).width, 340);
      // The new chat button floats in one pane and sits in the flow in two.
      const fab = await page.$eval('#app .btn.new', (el) => ({ pos: getComputedStyle(el).position, h: el.getBoundingClientRect().height }));
      assert.deepEqual(fab, panes === 1 ? { pos: 'absolute', h: 56 } : { pos: 'static', h: 46 });
      await page.click('#app .row');
      assert.equal(await page.$eval('#app .main', (el) => el.classList.contains('has-open')), true);
      assert.equal(await visible(page, '#app .side'), panes === 2, 'the list stays only in two panes');
      assert.equal(await visible(page, '#app .chat'), true);
      assert.equal(await visible(page, '#app .chat-head .only-mobile'), panes === 1, 'back button only in one pane');
      const focus = await page.evaluate(() => document.activeElement.tagName);
      assert.equal(focus, 'TEXTAREA', 'the composer takes the focus, in one pane too');
      if (panes === 1) {
        await page.click('#app .chat-head .only-mobile');
        assert.equal(await visible(page, '#app .side'), true);
        assert.equal(await visible(page, '#app .chat'), false);
        assert.equal(await page.evaluate(() => window.lumrikMain.S.open), null);
      }
      await context.close();
    });
  }
});

describe('text in its box', () => {
  for (const width of [719, 720]) {
    test(`${width} wide: long names and previews cut on one line, a long word wraps in its bubble`, async () => {
      const word = 'x'.repeat(600);
      const { context, page } = await openMain(browser, {
        viewport: { width, height: 700 },
        contacts: [chat(A, { name: LONG, msgs: [msgIn(word), msgOut(LONG)] })],
        open: A,
      });
      if (width < 720) await page.click('#app .chat-head .only-mobile');
      const cut = (sel) =>
        page.$eval(sel, (el) => ({ overflows: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow, lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) }));
      for (const sel of ['#app .row-name', '#app .row-prev']) {
        assert.deepEqual(await cut(sel), { overflows: true, ellipsis: 'ellipsis', lines: 1 }, sel);
      }
      const rowBox = await box(page, '#app .row');
      const sideBox = await box(page, '#app .side');
      assert.ok(rowBox.right <= sideBox.right + 0.5, 'the row stays inside the panel');
      await page.evaluate((a) => window.lumrikMain.openChat(a), A);
      const fit = await page.$eval('#app .bubble.in', (el) => {
        const th = el.parentElement.getBoundingClientRect();
        const b = el.getBoundingClientRect();
        return { inside: b.right <= th.right && b.width <= 560, noOverflow: el.scrollWidth <= el.clientWidth, tall: b.height > 60, thread: el.parentElement.scrollWidth <= el.parentElement.clientWidth };
      });
      assert.deepEqual(fit, { inside: true, noOverflow: true, tall: true, thread: true });
      const name = await cut('#app .who-name');
      assert.equal(name.lines, 1);
      await context.close();
    });
  }

  // The lines a text node's words land on: the top of each word's box, by word.
  const wordLines = (page, sel) =>
    page.$eval(sel, (el) => {
      const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      const words = [];
      const re = /\S+/g;
      for (let m = re.exec(node.textContent); m; m = re.exec(node.textContent)) {
        const r = document.createRange();
        r.setStart(node, m.index);
        r.setEnd(node, m.index + m[0].length);
        words.push({ word: m[0], tops: [...new Set([...r.getClientRects()].map((b) => Math.round(b.top)))] });
      }
      return words;
    });

  test('a Korean bubble breaks between words only; the two-pane English status breaks no word off alone, its dot beside the first line', async () => {
    const korean = '안녕하세요 오늘 저녁 일곱 시에 도서관 앞에서 만나서 함께 새로 생긴 식당에 가 보는 건 어떨까요 아니면 다음 주말로 미룰까요 괜찮은 시간을 알려 주세요';
    const { context, page } = await openMain(browser, { lang: 'ko', viewport: { width: 720, height: 700 }, contacts: [chat(A, { msgs: [msgIn(korean)] })], open: A });
    const words = await wordLines(page, '#app .bubble .text');
    assert.ok(new Set(words.flatMap((w) => w.tops)).size > 1, 'the bubble wraps');
    assert.deepEqual(words.filter((w) => w.tops.length > 1), [], 'no word is split across lines');
    await page.evaluate(() => window.lumrikMain.setLang('en'));
    const status = await wordLines(page, '#app .status');
    const lines = [...new Set(status.map((w) => w.tops[0]))];
    assert.ok(lines.length > 1, 'the status wraps at this width');
    assert.ok(status.filter((w) => w.tops[0] === lines.at(-1)).length > 1, 'more than one word on its last line');
    // The dot's centre against the first word's box, both on the page.
    const dot = await page.$eval('#app .status', (el) => {
      const d = el.querySelector('.dot').getBoundingClientRect();
      const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE);
      const r = document.createRange();
      r.setStart(node, 0);
      r.setEnd(node, node.textContent.indexOf(' '));
      const w = r.getBoundingClientRect();
      return { dot: d.top + d.height / 2, word: w.top + w.height / 2 };
    });
    assert.ok(Math.abs(dot.dot - dot.word) < 1.5, `dot centred on the first line: ${JSON.stringify(dot)}`);
    await context.close();
  });

  test('an empty error line takes no room; a full ID wraps where it may', async () => {
    const { context, page } = await openMain(browser, { viewport: { width: 380, height: 700 } });
    await page.click('#app .btn.new');
    assert.equal((await box(page, '#layer .err')).height, 0);
    await page.click(`#layer .btn.primary`);
    assert.ok((await box(page, '#layer .err')).height >= 20);
    await page.keyboard.press('Escape');
    await page.click(`#app .side-head [aria-label="${text('settings')}"]`);
    const id = await page.$eval('#layer .set .wrap', (el) => ({ over: el.scrollWidth > el.clientWidth, h: el.getBoundingClientRect().height }));
    assert.equal(id.over, false);
    assert.ok(id.h > 30, 'the ID takes more than one line');
    await context.close();
  });
});

describe('storage banner and motion', () => {
  for (const width of [719, 720]) {
    test(`${width} wide: with the storage banner up the composer is fully visible above it`, async () => {
      const { context, page } = await openMain(browser, { viewport: { width, height: 600 }, contacts: [chat(A, { msgs: [msgIn('hi')] })], open: A, init: refusable });
      await page.evaluate(() => {
        // The device refuses, so the once-a-second retry of the save keeps the banner up.
        window.refuse = true;
        window.lumrikMain.S.saveOk = false;
        window.lumrikMain.render();
      });
      const banner = await box(page, '#layer .banner');
      const composer = await box(page, '#app .composer');
      assert.ok(banner.height > 0);
      assert.ok(composer.bottom <= banner.top + 0.5, `${composer.bottom} above ${banner.top}`);
      assert.ok(composer.top >= 0);
      assert.equal(banner.bottom, 600);
      await shot(page, `layout-banner-${width}`);
      await context.close();
    });
  }

  test('with reduced motion a sheet appears in place at once; otherwise it rises', async () => {
    const { context, page } = await openMain(browser, { viewport: { width: 719, height: 700 } });
    const opened = async () => {
      await page.click('#app .btn.new');
      const r = await page.$eval('#layer .sheet', (el) => ({ anims: el.getAnimations().length, name: getComputedStyle(el).animationName }));
      await page.keyboard.press('Escape');
      return r;
    };
    assert.deepEqual(await opened(), { anims: 1, name: 'sheet-in' });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await opened(), { anims: 0, name: 'none' });
    await context.close();
  });
});

// Every screen and sheet, in both layouts and all four languages.
const LANGS = ['ko', 'en', 'ja', 'zh'];
const LAYOUTS = [
  { name: 'one', viewport: { width: 420, height: 760 } },
  { name: 'two', viewport: { width: 1100, height: 760 } },
];
const now = Date.now();
const people = () => [
  chat(A, {
    name: '김민지 Kim',
    timer: 300,
    unread: 2,
    last: now - 1000,
    msgs: [
      msgIn('안녕하세요! 오늘 저녁 7시에 만날 수 있을까요? Let us meet at seven.', { ts: now - 7200000 }),
      msgOut('Sure, see you there.\nI will bring the notes.', { ts: now - 7000000 }),
      timerNote(300),
      msgOut('This one did not go out', { ts: now - 60000, status: 'failed', ttl: 300, exp: now + 240000 }),
      msgIn('新しいメッセージ ' + 'y'.repeat(80), { ts: now - 30000, ttl: 300 }),
      msgOut('Sending now', { ts: now, status: 'sending' }),
    ],
  }),
  chat(B, { request: true, over: true, last: now - 5000, unread: 1, suggested: 'Xin Pengyou', suggestedAt: now, msgs: [msgIn('你好，我是新朋友。')] }),
  chat(idOf('c'), { name: LONG, last: now - 90000000, msgs: [msgOut('Yesterday it was', { ts: now - 90000000 })] }),
];

const SHEETS = [
  ['timer', (page) => page.click('#app .timer-btn')],
  ['delete', (page) => page.click('#app .chat-head .icon-btn:last-child')],
  // Behind the name in one pane, in the head as well in two.
  ['block', (page) => page.click('#app .who').then(() => page.click('#layer .sheet .block-act'))],
  ['rename', (page) => page.click('#app .who')],
  ['new', (page) => page.$eval('#app .btn.new', (b) => b.click())],
  ['settings', (page) => page.$eval('#app .side-head .icon-btn:last-child', (b) => b.click())],
  ['password', (page) => page.$eval('#app .side-head .icon-btn', (b) => b.click())],
  ['erase', (page) => page.$eval('#app .side-head .icon-btn:last-child', (b) => b.click()).then(() => page.click('#layer .set .btn.danger'))],
];

describe('screenshots', () => {
  for (const lang of LANGS) {
    for (const { name, viewport } of LAYOUTS) {
      test(`${lang}, ${name} pane${name === 'two' ? 's' : ''}`, async () => {
        const tag = `${lang}-${name}`;
        const { context, page } = await openMain(browser, { viewport, lang, contacts: people() });
        const noPageScroll = () => page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight && document.scrollingElement.scrollWidth <= innerWidth);
        await shot(page, `main-list-${tag}`);
        // Another device restored the account: the notice above the own ID, read, then dismissed.
        await page.evaluate(() => {
          const m = window.lumrikMain;
          m.takeNote({ t: 'restored', ts: Date.now() - 3600000, dev: 'e'.repeat(32) });
          m.changed();
        });
        await page.waitForSelector('#app .restored');
        await shot(page, `main-restored-${tag}`);
        assert.equal(await noPageScroll(), true, 'restored');
        await page.click('#app .restored button');
        await page.evaluate((a) => window.lumrikMain.openChat(a), A);
        await shot(page, `main-chat-${tag}`);
        assert.equal(await noPageScroll(), true);
        for (const [sheetName, open] of SHEETS) {
          await open(page);
          await page.waitForSelector('#layer .sheet');
          await page.waitForTimeout(200);
          await shot(page, `sheet-${sheetName}-${tag}`);
          if (sheetName === 'settings') {
            await page.$eval('#layer .sheet', (el) => el.scrollTo(0, el.scrollHeight));
            await shot(page, `sheet-settings-end-${tag}`);
          }
          await page.keyboard.press('Escape');
        }
        // Texts that wait for a longer path say so where they stand.
        await page.evaluate(() => window.lumrikMain.setNet('ok', 2));
        await shot(page, `main-waiting-${tag}`);
        await page.evaluate(() => window.lumrikMain.setNet('ok', 3));
        await page.evaluate((b) => window.lumrikMain.openChat(b), B);
        await shot(page, `main-request-${tag}`);
        // A blocked chat, its history kept, and the blocked list in settings.
        await page.evaluate((a) => {
          const m = window.lumrikMain;
          m.S.data.blocked = { [a]: Date.now() };
          m.openChat(a);
        }, A);
        await shot(page, `main-blocked-${tag}`);
        assert.equal(await noPageScroll(), true, 'blocked');
        await page.evaluate(() => delete window.lumrikMain.S.data.blocked);
        // The locked password sheet and the phrase behind the lock.
        await putVault(page, await sealedVault('Right-pass-42'));
        await page.$eval('#app .side-head .icon-btn:last-child', (b) => b.click());
        await page.locator('#layer .set-row', { hasText: text('set.phrase', null, lang) }).locator('button').click();
        await page.$eval('#layer .sheet', (s) => s.scrollTo(0, 200));
        await shot(page, `sheet-settings-phrase-${tag}`);
        await page.locator('#layer .set-row', { hasText: text('set.pass', null, lang) }).locator('button').click();
        await page.waitForTimeout(200);
        await shot(page, `sheet-password-locked-${tag}`);
        await page.keyboard.press('Escape');
        await page.evaluate(() => {
          const m = window.lumrikMain;
          m.S.data.contacts = {};
          m.S.open = null;
          m.render();
        });
        await shot(page, `main-empty-${tag}`);
        // The screens before an account, drawn over the same page.
        const screens = [
          ['pass', { mode: 'create' }],
          ['phrase', { phrase: 'bakor mifel tunos garep lodin sukam ferol pidas nomet' }],
          ['restore', {}],
          ['unlock', {}],
        ];
        for (const [screen, tmp] of screens) {
          await page.evaluate(({ screen, tmp }) => {
            window.lumrikMain.S.tmp = tmp;
            window.lumrikMain.go(screen);
          }, { screen, tmp });
          await shot(page, `screen-${screen}-${tag}`);
          assert.equal(await noPageScroll(), true, screen);
        }
        await context.close();
      });
    }
  }
});
