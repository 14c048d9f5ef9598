import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshDevice } from './account-device.js';
import { S, contact } from '../../../app/state.js';
import { enter, freshData } from '../../../app/account.js';
import { persist, retrySave, saveRetryAt, saving } from '../../../app/persist.js';
import { lock, wipeDevice } from '../../../app/lock.js';
import { netParts } from '../../../app/net.js';
import { b64, identityFromSeed, seal, te } from '../../../core/index.js';
import { storedState } from './record-device.js';

const SEED = Uint8Array.from({ length: 16 }, (_, i) => 3 * i + 5);
const OTHER = Uint8Array.from({ length: 16 }, (_, i) => 99 - i);
const mine = await identityFromSeed(SEED);
const theirs = await identityFromSeed(OTHER);

// A chat record as the app keeps it.
const chat = (id) => ({ id, name: '', timer: 0, timerAt: 0, since: 1, request: false, unread: 0, last: 1, msgs: [] });

const sealState = async (record, key = mine.storageKey) => b64(await seal(key, te(JSON.stringify(record))));
// The state the device's records hold, every chunk read; chats without their chunk lists.
async function readState(device) {
  const held = await storedState(device, mine.storageKey);
  if (!held) return null;
  for (const c of Object.values(held.data.contacts)) delete c.chunks;
  return held.data;
}

// Entering starts the network loop: here it finds no node at all, and every
// test leaves the account again, which stops it.
const offline = async () => {
  throw new Error('offline');
};
netParts.http = () => ({ nodes: offline, post: offline });
afterEach(() => {
  if (S.data) lock();
});

describe('a fresh account state', () => {
  test('its JSON starts with the fields in their stored order', () => {
    const text = JSON.stringify(freshData());
    assert.equal(
      text,
      '{"v":1,"contacts":{},"seen":[],"seenAt":{},"wiped":{},"bootstrap":null,"demo":false,"notify":{"on":true,"mode":"sound"}}',
    );
  });

  test('each call gives a record of its own', () => {
    const a = freshData();
    a.contacts.x = 1;
    a.notify.on = false;
    assert.deepEqual(freshData().contacts, {});
    assert.equal(freshData().notify.on, true);
  });
});

