// The sheets: one at a time, Escape and the backdrop, where the focus
// starts, and what each sheet does with what the user chose or typed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, recordCount, storeOf } from './harness.js';
import { checkedId, safetyCode } from '../../app/safety.js';
import {
  ID, chat, idOf, msgIn, openMain, openSettings, phraseToggle, putVault, refusable, rows, sealedVault, settled, sheetCount, sheetTitle, text, vaultOf,
} from './main-kit.js';

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser.close());

const A = idOf('a');
const PASS = 'Right-pass-42';
const state = (page, fn, arg) => page.evaluate(fn, arg);
const contactOf = (page, id) => state(page, (id) => window.lumrikMain.S.data.contacts[id] ?? null, id);
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent);
const button = (page, label) => page.locator('#layer .sheet button', { hasText: label }).first();

describe('sheet frame', () => {
  test('a sheet replaces another; Escape and the backdrop close, a click inside does not', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)], open: A });
    await page.click('#app .timer-btn');
    assert.equal(await sheetTitle(page), text('timer.title'));
    assert.equal(await focused(page), text('timer.off'), 'the focus starts on the first option');
    // The settings button sits under the backdrop now; the program presses it.
    await page.$eval(`#app .side-head [aria-label="${text('settings')}"]`, (b) => b.click());
    assert.equal(await sheetCount(page), 1);
    assert.equal(await sheetTitle(page), text('settings'));
    assert.equal(await focused(page), text('copy'), 'the focus starts on the copy button');
    await page.keyboard.press('Escape');
    assert.equal(await sheetCount(page), 0);
    await openSettings(page);
    await page.click('#layer .sheet h2');
    assert.equal(await sheetCount(page), 1);
    await page.mouse.click(5, 5);
    assert.equal(await sheetCount(page), 0);
    await context.close();
  });
});

describe('timer sheet', () => {
  test('marks the current value; choosing it changes nothing, another adds a note', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { timer: 300 })], open: A });
    await page.click('#app .timer-btn');
    const opts = await page.$$eval('#layer .opt', (els) =>
      els.map((e) => ({ label: e.textContent, pressed: e.getAttribute('aria-pressed'), on: e.classList.contains('on'), check: Boolean(e.querySelector('svg')) })),
    );
    assert.deepEqual(opts.map((o) => o.label), [text('timer.off'), '30s', '5m', '1h', '1d', '1w']);
    assert.deepEqual(opts.map((o) => [o.pressed, o.on, o.check]), opts.map((o) => (o.label === '5m' ? ['true', true, true] : ['false', false, false])));
    await button(page, '5m').click();
    assert.equal(await sheetCount(page), 0);
    assert.equal((await contactOf(page, A)).msgs.length, 0, 'no timer note');
    await page.click('#app .timer-btn');
    await button(page, '1h').click();
    const c = await contactOf(page, A);
    assert.equal(c.timer, 3600);
    assert.deepEqual(c.msgs.map((m) => [m.dir, m.v]), [['sys', 3600]]);
    assert.equal(await page.textContent('#app .timer-btn'), '1h');
    assert.equal(await page.textContent('#app .thread .pill:last-child'), text('sys.timer', { v: '1h' }));
    await context.close();
  });
});

describe('delete sheet', () => {
  test('Enter right after opening cancels', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)], open: A });
    await page.click(`#app .chat-head [aria-label="${text('del.open')}"]`);
    assert.equal(await focused(page), text('cancel'));
    await page.keyboard.press('Enter');
    assert.equal(await sheetCount(page), 0);
    assert.ok(await contactOf(page, A));
    await context.close();
  });

  test('on both devices: the button waits, a failure keeps chat and sheet; on this device only removes it', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A), chat(idOf('b'))], open: A });
    await state(page, () => window.lumrikMain.fakeClient());
    await page.click(`#app .chat-head [aria-label="${text('del.open')}"]`);
    await button(page, text('del.both')).click();
    assert.equal(await button(page, text('del.both')).isDisabled(), true);
    await state(page, () => window.lumrikMain.sends[0].reject(new Error('node 503')));
    await settled(page, text('del.both'));
    assert.equal(await sheetTitle(page), text('del.title'));
    assert.ok(await contactOf(page, A));
    assert.equal(await page.textContent('#layer .toast.top'), text('del.fail'));
    await button(page, text('del.me')).click();
    assert.equal(await sheetCount(page), 0);
    assert.equal(await contactOf(page, A), null);
    assert.ok(await page.$('#app .empty-chat'));
    assert.equal((await rows(page)).length, 1);
    await context.close();
  });
});

