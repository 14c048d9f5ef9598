import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshDevice } from './account-device.js';
import { S } from '../../../app/state.js';
import { SAVE_RETRY_MS, persist, retrySave, saveQueued, saveRetryAt, saving } from '../../../app/persist.js';
import { lock, wipeDevice } from '../../../app/lock.js';
import { identityFromSeed, open, td, unb64 } from '../../../core/index.js';

const SEED = Uint8Array.from({ length: 16 }, (_, i) => 200 - i);
const OTHER = Uint8Array.from({ length: 16 }, (_, i) => i);
const identity = await identityFromSeed(SEED);

// An unlocked account without the rest of entering (no network loop).
function unlocked(device, data = { v: 1, contacts: {}, n: 0 }) {
  S.seed = SEED;
  S.identity = { ...identity };
  S.data = data;
  return device;
}

const stored = async (text, key = identity.storageKey) => JSON.parse(td(await open(key, unb64(text))));

// Waits until the save asked for has begun reading the state and is sealing.
async function untilSealing() {
  while (saveQueued) await Promise.resolve();
}

describe('the save chain', () => {
  test('ten changes while a save seals give exactly one more save, holding all ten', async () => {
    const device = unlocked(freshDevice());
    persist();
    await untilSealing();
    for (let i = 1; i <= 10; i++) {
      S.data.n = i;
      persist();
    }
    assert.equal(saveQueued, true);
    await saving;
    const saves = device.written('lumrik.state');
    assert.equal(saves.length, 2);
    assert.equal((await stored(saves[0])).n, 0, 'the first save read the state as it began');
    assert.equal((await stored(saves[1])).n, 10);
    assert.equal(S.saveOk, true);
  });

  test('what is stored is the state\u2019s JSON sealed under the storage key, fields in order', async () => {
    const device = unlocked(freshDevice(), { v: 1, contacts: { x: { id: 'x' } }, seen: [], extra: 'kept' });
    persist();
    await saving;
    const text = device.getItem('lumrik.state');
    assert.match(text, /^[A-Za-z0-9+/]+=*$/);
    assert.deepEqual(Object.keys(await stored(text)), ['v', 'contacts', 'seen', 'extra']);
    await assert.rejects(stored(text, (await identityFromSeed(OTHER)).storageKey));
  });

  const leaving = [
    ['locking', () => lock()],
    ['erasing', () => wipeDevice()],
    ['entering anew (the generation moves on)', () => (S.gen += 1)],
  ];
  for (const [name, leave] of leaving) {
    test(`${name} while a save seals leaves the stored state as it was`, async () => {
      const device = unlocked(freshDevice({ 'lumrik.state': 'OLD' }));
      persist();
      await untilSealing();
      leave();
      await saving;
      assert.deepEqual(device.written('lumrik.state'), []);
      if (name !== 'erasing') assert.equal(device.getItem('lumrik.state'), 'OLD');
      assert.equal(S.saveOk, true);
    });
  }

  test('with no account unlocked nothing is saved', async () => {
    const device = freshDevice();
    persist();
    assert.equal(saveQueued, false);
    await saving;
    assert.deepEqual(device.writes, []);
  });

  test('a save that fails to seal counts as refused, and the chain goes on', async () => {
    const device = unlocked(freshDevice());
    S.identity.storageKey = new Uint8Array(5);
    persist();
    await saving;
    assert.equal(S.saveOk, false);
    S.identity = { ...identity };
    persist();
    await saving;
    assert.equal(S.saveOk, true);
    assert.equal(device.written('lumrik.state').length, 1);
  });
});

describe('a device that refuses saves', () => {
  test('saveOk drops; the sweep retries at its next tick, then every 10 s until a save succeeds', async () => {
    const device = unlocked(freshDevice());
    device.refuse = true;
    persist();
    await saving;
    assert.equal(S.saveOk, false);

    const t0 = saveRetryAt + 1;
    const tries = [];
    const tick = async (now) => {
      retrySave(now);
      const asked = saveQueued;
      await saving;
      if (asked) tries.push(now);
    };
    await tick(t0);
    await tick(t0 + 1000);
    await tick(t0 + SAVE_RETRY_MS);
    await tick(t0 + SAVE_RETRY_MS + 1);
    assert.deepEqual(tries, [t0, t0 + SAVE_RETRY_MS + 1]);
    assert.equal(saveRetryAt, t0 + 2 * SAVE_RETRY_MS + 1);

    device.refuse = false;
    await tick(t0 + 2 * SAVE_RETRY_MS + 2);
    assert.equal(S.saveOk, true);
    assert.equal(device.written('lumrik.state').length, 1);
    // Saving works again: the sweep asks for nothing more.
    await tick(t0 + 10 * SAVE_RETRY_MS);
    assert.equal(tries.length, 3);
  });

  test('waiting for the chain never fails', async () => {
    const device = unlocked(freshDevice());
    device.setItem = () => {
      throw new TypeError('not a storage error at all');
    };
    persist();
    await assert.doesNotReject(saving);
    assert.equal(S.saveOk, false);
  });
});
