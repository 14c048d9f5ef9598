// The view toolkit, the router's drawing rules, the sheet frame and the
// storage banner, driven inside the page through the fixture script.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ROOT, fixtureSuite } from './harness.js';

const suite = fixtureSuite(join(ROOT, 'tests/browser/fixtures/kit.js'));
let page;
async function fresh(options) {
  page = await suite.fresh(options);
  return page;
}

describe('building elements', () => {
  test('text that looks like markup stays text, in children and attributes', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { h } = kit;
      const evil = '<img src=x onerror="window.hit=1"><b>bold</b>';
      const el = h('p', { title: evil, 'data-x': evil }, evil, ['a', '<i>b</i>']);
      document.body.append(el);
      return {
        elements: el.querySelectorAll('*').length,
        text: el.textContent,
        title: el.getAttribute('title'),
        hit: window.hit,
      };
    });
    assert.equal(r.elements, 0);
    assert.equal(r.text, '<img src=x onerror="window.hit=1"><b>bold</b>a<i>b</i>');
    assert.equal(r.title, '<img src=x onerror="window.hit=1"><b>bold</b>');
    assert.equal(r.hit, undefined);
  });

  test('attribute and child rules', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { h, fill } = kit;
      let clicks = 0;
      const el = h(
        'button',
        { class: 'a b', disabled: false, hidden: null, 'data-autofocus': true, 'aria-label': 0, onclick: () => clicks++ },
        null, false, undefined, 0, ['x', ['nested'], null], 'y',
      );
      el.click();
      const attrs = Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
      const kids = [...el.childNodes].map((n) => (n.nodeType === 3 ? n.data : n.nodeName));
      const box = h('div', null, 'old', h('span'));
      fill(box, 'new', [h('i'), null]);
      return { attrs, kids, clicks, filled: [...box.childNodes].map((n) => n.nodeName) };
    });
    assert.deepEqual(r.attrs, { class: 'a b', 'data-autofocus': '', 'aria-label': '0' });
    // One level of lists is flattened; a list inside a list is not spread.
    assert.equal(r.kids[0], '0');
    assert.equal(r.kids[1], 'x');
    assert.equal(r.kids[2], 'nested');
    assert.equal(r.kids.at(-1), 'y');
    assert.equal(r.clicks, 1);
    assert.deepEqual(r.filled, ['#text', 'I']);
  });

  test('btn and iconBtn', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { btn, iconBtn, icon } = kit;
      const b = btn('primary sm', [icon('copy', 16), ' ', 'Copy'], null, { type: 'submit', 'aria-pressed': 'true' });
      const plain = btn('ghost', 'Go', null);
      const i = iconBtn('gear', 'Settings', null, 'accent');
      return {
        b: { cls: b.className, type: b.type, pressed: b.getAttribute('aria-pressed'), text: b.textContent },
        plain: { cls: plain.className, type: plain.type },
        i: {
          cls: i.className,
          type: i.type,
          label: i.getAttribute('aria-label'),
          tip: i.dataset.tip,
          title: i.title,
          size: i.querySelector('svg').getAttribute('width'),
        },
      };
    });
    assert.deepEqual(r.b, { cls: 'btn primary sm', type: 'submit', pressed: 'true', text: ' Copy' });
    assert.deepEqual(r.plain, { cls: 'btn ghost', type: 'button' });
    // A hint the page draws, no system tooltip that could outlive its screen.
    assert.deepEqual(r.i, { cls: 'icon-btn accent', type: 'button', label: 'Settings', tip: 'Settings', title: '', size: '20' });
  });

  test('every icon draws in a 24 box at its size, hidden from assistive technology', async () => {
    await fresh();
    const r = await page.evaluate(() =>
      Object.keys(kit.ICONS).map((name) => {
        const el = kit.icon(name, 34);
        document.body.append(el);
        const svg = el.querySelector('svg');
        const box = svg.getBBox();
        return {
          name,
          cls: el.className,
          hidden: el.getAttribute('aria-hidden'),
          view: svg.getAttribute('viewBox'),
          size: [svg.getAttribute('width'), svg.getAttribute('height')],
          drawn: svg.childElementCount > 0 && box.width > 0 && box.height > 0,
          inside: box.x >= 0 && box.y >= 0 && box.x + box.width <= 24 && box.y + box.height <= 24,
          defaultSize: kit.icon(name).querySelector('svg').getAttribute('width'),
        };
      }),
    );
    assert.deepEqual(
      r.map((i) => i.name),
      ['mark', 'lock', 'nosign', 'clock', 'back', 'trash', 'gear', 'copy', 'plus', 'send', 'check', 'warn', 'block', 'shield', 'search', 'clear'],
    );
    for (const i of r) {
      assert.deepEqual(
        { ...i, name: undefined },
        { name: undefined, cls: 'ic', hidden: 'true', view: '0 0 24 24', size: ['34', '34'], drawn: true, inside: true, defaultSize: '20' },
        i.name,
      );
    }
  });
});