describe('short path question', () => {
  test('a text over two hops waits and asks; waiting asks again with the next text, agreeing sends and stops asking', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)], open: A, net: { state: 'ok', hops: 2 } });
    await state(page, () => window.lumrikMain.fakeClient());
    const write = async (body) => {
      await page.fill('#app .composer textarea', body);
      await page.press('#app .composer textarea', 'Enter');
    };
    const sends = () => state(page, () => window.lumrikMain.sends.map((x) => x.payload.body));
    const status = () => page.textContent('#app .status');
    assert.equal(await status(), text('net.wait', { n: 2 }));
    await write('first');
    assert.equal(await sheetTitle(page), text('short.title'));
    const paragraphs = await page.$$eval('#layer .sheet p', (els) => els.map((e) => e.textContent));
    assert.deepEqual(paragraphs, [text('short.body', { n: 2 }), text('short.note')]);
    assert.equal(await focused(page), text('short.wait'), 'waiting is the first choice');
    await page.keyboard.press('Enter');
    assert.equal(await sheetCount(page), 0);
    // The bubble says why the text waits, in no alarming colour, and offers
    // the choice there; the sweep sends nothing.
    await state(page, () => window.lumrikMain.sweep());
    assert.deepEqual(await sends(), []);
    assert.equal(await page.textContent('#app .thread .bubble.out .meta'), text('wait.path') + text('wait.send'));
    assert.equal(await page.$('#app .thread .bubble.failed'), null);
    await page.click(`#app .thread .bubble.out >> text=${text('wait.send')}`);
    assert.equal(await sheetTitle(page), text('short.title'));
    await page.keyboard.press('Escape');
    // A try that failed before the path got short waits the same way.
    await state(page, () => {
      const m = window.lumrikMain;
      m.S.data.contacts[m.S.open].msgs[0].status = 'failed';
      m.changed();
    });
    assert.equal(await page.textContent('#app .thread .bubble.out .meta'), text('wait.path') + text('wait.send'));
    assert.equal(await page.$('#app .thread .bubble.failed'), null);
    await write('second');
    assert.equal(await sheetTitle(page), text('short.title'));
    await button(page, text('short.send')).click();
    assert.equal(await sheetCount(page), 0);
    assert.equal(await status(), text('net.weak', { n: 2 }));
    // The waiting texts go out by themselves, one at a time, oldest first.
    await state(page, () => window.lumrikMain.sweep());
    assert.deepEqual(await sends(), ['first']);
    await state(page, () => window.lumrikMain.sends[0].resolve({ ok: true }));
    await page.waitForFunction(() => window.lumrikMain.S.data.contacts[Object.keys(window.lumrikMain.S.data.contacts)[0]].msgs[0].status === 'sent');
    await state(page, () => window.lumrikMain.sweep());
    assert.deepEqual(await sends(), ['first', 'second']);
    await write('third');
    assert.equal(await sheetCount(page), 0, 'asked once per unlock');
    assert.deepEqual(await sends(), ['first', 'second', 'third']);
    await context.close();
  });
});

