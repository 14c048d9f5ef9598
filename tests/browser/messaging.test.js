// The messaging logic inside Chromium: the demo network with its echo
// contact end to end, and the sweep's countdown labels.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ORIGIN, ROOT, fixtureSuite } from './harness.js';

const suite = fixtureSuite(join(ROOT, 'tests/browser/fixtures/messaging-entry.js'));
let context;
let page;
async function fresh() {
  page = await suite.fresh();
  context = suite.context;
  return page;
}

describe('demo mode', () => {
  test('a text to the echo contact is sent and comes back with its timer setting, all inside the page', async () => {
    await fresh();
    await page.evaluate(async () => {
      await window.lumrik.open({ demo: true });
      window.lumrik.startNet();
    });
    await page.waitForFunction(() => window.lumrik.S.net.state === 'ok' && window.lumrik.S.bot, null, { timeout: 30000 });
    assert.deepEqual(await page.evaluate(() => window.lumrik.S.net), { state: 'ok', hops: 3 });
    await page.evaluate(() => {
      const { S, chat, sendText } = window.lumrik;
      const c = chat(S.bot.id);
      window.lumrik.setTimer(c, 30);
      sendText('hello echo');
    });
    await page.waitForFunction(() => {
      const c = window.lumrik.S.data.contacts[window.lumrik.S.bot.id];
      return c.msgs.some((m) => m.dir === 'in');
    }, null, { timeout: 30000 });
    const c = await page.evaluate(() => window.lumrik.S.data.contacts[window.lumrik.S.bot.id]);
    const out = c.msgs.find((m) => m.dir === 'out');
    const echo = c.msgs.find((m) => m.dir === 'in');
    assert.equal(out.status, 'sent');
    assert.equal(echo.body, 'hello echo');
    assert.equal(echo.ttl, 30);
    // Carrying the same setting, the echo leaves the chat's timer and notes as they were.
    assert.equal(c.timer, 30);
    assert.equal(c.msgs.filter((m) => m.dir === 'sys').length, 1);
    // The open, visible chat is read at once, and its countdown runs.
    assert.equal(echo.read, true);
    assert.ok(echo.exp > 0);
    // Demo mode reaches nothing outside the page.
    assert.deepEqual(context.requests.filter((u) => !u.startsWith(ORIGIN)), []);
    await page.evaluate(() => window.lumrik.stopNet());
    assert.equal(await page.evaluate(() => window.lumrik.S.sim), null);
  });
});

describe('sweep', () => {
  test('countdown labels move on in place', async () => {
    await fresh();
    const texts = await page.evaluate(async () => {
      await window.lumrik.open({});
      const el = document.createElement('span');
      el.setAttribute('data-exp', String(Date.now() + 90500));
      el.textContent = 'x';
      document.querySelector('main').append(el);
      window.lumrik.sweep();
      const first = el.textContent;
      el.setAttribute('data-exp', String(Date.now() + 20500));
      window.lumrik.sweep();
      return [first, el.textContent, el.isConnected];
    });
    assert.deepEqual(texts, ['2m', '21s', true]);
  });
});
