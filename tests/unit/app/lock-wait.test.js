import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { freshDevice } from './account-device.js';
import { S } from '../../../app/state.js';
import { env } from '../../../app/env.js';
import { store } from '../../../app/store.js';
import { FAIL_AT_KEY, FAIL_WAIT_MS, MAX_FAILS, failWait, fails, waitLeft } from '../../../app/fails.js';
import { checkPassword, lock, wipeDevice } from '../../../app/lock.js';
import { screen } from '../../../app/screen.js';
import { deliver } from '../../../app/send.js';
import { AUTO_LOCK_CHOICES, autoLock, lockIfIdle, noteActivity, setAutoLock } from '../../../app/idle.js';
import { sweep } from '../../../app/sweep.js';
import { b64, pbkdf2, rand, seal } from '../../../core/index.js';
import { PBKDF2_ITERATIONS } from '../../../app/vault.js';

const SEED = Uint8Array.from({ length: 16 }, (_, i) => i * 5 + 3);
const PASS = 'pw-1234!';
const T0 = 1_800_000_000_000;
let sealed;
async function sealedRecord() {
  if (!sealed) {
    const salt = rand(16);
    const key = await pbkdf2(PASS, salt, PBKDF2_ITERATIONS);
    sealed = JSON.stringify({ v: 1, salt: b64(salt), iter: PBKDF2_ITERATIONS, seed: b64(await seal(key, SEED)) });
  }
  return sealed;
}

// A clock the test owns: waiting moves it on at once, and every wait is noted.
const real = { ...env };
let clock;
let slept;
beforeEach(() => {
  clock = T0;
  slept = [];
  env.now = () => clock;
  env.sleep = async (ms) => {
    slept.push(ms);
    clock += ms;
  };
});
afterEach(() => Object.assign(env, real));

describe('the wait after a wrong password', () => {
  test('1, 2, 4 and 8 s after the first to the fourth wrong one in a row; nothing before the first', () => {
    assert.deepEqual([0, 1, 2, 3, 4, 5, 9].map(failWait), [0, 1, 2, 4, 8, 8, 8].map((s) => s * FAIL_WAIT_MS));
  });

  test('each try after a wrong one waits out its pause before it counts; the fifth still erases', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord() });
    for (let i = 1; i < MAX_FAILS; i++) {
      assert.equal(await checkPassword('wrong'), null);
      assert.equal(fails(), i);
      assert.equal(device.getItem(FAIL_AT_KEY), String(clock), 'the pause runs from the answer');
    }
    assert.deepEqual(slept, [1000, 2000, 4000]);
    assert.equal(await checkPassword('wrong'), null);
    assert.deepEqual(slept, [1000, 2000, 4000, 8000]);
    assert.deepEqual([S.screen, S.notice], ['welcome', 'wiped']);
    assert.equal(device.getItem(FAIL_AT_KEY), null, 'erasing forgets the pause with the count');
  });

  test('the right password after a wrong one still waits, then forgets count and pause', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord() });
    assert.equal(await checkPassword('wrong'), null);
    clock += 300;
    assert.deepEqual(await checkPassword(PASS), SEED);
    assert.deepEqual(slept, [700]);
    assert.deepEqual([device.getItem('lumrik.fails'), device.getItem(FAIL_AT_KEY), waitLeft(clock)], [null, null, 0]);
  });

  test('reopening the app does not end the pause: it is read back from the device', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord() });
    await checkPassword('wrong');
    await checkPassword('wrong');
    const held = Object.fromEntries(device.data);
    clock += 500;
    // A new start: the same device, nothing of this run in memory.
    freshDevice(held);
    assert.equal(waitLeft(clock), 1500);
    assert.equal(await checkPassword('wrong'), null);
    assert.deepEqual(slept, [1000, 1500]);
    assert.equal(fails(), 3);
  });

  const stored = [
    ['no time beside the count (an app that keeps none)', { 'lumrik.fails': '2' }, 0],
    ['a time that is no number', { 'lumrik.fails': '2', [FAIL_AT_KEY]: 'soon' }, 0],
    ['a clock set back an hour waits no longer than the whole pause', { 'lumrik.fails': '3', [FAIL_AT_KEY]: String(T0 + 3600_000) }, 4000],
    ['a pause long over', { 'lumrik.fails': '4', [FAIL_AT_KEY]: String(T0 - 9000) }, 0],
    ['part of a pause left', { 'lumrik.fails': '4', [FAIL_AT_KEY]: String(T0 - 3000) }, 5000],
  ];
  for (const [name, held, left] of stored) {
    test(`${name}: ${left} ms left`, () => {
      freshDevice(held);
      assert.equal(waitLeft(clock), left);
    });
  }

  test('a device that refuses writes still makes the next try wait', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord() });
    device.refuse = true;
    await checkPassword('wrong');
    assert.equal(waitLeft(clock), 1000);
    assert.equal(store.get(FAIL_AT_KEY), String(clock));
  });

  test('an erase while a try waits ends it without counting anything', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord(), 'lumrik.fails': '2', [FAIL_AT_KEY]: String(T0) });
    env.sleep = async (ms) => {
      slept.push(ms);
      wipeDevice();
    };
    assert.equal(await checkPassword('wrong'), undefined);
    assert.deepEqual(slept, [2000]);
    assert.deepEqual([...device.data.keys()], []);
    assert.equal(fails(), 0);
  });

  test('a second try while one waits is refused and counts nothing', async () => {
    freshDevice({ 'lumrik.vault': await sealedRecord(), 'lumrik.fails': '1', [FAIL_AT_KEY]: String(T0) });
    let wake;
    env.sleep = () => new Promise((r) => (wake = r));
    const first = checkPassword('wrong');
    assert.equal(await checkPassword('wrong'), undefined);
    wake();
    assert.equal(await first, null);
    assert.equal(fails(), 2);
  });
});