describe('new chat sheet', () => {
  const start = async (page, id, name = '') => {
    await page.click('#app .btn.new');
    await page.fill('#layer textarea', id);
    await page.fill('#layer input[type=text]', name);
    await button(page, text('new.go')).click();
  };
  const spaced = 'ABCDEF0123456789';

  test('an ID in four lines of capitals starts a chat in lower case', async () => {
    const { context, page } = await openMain(browser);
    await start(page, Array(4).fill(` ${spaced.slice(0, 8)} ${spaced.slice(8)} `).join('\n'), '  Bo  ');
    const id = spaced.toLowerCase().repeat(4);
    assert.equal(await sheetCount(page), 0);
    assert.equal(await state(page, () => window.lumrikMain.S.open), id);
    const c = await contactOf(page, id);
    assert.deepEqual({ ...c, since: 0, last: 0 }, { id, name: 'Bo', timer: 0, timerAt: 0, since: 0, request: false, unread: 0, last: 0, msgs: [], unchecked: true });
    assert.equal(await page.textContent('#app .who-name'), 'Bo');
    await context.close();
  });

  test('a plain ID starts the chat but says it could not be checked and offers Verify until verified; a checked one says nothing', async () => {
    const { context, page } = await openMain(browser);
    const note = () => page.$$eval('#app .thread .unchecked p', (els) => els.map((e) => e.textContent));
    const other = idOf('c');
    await start(page, await checkedId(other));
    assert.equal(await state(page, () => window.lumrikMain.S.open), other);
    assert.deepEqual(await note(), []);
    await start(page, A);
    assert.equal(await state(page, () => window.lumrikMain.S.open), A);
    assert.deepEqual(await note(), [text('new.plain')]);
    await page.click(`#app .thread .unchecked >> text=${text('verify')}`);
    await page.waitForSelector('#layer .safety');
    await button(page, text('verify.mark')).click();
    assert.deepEqual(await note(), []);
    assert.equal((await contactOf(page, A)).unchecked, undefined);
    // The choice made, the keyboard is back where the person writes.
    assert.equal(await page.evaluate(() => document.activeElement.matches('#app .composer textarea')), true);
    await context.close();
  });

  test('refuses what is not an account ID, and the own ID', async () => {
    const { context, page } = await openMain(browser);
    const cases = [
      ['a'.repeat(63), 'new.bad'],
      ['a'.repeat(65), 'new.bad'],
      ['g'.repeat(64), 'new.bad'],
      ['', 'new.bad'],
      [ID.toUpperCase(), 'new.self'],
    ];
    for (const [id, key] of cases) {
      await start(page, id);
      assert.equal(await page.textContent('#layer .err'), text(key), id);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(await state(page, () => Object.keys(window.lumrikMain.S.data.contacts)), []);
    await context.close();
  });

  test('a checked ID starts the chat; one with a typo is refused with its own message and starts nothing', async () => {
    const { context, page } = await openMain(browser);
    const checked = await checkedId(A);
    for (const wrong of [`${checked.slice(0, -1)}0`, `b${checked.slice(1)}`]) {
      await start(page, wrong);
      await page.waitForSelector(`#layer .err:has-text("${text('new.sum')}")`);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(await state(page, () => Object.keys(window.lumrikMain.S.data.contacts)), []);
    await start(page, checked.toUpperCase());
    await page.waitForFunction((id) => window.lumrikMain.S.open === id, A);
    assert.equal(await sheetCount(page), 0);
    await context.close();
  });

  test('an existing chat keeps its name when none is typed, takes a typed one, and stops being a request', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { name: 'Ann', request: true, over: true, msgs: [msgIn('hi')] })] });
    await start(page, A);
    let c = await contactOf(page, A);
    assert.deepEqual([c.name, c.request, 'over' in c, c.msgs.length], ['Ann', false, false, 1]);
    await start(page, A, 'Anna');
    c = await contactOf(page, A);
    assert.equal(c.name, 'Anna');
    await context.close();
  });

  test('the demo fill puts in the echo contact, keeping a typed name', async () => {
    const echo = idOf('e');
    const { context, page } = await openMain(browser);
    await state(page, (id) => {
      window.lumrikMain.S.bot = { id, stop() {} };
    }, echo);
    for (const [typed, want] of [['Mine', 'Mine'], ['', 'Echo']]) {
      await page.click('#app .btn.new');
      await page.fill('#layer input[type=text]', typed);
      await button(page, text('new.demo')).click();
      assert.deepEqual([await page.inputValue('#layer textarea'), await page.inputValue('#layer input[type=text]')], [echo, want]);
      await page.keyboard.press('Escape');
    }
    await state(page, () => {
      window.lumrikMain.S.bot = null;
    });
    await page.click('#app .btn.new');
    assert.equal(await button(page, text('new.demo')).count(), 0, 'no demo fill without the echo contact');
    await context.close();
  });
});

describe('rename sheet', () => {
  test('Enter saves the trimmed name; an all-space name shows the short ID again', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { name: 'Ann' })], open: A });
    await page.click('#app .who');
    assert.equal(await page.textContent('#layer .sheet .sub'), A);
    assert.equal(await page.inputValue('#layer input'), 'Ann');
    await page.fill('#layer input', '  Annie ');
    await page.press('#layer input', 'Enter');
    assert.equal((await contactOf(page, A)).name, 'Annie');
    await page.click('#app .who');
    await page.fill('#layer input', '   ');
    await button(page, text('save')).click();
    assert.equal((await contactOf(page, A)).name, '');
    assert.equal(await page.textContent('#app .who-name'), `${'a'.repeat(6)}\u2026${'a'.repeat(6)}`);
    assert.equal(await page.$eval('#app .who-name', (e) => e.classList.contains('mono')), true);
    assert.equal(await page.$('#app .who-id'), null);
    await context.close();
  });
});

