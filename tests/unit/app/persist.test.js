import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshDevice } from './account-device.js';
import { S } from '../../../app/state.js';
import { SAVE_RETRY_MS, persist, retrySave, saveQueued, saveRetryAt, saving } from '../../../app/persist.js';
import { lock, wipeDevice } from '../../../app/lock.js';
import { identityFromSeed } from '../../../core/index.js';
import { storedState } from './record-device.js';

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

const stored = async (device, key = identity.storageKey) => (await storedState(device, key))?.data;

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
    assert.equal(device.commits, 2);
    assert.equal((await stored(device)).n, 10);
    assert.equal(S.saveOk, true);
  });

  test('what is stored is sealed under the storage key, and no record name or byte shows a contact or a text', async () => {
    const id = 'ab'.repeat(32);
    const c = { id, name: 'Ann', msgs: [{ id: 'm1', dir: 'in', body: 'hello there', ts: 1, ttl: 0, read: true, exp: 0 }] };
    const device = unlocked(freshDevice(), { v: 1, contacts: { [id]: c }, seen: [], extra: 'kept' });
    persist();
    await saving;
    const got = await stored(device);
    assert.deepEqual(Object.keys(got), ['v', 'seen', 'extra', 'contacts']);
    assert.deepEqual(got.contacts[id].msgs, c.msgs);
    const names = (await storedState(device, identity.storageKey)).names;
    assert.equal(names.length, 3, 'the account, the chat and one chunk');
    for (const name of names) for (const secret of [id, id.slice(0, 16), 'm1', 'Ann']) assert.ok(!name.includes(secret), name);
    await assert.rejects(stored(device, (await identityFromSeed(OTHER)).storageKey));
  });

  const leaving = [
    ['locking', () => lock()],
    ['erasing', () => wipeDevice()],
    ['entering anew (the generation moves on)', () => (S.gen += 1)],
  ];
  for (const [name, leave] of leaving) {
    test(`${name} while a save seals leaves the stored state as it was`, async () => {
      const device = unlocked(freshDevice());
      persist();
      await saving;
      S.data.n = 1;
      persist();
      await untilSealing();
      leave();
      await saving;
      assert.equal(device.saves, 1);
      assert.equal((await stored(device))?.n, name === 'erasing' ? undefined : 0);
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
    assert.equal(device.commits, 1);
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
    assert.equal(device.commits, 1);
    // Saving works again: the sweep asks for nothing more.
    await tick(t0 + 10 * SAVE_RETRY_MS);
    assert.equal(tries.length, 3);
  });

  test('waiting for the chain never fails', async () => {
    unlocked(freshDevice());
    globalThis.indexedDB = {
      open() {
        throw new TypeError('not a storage error at all');
      },
    };
    persist();
    await assert.doesNotReject(saving);
    assert.equal(S.saveOk, false);
  });
});
