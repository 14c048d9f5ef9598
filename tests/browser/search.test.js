// Search as a person at the desk meets it: one field over the chat list
// that finds chats by name and messages by their words across the whole
// stored history, opens a message where it stands in its chat, follows the
// query as it changes, and is reached and left by the keyboard.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shot } from './harness.js';
import { chat, idOf, msgIn, msgOut, openMain, text } from './main-kit.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const B = idOf('b');
const C = idOf('c');
const FIELD = '#app .search-input';
const NOW = Date.now();

// A long chat: `n` texts a minute apart, the oldest first; `odd` puts a
// text of its own at some places (index to body).
function long(n, odd = {}) {
  return Array.from({ length: n }, (_, i) => {
    const body = odd[i] ?? `plain text number ${i}`;
    const ts = NOW - (n - i) * 60000;
    return i % 2 ? msgOut(body, { id: `o${i}`, ts }) : msgIn(body, { id: `i${i}`, ts });
  });
}

/**
 * The main screen over `contacts` as the device holds them: saved, then
 * entered anew, so that each chat's older chunks are on the device only.
 */
async function openStored(contacts, opts = {}) {
  const { context, page } = await openMain(browser, { contacts, ...opts });
  await page.evaluate(async () => {
    window.lumrikMain.persist();
    await window.lumrikMain.saved();
  });
  await page.reload();
  await page.waitForSelector('#app .main');
  await page.evaluate(() => window.lumrikMain.stopNet());
  return { context, page };
}

/** What the results show: headings, rows (name and line) and the note. */
const results = (page) =>
  page.$$eval('#app .results > *', (els) =>
    els.map((el) => {
      if (el.matches('.row')) return { name: el.querySelector('.row-name').textContent, line: el.querySelector('.row-prev')?.textContent ?? null, mark: el.querySelector('mark')?.textContent ?? null };
      return el.textContent;
    }),
  );

// The search has read the whole history: its note says it is done, or is gone.
const settledSearch = (page) =>
  page.waitForFunction((busy) => {
    const box = document.querySelector('#app .results');
    return box && !box.hidden && ![...box.querySelectorAll('.results-note')].some((n) => n.textContent === busy);
  }, text('search.busy'));

const search = async (page, q) => {
  await page.fill(FIELD, q);
  await settledSearch(page);
  return results(page);
};

const inMemory = (page, id) => page.evaluate((c) => window.lumrikMain.S.data.contacts[c].msgs.length, id);