describe('password sheet', () => {
  const fromSettings = async (page) => {
    await openSettings(page);
    await button(page, text('set.change')).click();
    assert.equal(await sheetTitle(page), text('pass.title'));
  };
  const removeWith = async (page, pass) => {
    await page.fill(`#layer input[aria-label="${text('pass.cur')}"]`, pass);
    await button(page, text('pass.remove')).click();
    await settled(page, text('pass.remove'));
  };

  test('four wrong current passwords show 4, 3, 2, 1 tries left; the fifth erases the device', async () => {
    const { context, page } = await openMain(browser);
    await putVault(page, await sealedVault(PASS));
    await fromSettings(page);
    assert.equal(await focused(page), text('pass.cur'));
    for (const n of [4, 3, 2, 1]) {
      await removeWith(page, `wrong-${n}`);
      assert.equal(await page.textContent('#layer .sheet .err'), text('unlock.left', { n }));
    }
    await page.fill(`#layer input[aria-label="${text('pass.cur')}"]`, 'wrong-0');
    await button(page, text('pass.remove')).click();
    await page.waitForSelector('#app .onb .warn[role=alert]');
    assert.equal(await page.textContent('#app .onb .warn[role=alert]'), text('wiped'));
    assert.equal(await sheetCount(page), 0);
    const kept = await storeOf(page);
    assert.equal(kept['lumrik.vault'], undefined);
    assert.equal(await recordCount(page), 0);
    await context.close();
  });

  test('an empty current password asks for it and counts nothing', async () => {
    const { context, page } = await openMain(browser);
    await putVault(page, await sealedVault(PASS));
    await fromSettings(page);
    await page.focus('#layer input[type=password]:nth-of-type(2)').catch(() => {});
    await button(page, text('pass.remove')).click();
    assert.equal(await focused(page), text('pass.cur'));
    assert.equal((await storeOf(page))['lumrik.fails'], undefined);
    await context.close();
  });

  test('removing the lock with the right password stores a plain record; settings then say off', async () => {
    const { context, page } = await openMain(browser);
    await putVault(page, await sealedVault(PASS));
    await fromSettings(page);
    await removeWith(page, PASS);
    assert.equal(await sheetCount(page), 0);
    const rec = await vaultOf(page);
    assert.equal('salt' in rec, false);
    assert.equal(typeof rec.seed, 'string');
    assert.equal(await page.textContent('#layer .toast'), `${text('set.pass')}: ${text('set.off')}`);
    await openSettings(page);
    const lockRow = page.locator('#layer .set-row', { hasText: text('set.change') });
    assert.equal(await lockRow.locator('.muted').textContent(), text('set.off'));
    await context.close();
  });

  test('a device refusing the record shows err.vault and keeps the old lock', async () => {
    const { context, page } = await openMain(browser, { init: refusable });
    const sealed = await sealedVault(PASS);
    await putVault(page, sealed);
    await fromSettings(page);
    await state(page, () => {
      window.refuse = true;
    });
    await removeWith(page, PASS);
    assert.equal(await page.textContent('#layer .sheet .err'), text('err.vault'));
    assert.equal(await sheetTitle(page), text('pass.title'));
    assert.equal(JSON.stringify(await vaultOf(page)), sealed);
    await context.close();
  });

  test('without a lock, a new password goes through the rules, then seals the record', async () => {
    const { context, page } = await openMain(browser);
    await page.click(`#app .side-head [aria-label="${text('lock')}"]`);
    assert.equal(await page.$(`#layer input[aria-label="${text('pass.cur')}"]`), null);
    assert.equal(await button(page, text('pass.remove')).count(), 0);
    const [first, second] = await page.locator('#layer input[type=password]').all();
    assert.equal(await focused(page), text('pass.new'));
    await first.fill('short');
    await second.fill('short');
    await second.press('Enter');
    assert.equal(await page.textContent('#layer .err:not(:empty)'), text('pass.short'));
    await first.fill(PASS);
    await second.fill(PASS);
    await second.press('Enter');
    await page.waitForSelector('#layer .toast');
    assert.equal(await page.textContent('#layer .toast'), `${text('set.pass')}: ${text('set.on')}`);
    assert.equal(typeof (await vaultOf(page)).salt, 'string');
    await context.close();
  });
});