describe('acting', () => {
  test('toasts stack up and each goes away on its own time', async () => {
    await fresh();
    const r = await page.evaluate(async () => {
      const { toast, layer } = kit;
      const a = toast('one', null, 150);
      const b = toast('two', 'top', 600);
      const both = [a.isConnected, b.isConnected];
      await new Promise((r) => setTimeout(r, 300));
      return { both, later: [a.isConnected, b.isConnected], role: a.getAttribute('role'), cls: [a.className, b.className], parent: b.parentNode === layer };
    });
    assert.deepEqual(r, { both: [true, true], later: [false, true], role: 'status', cls: ['toast', 'toast top'], parent: true });
  });

  test('busy disables the button for the whole run, also after a failure', async () => {
    await fresh();
    const r = await page.evaluate(async () => {
      const { btn, busy } = kit;
      let runs = 0;
      let release;
      const b = btn('primary', 'Go', () => runs++);
      document.body.append(b);
      const work = busy(b, () => new Promise((_, reject) => (release = reject)));
      const during = b.disabled;
      b.click(); // the program's own click is ignored too
      release(new Error('nope'));
      const failure = await work.then(() => null, (e) => e.message);
      const ok = await busy(b, async () => 7);
      return { during, runs, failure, after: b.disabled, ok };
    });
    assert.deepEqual(r, { during: true, runs: 0, failure: 'nope', after: false, ok: 7 });
  });
});

describe('drawing a screen', () => {
  test('the first element marked for autofocus gets the focus', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { h, views, go } = kit;
      views.form = () =>
        h('section', null, h('input', { id: 'a' }), h('div', null, h('input', { id: 'b', 'data-autofocus': true })), h('input', { id: 'c', 'data-autofocus': true }));
      go('form');
      return document.activeElement.id;
    });
    assert.equal(r, 'b');
  });

  test('without a mark the focus stays where it was, and an open sheet stays up', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { h, sheet, go, S } = kit;
      sheet('Title', h('input', { id: 'in-sheet' }));
      const before = document.activeElement.id;
      go('welcome');
      return { before, after: document.activeElement.id, sheets: document.querySelectorAll('#layer .scrim').length, screen: S.screen };
    });
    assert.deepEqual(r, { before: 'in-sheet', after: 'in-sheet', sheets: 1, screen: 'welcome' });
  });
});

describe('sheets', () => {
  test('one at a time; backdrop closes, the panel does not', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { h, sheet } = kit;
      const first = sheet('One', h('p', null, 'x'));
      const second = sheet('Two', h('p', { id: 'p' }, 'y'), h('button', { id: 'b1' }), h('button', { id: 'b2', 'data-autofocus': true }));
      const count = () => document.querySelectorAll('#layer .scrim').length;
      const state = {
        count: count(),
        firstGone: !first.isConnected,
        role: second.getAttribute('role'),
        modal: second.getAttribute('aria-modal'),
        label: second.getAttribute('aria-label'),
        heading: second.querySelector('h2').textContent,
        focus: document.activeElement.id,
      };
      second.querySelector('#p').click();
      state.afterInside = count();
      second.parentNode.click();
      state.afterBackdrop = count();
      return state;
    });
    assert.deepEqual(r, {
      count: 1, firstGone: true, role: 'dialog', modal: 'true', label: 'Two', heading: 'Two', focus: 'b2', afterInside: 1, afterBackdrop: 0,
    });
  });

  test('without a mark the first control takes the focus; Escape closes', async () => {
    await fresh();
    await page.evaluate(() => {
      const { h, sheet } = kit;
      sheet('T', h('p', null, 'text'), h('div', null, h('textarea', { id: 'ta' })), h('button', { id: 'b' }));
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ta');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#layer .scrim').count(), 0);
    await page.keyboard.press('Escape'); // nothing open: nothing happens
    assert.equal(await page.evaluate(() => kit.S.screen), 'welcome');
  });

  test('a language change closes the sheet and redraws the screen', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { h, sheet, setLang } = kit;
      sheet('T', h('p', null, 'x'));
      setLang('ja');
      return { sheets: document.querySelectorAll('#layer .scrim').length, create: document.querySelector('#app .btn.primary').textContent };
    });
    assert.equal(r.sheets, 0);
    assert.equal(r.create, await page.evaluate(() => kit.t('create')));
  });
});

describe('storage banner', () => {
  test('shown only while an account is unlocked and a write was refused', async () => {
    await fresh();
    const r = await page.evaluate(() => {
      const { S, storageBanner } = kit;
      const up = () => document.querySelectorAll('#layer .banner').length;
      const seen = [];
      S.saveOk = false;
      storageBanner();
      seen.push(up()); // no account: nothing to warn about
      S.data = {};
      storageBanner();
      seen.push(up());
      S.saveOk = true;
      S.vaultOk = false;
      storageBanner();
      seen.push(up());
      S.vaultOk = true;
      storageBanner();
      seen.push(up());
      S.saveOk = false;
      storageBanner();
      S.data = null; // locked
      storageBanner();
      seen.push(up());
      return seen;
    });
    assert.deepEqual(r, [0, 1, 1, 0, 0]);
  });

  test('a language change sets the text of the same banner; it has its own strip', async () => {
    await fresh({ viewport: { width: 380, height: 560 } });
    const r = await page.evaluate(() => {
      const { S, storageBanner, setLang, t } = kit;
      S.data = {};
      S.saveOk = false;
      storageBanner();
      const banner = document.querySelector('#layer .banner');
      const en = banner.textContent;
      setLang('ko');
      const now = document.querySelector('#layer .banner');
      const app = document.getElementById('app').getBoundingClientRect();
      const strip = now.getBoundingClientRect();
      return {
        same: banner === now,
        en,
        ko: now.textContent,
        expected: t('err.storage'),
        role: now.getAttribute('role'),
        icon: now.querySelector('.ic svg').getAttribute('width'),
        below: app.bottom <= strip.top + 0.5,
        inside: strip.bottom <= innerHeight + 0.5 && strip.height > 0,
      };
    });
    assert.equal(r.same, true);
    assert.notEqual(r.en, r.ko);
    assert.equal(r.ko, r.expected);
    assert.deepEqual([r.role, r.icon, r.below, r.inside], ['alert', '16', true, true]);
  });
});