describe('finding messages', () => {
  test('a text deep in an old chunk is found, and opening it reads the chat back to it and shows it marked', async () => {
    const msgs = long(700, { 12: 'the lighthouse keeper wrote back', 650: 'a newer lighthouse photo' });
    const { context, page } = await openStored([chat(A, { name: 'Mara', msgs, last: NOW }), chat(B, { name: 'Ole', msgs: long(30), last: NOW - 5000 })]);
    assert.ok((await inMemory(page, A)) < 600, 'only the newest chunk is in memory');
    const found = await search(page, 'LIGHTHOUSE');
    assert.deepEqual(found, [
      text('search.msgs'),
      { name: 'Mara', line: 'a newer lighthouse photo', mark: 'lighthouse' },
      { name: 'Mara', line: 'the lighthouse keeper wrote back', mark: 'lighthouse' },
    ]);
    assert.ok((await inMemory(page, A)) < 600, 'searching loads nothing into the chat');

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const bubble = page.locator('#app .thread .bubble.found');
    await bubble.waitFor();
    assert.equal(await bubble.locator('.text').textContent(), 'the lighthouse keeper wrote back');
    assert.equal(await page.locator('#app .thread .bubble.found').count(), 1, 'one message marked');
    // In view within the thread.
    const seen = await page.evaluate(() => {
      const t = document.querySelector('#app .thread').getBoundingClientRect();
      const b = document.querySelector('#app .thread .bubble.found').getBoundingClientRect();
      return b.top >= t.top && b.bottom <= t.bottom;
    });
    assert.equal(seen, true);
    assert.equal(await page.locator('#app .who-name').textContent(), 'Mara');
    // The search stays for the next result.
    assert.equal(await page.inputValue(FIELD), 'LIGHTHOUSE');
    await shot(page, 'search-opened-en');
    await context.close();
  });

  test('a query changed while the history is read shows only the new query’s hits', async () => {
    const msgs = long(700, { 5: 'old apple pie', 300: 'old banana bread', 690: 'new apple juice', 695: 'new banana split' });
    const { context, page } = await openStored([chat(A, { name: 'Mara', msgs, last: NOW })]);
    // Opened, the chat has its newest texts in memory; the rest is on the device.
    await page.evaluate(async (id) => {
      window.lumrikMain.openChat(id);
      await window.lumrikMain.saved();
    }, A);
    assert.ok((await inMemory(page, A)) > 0);
    // Reads of the device wait until the test lets them go.
    await page.evaluate(() => {
      const { records } = window.lumrikMain;
      const read = records.read;
      window.held = [];
      window.letGo = () => {
        records.read = read;
        for (const go of window.held.splice(0)) go();
      };
      records.read = (names) => new Promise((go) => window.held.push(() => go(read(names))));
    });
    await page.fill(FIELD, 'apple');
    // The texts in memory are searched; the older chunk is asked for.
    await page.waitForFunction(() => window.held.length > 0);
    const asked = await page.evaluate(() => window.held.length);
    assert.deepEqual((await results(page)).filter((r) => r.line), [{ name: 'Mara', line: 'new apple juice', mark: 'apple' }]);
    await page.fill(FIELD, 'banana');
    await page.waitForFunction((n) => window.held.length > n, asked);
    // The first search's chunk arrives after the query changed.
    await page.evaluate(() => window.letGo());
    assert.deepEqual(await (settledSearch(page).then(() => results(page))), [
      text('search.msgs'),
      { name: 'Mara', line: `${text('you')}: new banana split`, mark: 'banana' },
      { name: 'Mara', line: 'old banana bread', mark: 'banana' },
    ]);
    await context.close();
  });

  test('texts received and sent during a search join its results at the top, and one that had found nothing finds them', async () => {
    const { context, page } = await openStored([
      chat(A, { name: 'Mara', msgs: long(30, { 2: 'an old kite story' }), last: NOW }),
      chat(B, { name: 'Ole', msgs: long(5), last: NOW - 5000 }),
    ]);
    const incoming = (sender, body) =>
      page.evaluate(([sender, body]) => {
        const m = window.lumrikMain;
        m.handleIncoming({ sender, payload: { t: 'msg', id: `p-${body}`, ts: Date.now(), body, ttl: 0 } });
        m.changed();
      }, [sender, body]);
    assert.deepEqual(await search(page, 'kite'), [text('search.msgs'), { name: 'Mara', line: 'an old kite story', mark: 'kite' }]);
    await incoming(B, 'a red KITE today');
    await incoming(B, 'nothing to see');
    assert.deepEqual(await results(page), [
      text('search.msgs'),
      { name: 'Ole', line: 'a red KITE today', mark: 'KITE' },
      { name: 'Mara', line: 'an old kite story', mark: 'kite' },
    ]);
    // The arrows walk the rows in the order they stand.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const active = () => page.evaluate(() => document.querySelector('#app .results .row.active .row-prev')?.textContent);
    assert.equal(await active(), 'an old kite story');
    // Sent from the open chat while the query stays.
    await page.evaluate((id) => window.lumrikMain.openChat(id), A);
    await page.fill('#app .composer textarea', 'my kite flew');
    await page.press('#app .composer textarea', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#app .results .row').length === 3);
    assert.deepEqual((await results(page)).map((r) => r.line ?? r), [text('search.msgs'), `${text('you')}: my kite flew`, 'a red KITE today', 'an old kite story']);
    assert.equal(await active(), 'an old kite story', 'the arrows stay on their row');
    // A search that found nothing.
    assert.deepEqual(await search(page, 'zebra'), [text('search.none')]);
    await incoming(A, 'a zebra crossing');
    assert.deepEqual(await results(page), [text('search.msgs'), { name: 'Mara', line: 'a zebra crossing', mark: 'zebra' }]);
    await context.close();
  });

  test('Chinese, Japanese and Korean are found by any part of a word, in either width', async () => {
    const msgs = [msgIn('今天天气很好'), msgOut('ﾊﾟｿｺﾝを買いました'), msgIn('안녕하세요 반갑습니다'), msgIn('ＬＵＭＲＩＫ ２０２６')];
    const { context, page } = await openMain(browser, { contacts: [chat(A, { name: '小明', msgs })], lang: 'ja' });
    const cases = [
      ['天气', '天气'],
      ['パソコン', 'ﾊﾟｿｺﾝ'],
      ['반갑', '반갑'],
      ['lumrik 2026', 'ＬＵＭＲＩＫ'],
    ];
    for (const [q, mark] of cases) {
      const rows = (await search(page, q)).filter((r) => r.mark !== undefined && r.mark !== null);
      assert.deepEqual(rows.map((r) => r.mark), [mark], q);
    }
    assert.deepEqual(await search(page, '明天'), [text('search.none', {}, 'ja')]);
    await context.close();
  });
});

describe('finding chats and moving by keyboard', () => {
  test('a chat is found by the name given it, by the name it suggests and by part of its ID, and Enter opens it', async () => {
    const contacts = [chat(A, { name: 'Mara Lind', last: NOW }), chat(B, { suggested: 'Oleander', last: NOW - 1000 }), chat(C, { name: 'Cy', last: NOW - 2000, msgs: [msgIn('about mara')] })];
    const { context, page } = await openMain(browser, { contacts });
    const cases = [
      ['mara', [text('search.chats'), 'Mara Lind', text('search.msgs'), 'Cy']],
      ['OLEAN', [text('search.chats'), B.slice(0, 6)]],
      ['cccccc', [text('search.chats'), 'Cy']],
      ['zzz', [text('search.none')]],
    ];
    for (const [q, want] of cases) {
      const got = (await search(page, q)).map((r) => (typeof r === 'string' ? r : r.name.slice(0, 6) === B.slice(0, 6) ? B.slice(0, 6) : r.name));
      assert.deepEqual(got, want, q);
    }
    assert.equal(await page.isHidden('#app .list'), true, 'the results stand in the list’s place');
    await search(page, 'mara');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#app .chat-head');
    assert.equal(await page.locator('#app .who-name').textContent(), 'Mara Lind');
    await context.close();
  });

  test('Ctrl+F and Ctrl+K reach the field from the composer; Escape clears it, then goes back to the composer and leaves the chat open', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { name: 'Mara', msgs: [msgIn('see you at noon'), msgIn('noon works')] })], open: A });
    const focused = () => page.evaluate(() => (document.activeElement.matches('.search-input') ? 'search' : document.activeElement.matches('.composer textarea') ? 'composer' : document.activeElement.tagName));
    for (const key of ['Control+f', 'Control+k']) {
      await page.focus('#app .composer textarea');
      await page.keyboard.type('draft');
      await page.keyboard.press(key);
      assert.equal(await focused(), 'search', key);
      assert.equal(await page.inputValue('#app .composer textarea'), 'draft', 'nothing typed went astray');
      await page.fill('#app .composer textarea', '');
    }
    await page.keyboard.press('Control+f');
    await page.keyboard.type('noon');
    await settledSearch(page);
    // The arrows stop at the ends; the selected row is the one Enter opens.
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) await page.keyboard.press(key);
    const selected = await page.$$eval('#app .results .row', (rs) => rs.map((r) => r.getAttribute('aria-selected')));
    assert.deepEqual(selected, ['true', 'false']);
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue(FIELD), '');
    assert.equal(await focused(), 'search');
    assert.equal(await page.isHidden('#app .results'), true);
    assert.equal(await page.isVisible('#app .list'), true);
    await page.keyboard.press('Escape');
    assert.equal(await focused(), 'composer');
    assert.equal(await page.evaluate(() => window.lumrikMain.S.open), A, 'Escape in the field does not close the chat');
    await context.close();
  });

  test('in one pane, Ctrl+F brings back the list with the field', async () => {
    const { context, page } = await openMain(browser, { viewport: { width: 600, height: 760 }, contacts: [chat(A, { name: 'Mara' })], open: A });
    assert.equal(await page.isVisible(FIELD), false);
    await page.keyboard.press('Control+f');
    assert.equal(await page.isVisible(FIELD), true);
    assert.equal(await page.evaluate(() => document.activeElement.matches('.search-input')), true);
    await context.close();
  });

  test('screenshots of the search in four languages', async () => {
    for (const lang of ['en', 'zh', 'ja', 'ko']) {
      const msgs = [msgIn('今天天气很好，我们去公园吧'), msgOut('Meet at the park at noon?'), msgIn('公園で会いましょう'), msgIn('공원에서 만나요')];
      const { context, page } = await openMain(browser, { lang, contacts: [chat(A, { name: 'Mara', msgs }), chat(B, { name: 'Park Jiwoo', msgs: [msgIn('park bench photo')] })] });
      await search(page, lang === 'en' ? 'park' : lang === 'zh' ? '公园' : lang === 'ja' ? '公園' : '공원');
      await shot(page, `search-${lang}`);
      await search(page, 'nothing like this');
      await shot(page, `search-none-${lang}`);
      await context.close();
    }
  });
});