describe('locking an account left alone', () => {
  const unlocked = async (vault, autoLockS) => {
    freshDevice({ 'lumrik.vault': vault });
    Object.assign(S, { seed: SEED.slice(), identity: { id: 'a'.repeat(64) }, data: { v: 1, contacts: {} }, screen: 'main' });
    if (autoLockS !== undefined) S.data.autoLock = autoLockS;
    noteActivity(clock);
  };

  test('off by default and for anything but a choice; the choices run from off to an hour', async () => {
    await unlocked(await sealedRecord());
    assert.equal(autoLock(), 0);
    assert.deepEqual(AUTO_LOCK_CHOICES, [0, 60, 300, 900, 3600]);
    for (const v of [45, '60', -1, null]) {
      S.data.autoLock = v;
      assert.equal(autoLock(), 0, String(v));
    }
    clock += 86400_000;
    assert.equal(lockIfIdle(clock), false);
    assert.equal(S.screen, 'main');
  });

  test('the sweep locks once the chosen time passes with nobody using the app, not a moment before', async () => {
    await unlocked(await sealedRecord());
    setAutoLock(300);
    clock += 299_000;
    noteActivity(clock);
    clock += 299_999;
    sweep();
    assert.equal(S.screen, 'main', 'a use of the app starts the time again');
    clock += 1;
    sweep();
    assert.deepEqual([S.screen, S.data, S.seed], ['unlock', null, null]);
  });

  test('without an app lock there is nothing to lock with, and the account stays open', async () => {
    await unlocked(JSON.stringify({ v: 1, seed: b64(SEED) }), 60);
    clock += 3600_000;
    assert.equal(lockIfIdle(clock), false);
    assert.equal(S.screen, 'main');
  });
});

describe('what locking and erasing let go of', () => {
  const leaves = [['locking', () => lock()], ['erasing', () => wipeDevice()]];
  for (const [name, leave] of leaves) {
    test(`${name}: the seed's bytes are overwritten, the screen forgets what it drew, a send under way ends at once`, async () => {
      freshDevice({ 'lumrik.vault': await sealedRecord() });
      const seed = SEED.slice();
      const m = { id: 'm1', dir: 'out', body: 'hi', ts: T0, ttl: 0, exp: 0, status: 'sending' };
      Object.assign(S, { seed, identity: { id: 'a'.repeat(64) }, data: { v: 1, contacts: {} }, screen: 'main' });
      // A send its node holds until the exchange is given up.
      let ended = false;
      let give;
      S.client = {
        send: () => new Promise((resolve, reject) => (give = reject)),
        close: () => {
          ended = true;
          give(new Error('client closed'));
        },
      };
      const sending = deliver('b'.repeat(64), m, {});
      let dropped = 0;
      const keep = screen.dropped;
      screen.dropped = () => (dropped += 1);
      try {
        leave();
      } finally {
        screen.dropped = keep;
      }
      assert.deepEqual([...seed], new Array(16).fill(0));
      assert.equal(dropped, 1);
      assert.equal(ended, true);
      await sending;
      assert.equal(S.client, null);
    });
  }
});
