// Alerts in Chromium: the banner, the system notification, the tone and the
// vibration, with the system's services replaced by spies that record what
// the app asked of them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ORIGIN, ROOT, fixtureSuite } from './harness.js';

// Runs before the page's own script: records notifications (keeping the
// system's real permission), audio outputs, tones with their gain ramps, and
// vibrations. `noNotifications` takes the service away.
const SPIES = `(() => {
  const spy = { notes: [], contexts: 0, tones: [], ramps: [], vibrations: [] };
  window.spy = spy;
  const Real = window.Notification;
  if (localStorage.getItem('noNotifications')) {
    delete window.Notification;
  } else {
    const Spy = function (title, options) {
      spy.notes.push({ title, ...options });
      this.close = () => {};
    };
    Object.defineProperty(Spy, 'permission', { get: () => Real.permission });
    window.Notification = Spy;
  }
  const RealCtx = window.AudioContext;
  window.AudioContext = class extends RealCtx {
    constructor(...a) {
      super(...a);
      spy.contexts += 1;
    }
    createOscillator() {
      const osc = super.createOscillator();
      const ctx = this;
      const start = osc.start.bind(osc);
      const stop = osc.stop.bind(osc);
      const tone = { type: null, hz: null };
      spy.tones.push(tone);
      osc.start = (at) => { tone.type = osc.type; tone.hz = osc.frequency.value; tone.start = at - ctx.base; start(at); };
      osc.stop = (at) => { tone.stop = at - ctx.base; stop(at); };
      return osc;
    }
    createGain() {
      const g = super.createGain();
      const ctx = this;
      const ramps = [];
      spy.ramps.push(ramps);
      const set = g.gain.setValueAtTime.bind(g.gain);
      const exp = g.gain.exponentialRampToValueAtTime.bind(g.gain);
      g.gain.setValueAtTime = (v, at) => { if (ctx.base === undefined) ctx.base = at; ramps.push(['set', v, at - ctx.base]); return set(v, at); };
      g.gain.exponentialRampToValueAtTime = (v, at) => { ramps.push(['exp', v, at - ctx.base]); return exp(v, at); };
      return g;
    }
  };
  Object.defineProperty(navigator, 'vibrate', { value: (p) => { spy.vibrations.push(p); return true; } });
})();`;

const suite = fixtureSuite(join(ROOT, 'tests/browser/fixtures/notify-entry.js'), { init: SPIES });
let context;
let page;

// A page with notifications granted, denied, or without the service at all.
async function fresh(permission, { clock = false } = {}) {
  context = await suite.newContext();
  if (clock) await context.clock.install();
  if (permission === 'granted') await context.grantPermissions(['notifications'], { origin: ORIGIN });
  page = await suite.openApp();
  if (permission === 'denied') {
    const cdp = await context.newCDPSession(page);
    const { targetInfo } = await cdp.send('Target.getTargetInfo');
    await cdp.send('Browser.setPermission', {
      permission: { name: 'notifications' }, setting: 'denied', origin: ORIGIN, browserContextId: targetInfo.browserContextId,
    });
  }
  if (permission === 'none') {
    await page.evaluate(() => localStorage.setItem('noNotifications', '1'));
    await page.reload();
  }
  return page;
}

const toasts = () => page.evaluate(() => [...document.querySelectorAll('#layer .toast')].map((t) => ({ text: t.textContent, top: t.classList.contains('top') })));
const spied = () => page.evaluate(() => window.spy);

