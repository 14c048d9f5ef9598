import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import { sweep } from '../../../app/sweep.js';
import { persist, saving } from '../../../app/persist.js';
import { openAccount, closeAccount, addContact, device, idOf, win, T0, SEC } from './messaging-kit.js';

const A = idOf(1);

beforeEach(() => openAccount());
afterEach(() => closeAccount());

describe('sweep: erasing what ran out', () => {
  test('every kind and status whose exp is reached goes; exp 0 and timer notes stay', () => {
    const c = addContact(A);
    const at = (id, fields) => ({ id, ts: T0 - 60 * SEC, ...fields });
    c.msgs.push(
      at('in-due', { dir: 'in', body: 'x', ttl: 30, read: true, exp: T0 }),
      at('in-later', { dir: 'in', body: 'x', ttl: 30, read: true, exp: T0 + 1 }),
      at('in-unread', { dir: 'in', body: 'x', ttl: 30, read: false, exp: 0 }),
      at('sent-due', { dir: 'out', body: 'x', ttl: 30, exp: T0 - 1, status: 'sent' }),
      at('failed-due', { dir: 'out', body: 'x', ttl: 30, exp: T0, status: 'failed' }),
      at('sending-due', { dir: 'out', body: 'x', ttl: 30, exp: T0, status: 'sending' }),
      at('plain', { dir: 'out', body: 'x', ttl: 0, exp: 0, status: 'sent' }),
      at('note', { dir: 'sys', v: 30 }),
    );
    sweep();
    assert.deepEqual(c.msgs.map((m) => m.id), ['in-later', 'in-unread', 'plain', 'note']);
  });

  test('a removal is saved', async () => {
    const c = addContact(A);
    c.msgs.push({ id: 'x', dir: 'in', body: 'x', ttl: 30, read: true, exp: T0 });
    await saving;
    const commits = device.commits;
    sweep();
    await saving;
    assert.equal(device.commits, commits + 1);
  });

  test('with no account unlocked it does nothing', () => {
    S.data = null;
    assert.doesNotThrow(() => sweep());
  });
});

describe('sweep: a refused save is retried every 10 s', () => {
  test('the first retry at the next tick, then every 10 s until the device takes it', async () => {
    device.refuse = true;
    persist();
    await saving;
    assert.equal(S.saveOk, false);
    const tries = [];
    for (let s = 1; s <= 30; s++) {
      win.time = T0 + s * SEC;
      // Room again on the device after 20 s.
      if (s === 20) device.refuse = false;
      const before = device.saves;
      sweep();
      await saving;
      if (device.saves > before) tries.push(s);
    }
    assert.deepEqual(tries, [1, 12, 23]);
    assert.equal(S.saveOk, true);
    assert.equal(device.commits, 1);
  });
});
