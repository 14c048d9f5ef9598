// What the view asks of the logic, run without a page: starting chats, the
// onboarding steps and the language switch, with the screen hooks recording
// what the logic told the screen.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshDevice } from './account-device.js';
import { S, contact, newContact } from '../../../app/state.js';
import { screen } from '../../../app/screen.js';
import { freshData } from '../../../app/account.js';
import { startChat } from '../../../app/chats.js';
import { checkedId } from '../../../app/safety.js';
import { changed } from '../../../app/changed.js';
import { backFromPass, startCreate, startRestore, toWelcome } from '../../../app/onboarding.js';
import { pickLang, setLang } from '../../../app/lang.js';
import { saving } from '../../../app/persist.js';
import { identityFromSeed } from '../../../core/index.js';

const OWN = await identityFromSeed(new Uint8Array(16).fill(9));
const A = 'a'.repeat(64);

// Every hook call, by name, in order.
let told = [];
const hooks = { ...screen };
beforeEach(() => {
  told = [];
  for (const name of Object.keys(hooks)) {
    if (name !== 'text') screen[name] = (...args) => told.push([name, ...args]);
  }
});
afterEach(() => Object.assign(screen, hooks));

function unlocked() {
  freshDevice();
  Object.assign(S, { identity: OWN, seed: new Uint8Array(16).fill(9), data: freshData(), screen: 'main' });
}

describe('starting a chat', () => {
  test('a table of typed IDs: what is wrong with each, or the chat it opens', async () => {
    const checked = await checkedId(A);
    const mischeck = checked.slice(0, -1) + (checked.endsWith('0') ? '1' : '0');
    const cases = [
      ['the checked form in capitals', checked.toUpperCase(), null, A],
      ['the checked form with a wrong check character', mischeck, 'new.sum', null],
      ['63 hex characters', 'a'.repeat(63), 'new.bad', null],
      ['65 hex characters', 'a'.repeat(65), 'new.bad', null],
      ['a non-hex character', `${'a'.repeat(63)}g`, 'new.bad', null],
      ['the own ID', OWN.id, 'new.self', null],
      ['four lines of 16 capitals with spaces', ` ${'A'.repeat(16)}\n${'A'.repeat(16)} \n${'A'.repeat(16)}\n\t${'A'.repeat(16)} `, null, A],
    ];
    for (const [name, typed, problem, opened] of cases) {
      unlocked();
      told = [];
      assert.equal(await startChat(typed, ''), problem, name);
      assert.equal(S.open, opened, name);
      assert.equal(Object.keys(S.data.contacts).length, opened ? 1 : 0, name);
      // A refused ID leaves the sheet open and the screen as it was.
      assert.deepEqual(told.map(([hook]) => hook), opened ? ['closeSheet', 'chats', 'thread'] : [], name);
    }
    await saving;
  });

  test('an existing chat keeps its name unless one is typed, and stops being a request', async () => {
    for (const [typedName, want] of [['', 'Mina'], ['   ', 'Mina'], ['  Ada ', 'Ada']]) {
      unlocked();
      S.data.contacts[A] = { ...newContact(A, 1, true), name: 'Mina', over: true };
      assert.equal(await startChat(A, typedName), null);
      const c = contact(A);
      assert.deepEqual([c.name, c.request, 'over' in c], [want, false, false], JSON.stringify(typedName));
    }
    await saving;
  });
});

describe('what a change tells the screen', () => {
  test('the thread first, then the list, and nothing off the main screen', async () => {
    unlocked();
    changed(true);
    assert.deepEqual(told, [['thread', true], ['chats']]);
    told = [];
    S.screen = 'unlock';
    changed();
    assert.deepEqual(told, []);
    await saving;
  });
});

describe('onboarding steps', () => {
  test('create makes a seed and clears the notice; back forgets it; restore starts empty', () => {
    freshDevice();
    S.notice = 'wiped';
    startCreate();
    assert.deepEqual([S.screen, S.tmp.mode, S.tmp.seed.length, S.notice], ['pass', 'create', 16, null]);
    const first = S.tmp.seed;
    backFromPass();
    assert.deepEqual([S.screen, S.tmp], ['welcome', {}]);
    startCreate();
    assert.notDeepEqual(S.tmp.seed, first, 'a new start makes a new seed');
    toWelcome();
    startRestore();
    assert.deepEqual([S.screen, S.tmp], ['restore', { mode: 'restore', seed: null }]);
    S.tmp = { mode: 'restore', seed: new Uint8Array(16), pass: 'typed' };
    backFromPass();
    assert.deepEqual([S.screen, S.tmp], ['restore', { mode: 'restore', seed: null }], 'back from restoring asks for the phrase again');
    assert.ok(told.every(([hook]) => hook === 'render'));
  });
});

describe('language', () => {
  test('the saved choice wins over the system language, which wins over English', () => {
    const cases = [
      [null, 'ko-KR', 'ko'],
      [null, 'fr-FR', 'en'],
      ['ja', 'ko-KR', 'ja'],
      ['xx', 'zh-CN', 'zh'],
      [null, undefined, 'en'],
    ];
    for (const [saved, system, want] of cases) {
      freshDevice(saved ? { 'lumrik.lang': saved } : {});
      assert.equal(pickLang(system), want, `${saved} ${system}`);
    }
  });

  test('switching remembers the choice, closes any sheet and draws the screen again', () => {
    const device = freshDevice();
    setLang('zh');
    assert.equal(S.lang, 'zh');
    assert.equal(device.getItem('lumrik.lang'), 'zh');
    assert.deepEqual(told, [['closeSheet'], ['render']]);
  });
});