describe('settings sheet', () => {
  const DEFAULT = 'http://127.0.0.1:7001';
  const nodeCases = [
    { typed: `  ${DEFAULT}/  `, stored: null, shown: DEFAULT },
    { typed: 'http://n1.example:7001/', stored: ['http://n1.example:7001'], shown: 'http://n1.example:7001' },
    {
      typed: 'https://a.example//\n\n https://a.example http://c.example',
      stored: ['https://a.example', 'https://a.example', 'http://c.example'],
      shown: 'https://a.example\nhttps://a.example\nhttp://c.example',
    },
    { typed: '', stored: null, shown: DEFAULT },
  ];

  test('relay node list: a line holding anything that is no http(s) address is named whole, and nothing is saved until the list is right', async () => {
    const { context, page } = await openMain(browser);
    await openSettings(page);
    const area = page.locator(`#layer textarea[aria-label="${text('set.nodes')}"]`);
    const save = page.locator('#layer .set-row', { hasText: text('set.count', { n: 0 }) }).locator('button');
    const long = `ftp://${'x'.repeat(100)}`;
    const refused = [
      ['http://n1.example ftp://example.org/', 'http://n1.example ftp://example.org/'],
      ['http://', 'http://'],
      ['n2.example:7001', 'n2.example:7001'],
      ['https://a.example <b>x</b>', 'https://a.example <b>x</b>'],
      ['http://n1.example\n  my node http://n3.example  \nbad', 'my node http://n3.example'],
      [long, `${long.slice(0, 59)}…`],
    ];
    const token = await state(page, () => window.lumrikMain.S.netToken);
    for (const [typed, named] of refused) {
      await area.fill(typed);
      await save.click();
      assert.equal(await page.textContent('#layer .set .err'), text('set.nodes.bad', { entry: named }), typed);
      assert.equal(await area.inputValue(), typed, 'what was typed stays');
      assert.equal(await area.getAttribute('aria-invalid'), 'true');
    }
    assert.equal(await state(page, () => window.lumrikMain.S.data.bootstrap), null, 'nothing saved');
    assert.equal(await state(page, () => window.lumrikMain.S.netToken), token, 'the loop kept running');
    assert.equal(await page.$(`#layer .toast >> text=${text('saved')}`), null);
    await area.fill('http://n1.example:7001');
    await save.click();
    assert.equal(await page.textContent('#layer .set .err'), '');
    assert.equal(await area.getAttribute('aria-invalid'), null);
    assert.deepEqual(await state(page, () => window.lumrikMain.S.data.bootstrap), ['http://n1.example:7001']);
    await context.close();
  });

  test('relay node list: what is stored, what is shown again, and the loop restarts', async () => {
    const { context, page } = await openMain(browser);
    await openSettings(page);
    const area = page.locator(`#layer textarea[aria-label="${text('set.nodes')}"]`);
    assert.equal(await area.inputValue(), DEFAULT);
    for (const c of nodeCases) {
      const token = await state(page, () => window.lumrikMain.S.netToken);
      await area.fill(c.typed);
      await page.locator('#layer .set-row', { hasText: text('set.count', { n: 0 }) }).locator('button').click();
      assert.deepEqual(await state(page, () => window.lumrikMain.S.data.bootstrap), c.stored, c.typed);
      assert.equal(await area.inputValue(), c.shown);
      assert.ok((await state(page, () => window.lumrikMain.S.netToken)) > token, 'network loop restarted');
      await state(page, () => window.lumrikMain.stopNet());
    }
    assert.ok(await page.$(`#layer .toast >> text=${text('saved')}`));
    await context.close();
  });

  test('node count and last path as known when the sheet opened', async () => {
    const { context, page } = await openMain(browser);
    const keys = ['abcdef', '123456', 'fedcba'].map((k) => k + '0'.repeat(58));
    await state(page, (keys) => window.lumrikMain.fakeClient(Array(7).fill({}), keys.map((pub) => ({ url: 'x', pub }))), keys);
    await openSettings(page);
    const line = await page.textContent('#layer .set-row .muted >> nth=-1');
    assert.equal(line, `${text('set.count', { n: 7 })} / ${text('set.path')}: abcdef → 123456 → fedcba`);
    await context.close();
  });

  test('the recovery phrase: shown at once without a lock, hidden by a second press', async () => {
    const { context, page } = await openMain(browser);
    await openSettings(page);
    const toggle = phraseToggle(page);
    assert.equal(await toggle.textContent(), text('set.phrase'));
    await toggle.click();
    await page.waitForSelector('#layer .phrase-box .words');
    assert.equal(await page.$$eval('#layer .phrase-box .words li', (els) => els.length), 9);
    // While the phrase shows, the button says it hides it.
    assert.equal(await toggle.textContent(), text('set.phrase.hide'));
    await toggle.click();
    assert.equal(await page.$$eval('#layer .phrase-box > *', (els) => els.length), 0);
    assert.equal(await toggle.textContent(), text('set.phrase'));
    await context.close();
  });

  test('the recovery phrase behind a lock: a wrong password counts, the right one shows it', async () => {
    const { context, page } = await openMain(browser);
    await putVault(page, await sealedVault(PASS));
    await openSettings(page);
    await phraseToggle(page).click();
    assert.equal(await focused(page), text('unlock.body'));
    const go = page.locator('#layer .phrase-box button');
    await go.click();
    assert.equal((await storeOf(page))['lumrik.fails'], undefined, 'an empty field does nothing');
    await page.fill('#layer .phrase-box input', 'wrong');
    await go.click();
    await page.waitForFunction(() => document.querySelector('#layer .phrase-box .err')?.textContent);
    assert.equal(await page.textContent('#layer .phrase-box .err'), text('unlock.left', { n: 4 }));
    await page.fill('#layer .phrase-box input', PASS);
    await go.click();
    await page.waitForSelector('#layer .phrase-box .words');
    assert.equal(await page.$('#layer .phrase-box input'), null);
    await context.close();
  });

  test('notifications: the switch, the modes with their sample, vibration only where the computer can or where it was chosen', async () => {
    const init = () => {
      delete Navigator.prototype.vibrate;
      window.oscillators = 0;
      const make = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function createOscillator() {
        window.oscillators += 1;
        return make.call(this);
      };
    };
    const { context, page } = await openMain(browser, { init });
    await openSettings(page);
    await page.uncheck(`#layer .check:has-text("${text('ntf.on')}") input`);
    assert.equal(await state(page, () => window.lumrikMain.S.data.notify.on), false);
    const novib = page.locator('#layer .sub', { hasText: text('ntf.novib') });
    const checked = () => page.$$eval('#layer .seg-opt', (els) => els.map((e) => [e.textContent, e.classList.contains('on'), e.getAttribute('aria-checked')]));
    const [silent, vibrate, sound] = ['silent', 'vibrate', 'sound'].map((m) => text(`ntf.mode.${m}`));
    assert.deepEqual(await checked(), [[silent, false, 'false'], [sound, true, 'true']]);
    // A choice kept from a computer that could vibrate stays in view, with the note.
    await page.keyboard.press('Escape');
    await state(page, () => {
      window.lumrikMain.S.data.notify.mode = 'vibrate';
    });
    await openSettings(page);
    assert.deepEqual(await checked(), [[silent, false, 'false'], [vibrate, true, 'true'], [sound, false, 'false']]);
    assert.equal(await novib.isVisible(), true);
    await button(page, silent).click();
    assert.equal(await novib.isVisible(), false);
    assert.equal(await state(page, () => window.lumrikMain.S.data.notify.mode), 'silent');
    await page.waitForFunction(() => window.oscillators === 0);
    await button(page, text('ntf.mode.sound')).click();
    // The tone needs a running audio output, which the presses above started.
    await page.waitForFunction(() => window.oscillators === 2, null, { timeout: 5000 });
    await context.close();
  });

  test('delivery receipts: on by default, turned off and saved', async () => {
    const { context, page } = await openMain(browser);
    await openSettings(page);
    const box = page.locator(`#layer .check:has-text("${text('rcpt.on')}") input`);
    assert.equal(await box.isChecked(), true);
    await box.uncheck();
    assert.equal(await state(page, () => window.lumrikMain.S.data.receipts), false);
    await page.keyboard.press('Escape');
    await openSettings(page);
    assert.equal(await box.isChecked(), false);
    await context.close();
  });

  test('my ID: the main copy gives the checked form, the plain one is beside it', async () => {
    const init = () => {
      window.copied = [];
      const board = { writeText: async (v) => window.copied.push(v), readText: async () => '' };
      Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => board });
    };
    const { context, page } = await openMain(browser, { init });
    await openSettings(page);
    await button(page, text('copy.plain')).click();
    await page.locator(`#layer .sheet [aria-label="${text('copy')}"]`).click();
    await page.waitForFunction(() => window.copied.length === 2);
    assert.deepEqual(await state(page, () => window.copied), [ID, await checkedId(ID)]);
    await context.close();
  });

  test('system notifications: asking reopens the sheet with the answer', async () => {
    const init = () => {
      let permission = 'default';
      Object.defineProperty(Notification, 'permission', { get: () => permission });
      Notification.requestPermission = async () => {
        permission = 'granted';
        return permission;
      };
    };
    const { context, page } = await openMain(browser, { init });
    await openSettings(page);
    assert.ok(await page.$(`#layer .muted >> text=${text('ntf.sys.ask')}`));
    await button(page, text('ntf.sys.allow')).click();
    await page.waitForSelector(`#layer .muted >> text=${text('ntf.sys.on')}`);
    assert.equal(await button(page, text('ntf.sys.allow')).count(), 0);
    assert.equal(await sheetCount(page), 1);
    await button(page, text('ntf.test')).click();
    await page.waitForSelector(`#layer .toast.top >> text=${text('ntf.msg')}`);
    await context.close();
  });

  test('demo mode restarts the loop and redraws the side panel', async () => {
    const { context, page } = await openMain(browser, { net: { state: 'ok', hops: 3 } });
    await openSettings(page);
    await page.check(`#layer .check:has-text("${text('set.demo')}") input`);
    assert.equal(await state(page, () => window.lumrikMain.S.data.demo), true);
    await page.waitForSelector('#app .status.demo');
    await context.close();
  });

  test('the language choice redraws the screen and settings in it, where the person stays', async () => {
    const { context, page } = await openMain(browser);
    await openSettings(page);
    await page.selectOption('#layer .lang select', 'ko');
    assert.equal(await sheetCount(page), 1);
    assert.equal(await sheetTitle(page), text('settings', null, 'ko'));
    assert.equal(await page.evaluate(() => document.activeElement.matches('#layer .lang select')), true);
    assert.equal(await page.textContent('#app .side-head h1'), text('chats', null, 'ko'));
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), text('settings', null, 'ko'));
    await context.close();
  });

  test('erasing from settings: the erase sheet replaces it and one press erases', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A)] });
    await openSettings(page);
    await page.locator('#layer .set .btn.danger').click();
    assert.equal(await sheetTitle(page), text('set.wipe'));
    assert.equal(await focused(page), text('cancel'));
    await button(page, text('set.wipe.go')).click();
    await page.waitForSelector('#app .onb .feats');
    assert.equal((await storeOf(page))['lumrik.vault'], undefined);
    await context.close();
  });
});

describe('verify sheet', () => {
  test('shows the safety code of both IDs; marking verified shows in the head and the list, and can be taken back', async () => {
    const { context, page } = await openMain(browser, { contacts: [chat(A, { name: 'Ann' })], open: A });
    const marks = () => page.$$eval('#app .verified', (els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(await marks(), []);
    await page.click(`#app .chat-head button:has-text("${text('verify')}")`);
    await page.waitForSelector('#layer .safety');
    assert.equal(await sheetTitle(page), text('verify'));
    assert.deepEqual(await page.$$eval('#layer .safety span', (els) => els.map((e) => e.textContent)), await safetyCode(ID, A));
    assert.equal(await page.textContent('#layer .sheet .sub'), text('verify.body', { name: 'Ann' }));
    await button(page, text('verify.mark')).click();
    assert.equal(await sheetCount(page), 0);
    assert.equal((await contactOf(page, A)).verified, true);
    assert.deepEqual(await marks(), [text('verified'), text('verified')], 'in the list and the head');

    await page.click(`#app .chat-head button:has-text("${text('verify')}")`);
    await button(page, text('verify.unmark')).click();
    assert.equal('verified' in (await contactOf(page, A)), false);
    assert.deepEqual(await marks(), []);
    await context.close();
  });
});