describe('one alert', () => {
  const cases = [
    // name, permission, settings, press a key first, what must happen
    ['alerts off', 'granted', { on: false, mode: 'sound' }, true, { banner: false, note: false, tones: 0, vib: 0 }],
    ['sound before any key or pointer press', 'granted', { on: true, mode: 'sound' }, false, { banner: true, note: true, tones: 0, vib: 0, contexts: 0 }],
    ['sound after a key press', 'granted', { on: true, mode: 'sound' }, true, { banner: true, note: true, tones: 2, vib: 0, contexts: 1 }],
    ['vibrate', 'granted', { on: true, mode: 'vibrate' }, true, { banner: true, note: true, tones: 0, vib: 1 }],
    ['silent', 'granted', { on: true, mode: 'silent' }, true, { banner: true, note: true, tones: 0, vib: 0 }],
    ['permission denied', 'denied', { on: true, mode: 'vibrate' }, false, { banner: true, note: false, tones: 0, vib: 1 }],
    ['no notification service', 'none', { on: true, mode: 'vibrate' }, false, { banner: true, note: false, tones: 0, vib: 1 }],
  ];
  for (const [name, permission, notify, press, want] of cases) {
    test(name, async () => {
      await fresh(permission);
      if (press) await page.keyboard.press('Shift');
      await page.evaluate((n) => window.lumrik.open(n), notify);
      // The output may take a moment to start running after the press.
      if (press) await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      await page.evaluate(() => window.lumrik.alertUser('new'));
      const spy = await spied();
      assert.deepEqual(await toasts(), want.banner ? [{ text: 'New message', top: true }] : []);
      assert.deepEqual(spy.notes, want.note ? [{ title: 'Lumrik', body: 'New message', tag: 'lumrik-new', silent: true }] : []);
      assert.equal(spy.tones.length, want.tones);
      assert.equal(spy.vibrations.length, want.vib);
      if (want.vib) assert.deepEqual(spy.vibrations[0], [180, 90, 180]);
      if ('contexts' in want) assert.equal(spy.contexts, want.contexts);
    });
  }

  test('the tone: two sine tones with their gain ramps', async () => {
    await fresh('granted');
    await page.mouse.click(5, 5);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    await page.evaluate(() => window.lumrik.signal('sound'));
    const spy = await spied();
    const round = (list) => list.map((x) => (typeof x === 'number' ? Math.round(x * 10000) / 10000 : x));
    assert.deepEqual(spy.tones.map((t) => [t.type, t.hz, ...round([t.start, t.stop])]), [
      ['sine', 880, 0, 0.4],
      ['sine', 1175, 0.16, 0.56],
    ]);
    assert.deepEqual(spy.ramps.map((r) => r.map(round)), [
      [['set', 0.0001, 0], ['exp', 0.25, 0.02], ['exp', 0.0001, 0.35]],
      [['set', 0.0001, 0.16], ['exp', 0.25, 0.18], ['exp', 0.0001, 0.51]],
    ]);
  });

  test('any other kind reads as "msg"; the banner stays 4 s', async () => {
    await fresh('granted', { clock: true });
    // Time stands still from here on, moved only by the test.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.evaluate(() => window.lumrik.open({ on: true, mode: 'silent' }));
    await page.evaluate(() => window.lumrik.alertUser('other'));
    assert.deepEqual((await spied()).notes.map((n) => [n.body, n.tag]), [['A message has arrived', 'lumrik-msg']]);
    await page.clock.runFor(3999);
    assert.equal((await toasts()).length, 1);
    await page.clock.runFor(1);
    assert.equal((await toasts()).length, 0);
  });

  test('no account open: nothing at all', async () => {
    await fresh('granted');
    await page.evaluate(() => window.lumrik.alertUser('new'));
    assert.deepEqual(await toasts(), []);
    assert.deepEqual((await spied()).notes, []);
  });

  test('the permission as the app reads it', async () => {
    for (const p of ['granted', 'denied', 'none']) {
      await fresh(p);
      assert.equal(await page.evaluate(() => window.lumrik.systemNotifications()), p);
      if (p !== 'none') await context.close();
    }
  });
});

describe('a fetched batch', () => {
  test('a stranger\'s text and a known contact\'s: one "new" then one "msg", with no name, ID or text', async () => {
    await fresh('granted');
    const stranger = 'ab'.repeat(32);
    const friend = 'cd'.repeat(32);
    const now = Date.now();
    await page.evaluate(({ friend, now }) => window.lumrik.open({ on: true, mode: 'vibrate' }, {
      [friend]: { id: friend, name: 'Alice Example', timer: 0, timerAt: 0, since: now, request: false, unread: 0, last: now, msgs: [] },
    }), { friend, now });
    const batch = [
      { sender: friend, payload: { t: 'msg', id: 'f1', ts: now, body: 'secret one', ttl: 0 } },
      { sender: stranger, payload: { t: 'msg', id: 's1', ts: now, body: 'secret two', ttl: 0 } },
      { sender: friend, payload: { t: 'msg', id: 'f2', ts: now, body: 'secret three', ttl: 0 } },
    ];
    await page.evaluate((b) => window.lumrik.batch(b), batch);
    const spy = await spied();
    assert.deepEqual((await toasts()).map((t) => t.text), ['New message', 'A message has arrived']);
    assert.deepEqual(spy.notes.map((n) => n.tag), ['lumrik-new', 'lumrik-msg']);
    assert.equal(spy.vibrations.length, 2);
    const shown = JSON.stringify({ notes: spy.notes, toasts: await toasts(), layer: await page.textContent('#layer') });
    for (const secret of ['Alice', 'secret', stranger.slice(0, 6), stranger.slice(-6), friend.slice(0, 6), friend.slice(-6)]) {
      assert.ok(!shown.includes(secret), `${secret} shown`);
    }
    // The texts themselves arrived.
    const counts = await page.evaluate(() => Object.values(window.lumrik.S.data.contacts).map((c) => c.msgs.length));
    assert.deepEqual(counts.sort(), [1, 2]);
  });
});