describe('entering an account', () => {
  test('with nothing stored: a fresh state, the identity of the seed, the main screen', async () => {
    freshDevice();
    await enter(SEED.slice());
    assert.deepEqual(S.data, freshData());
    assert.equal(S.identity.id, mine.id);
    assert.deepEqual(S.seed, SEED);
    assert.equal(S.screen, 'main');
  });

  const setAside = [
    ['sealed under another account\u2019s key', () => sealState({ v: 1, contacts: { a: chat('a') } }, theirs.storageKey)],
    ['not Base64', async () => '%%%'],
    ['too short to be sealed', async () => 'AAAA'],
    ['sealed JSON that is a list', () => sealState([1, 2])],
    ['sealed JSON null', () => sealState(null)],
    ['sealed text that is not JSON', async () => b64(await seal(mine.storageKey, te('{"v":')))],
  ];
  for (const [name, make] of setAside) {
    test(`a stored state ${name} opens as a fresh one, silently, and goes once the fresh one is saved`, async () => {
      const text = await make();
      const device = freshDevice({ 'lumrik.state': text });
      await enter(SEED.slice());
      assert.deepEqual(S.data, freshData());
      await saving;
      assert.equal(device.getItem('lumrik.state'), null);
      S.data.contacts.c = chat('c');
      persist();
      await saving;
      assert.deepEqual((await readState(device)).contacts, { c: chat('c') });
    });
  }

  test('stored fields replace the fresh ones whole; missing ones keep their fresh value; unknown ones stay', async () => {
    const record = { v: 1, contacts: { k: chat('k') }, demo: false, bootstrap: ['http://node.invalid'], notify: { mode: 'silent' }, later: [1, 'two'] };
    const device = freshDevice({ 'lumrik.state': await sealState(record) });
    await enter(SEED.slice());
    assert.deepEqual(S.data.contacts, record.contacts);
    assert.deepEqual(S.data.bootstrap, ['http://node.invalid']);
    assert.deepEqual(S.data.notify, { mode: 'silent' }, 'replaced whole, not merged');
    assert.equal(S.data.demo, false);
    assert.deepEqual(S.data.later, [1, 'two']);
    persist();
    await saving;
    const again = await readState(device);
    assert.deepEqual(Object.keys(again), ['v', 'seen', 'seenAt', 'wiped', 'bootstrap', 'demo', 'notify', 'later', 'contacts']);
    assert.deepEqual(again.later, [1, 'two']);
  });

  test('a stored state without notify gets notifications on with sound', async () => {
    freshDevice({ 'lumrik.state': await sealState({ v: 1, contacts: {} }) });
    await enter(SEED.slice());
    assert.deepEqual(S.data.notify, { on: true, mode: 'sound' });
  });

  test('a stored "__proto__" field stays a plain field', async () => {
    const text = b64(await seal(mine.storageKey, te('{"v":1,"__proto__":{"polluted":true}}')));
    freshDevice({ 'lumrik.state': text });
    await enter(SEED.slice());
    assert.equal(Object.getPrototypeOf(S.data), Object.prototype);
    assert.equal(S.data.polluted, undefined);
    assert.equal({}.polluted, undefined);
  });

  test('old seen entries move into seenAt at the time of entering; seen is stored empty', async () => {
    const kept = Date.now() - 60000;
    const record = { v: 1, contacts: {}, seen: ['aa:1', 'bb:2', 'cc:3', 'dd:4', 7, null], seenAt: { 'dd:4': kept } };
    const device = freshDevice({ 'lumrik.state': await sealState(record) });
    const before = Date.now();
    await enter(SEED.slice());
    const after = Date.now();
    for (const key of ['aa:1', 'bb:2', 'cc:3']) {
      assert.ok(S.data.seenAt[key] >= before && S.data.seenAt[key] <= after, key);
    }
    assert.equal(S.data.seenAt['dd:4'], kept, 'an entry seenAt already holds keeps its time');
    assert.deepEqual(Object.keys(S.data.seenAt).sort(), ['aa:1', 'bb:2', 'cc:3', 'dd:4']);
    assert.equal(S.data.seenAt['aa:1'], S.data.seenAt['cc:3'], 'one reading of the clock');
    persist();
    await saving;
    assert.deepEqual((await readState(device)).seen, []);
  });

  const repairs = [
    ['missing', {}],
    ['null', { seenAt: null, wiped: null }],
    ['lists', { seenAt: ['x'], wiped: ['y'] }],
    ['text', { seenAt: 'x', wiped: 'y' }],
  ];
  for (const [name, fields] of repairs) {
    test(`seenAt and wiped that are ${name} become empty records`, async () => {
      freshDevice({ 'lumrik.state': await sealState({ v: 1, contacts: {}, ...fields }) });
      await enter(SEED.slice());
      assert.deepEqual([S.data.seenAt, S.data.wiped, S.data.seen], [{}, {}, []]);
    });
  }

  test('entering resets the save flags, the open chat and the scratch record', async () => {
    freshDevice();
    S.saveOk = false;
    retrySave(Date.now());
    await saving;
    assert.ok(saveRetryAt > 0);
    S.open = 'c'.repeat(64);
    S.tmp = { mode: 'create', seed: SEED.slice(), pass: 'secret-1!', phrase: 'words' };
    await enter(SEED.slice());
    assert.equal(S.saveOk, true);
    assert.equal(saveRetryAt, 0);
    assert.equal(S.open, null);
    assert.deepEqual(S.tmp, {});
  });

  test('a text written while the device refused saves is still there after locking and unlocking', async () => {
    const device = freshDevice({ 'lumrik.state': await sealState({ v: 1, contacts: {} }) });
    await enter(SEED.slice());
    await saving;
    device.refuse = true;
    S.data.contacts.c = chat('c');
    persist();
    await saving;
    assert.equal(S.saveOk, false);
    lock();
    await enter(SEED.slice());
    assert.deepEqual(S.data.contacts, { c: chat('c') });
    assert.deepEqual((await readState(device)).contacts, {}, 'the device kept its older copy');
  });

  const overtaking = [
    ['a lock', () => lock(), 'unlock'],
    ['an erase', () => wipeDevice(), 'welcome'],
  ];
  for (const [name, overtake, screen] of overtaking) {
    test(`${name} while entering is not undone when the derivation ends`, async () => {
      freshDevice();
      const entering = enter(SEED.slice());
      overtake();
      await entering;
      assert.deepEqual([S.data, S.identity, S.seed, S.screen], [null, null, null, screen]);
    });
  }

  test('a seed of the wrong length fails before anything changes', async () => {
    freshDevice();
    S.tmp = { mode: 'restore', seed: null };
    await assert.rejects(enter(new Uint8Array(15)));
    assert.equal(S.data, null);
    assert.equal(S.screen, 'boot');
    assert.deepEqual(S.tmp, { mode: 'restore', seed: null });
  });
});

describe('contact lookup', () => {
  test('by own fields only, and nothing while locked', async () => {
    freshDevice();
    assert.equal(contact('a'.repeat(64)), undefined);
    await enter(SEED.slice());
    const id = 'a'.repeat(64);
    S.data.contacts[id] = chat(id);
    assert.equal(contact(id), S.data.contacts[id]);
    for (const key of ['b'.repeat(64), 'constructor', '__proto__', 'toString']) assert.equal(contact(key), undefined, key);
  });
});
