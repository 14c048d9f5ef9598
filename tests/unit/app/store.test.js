import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore, store } from '../../../app/store.js';
import { PBKDF2_MAX_ITERATIONS, PBKDF2_MIN_ITERATIONS, vault } from '../../../app/vault.js';

// A device medium holding `held`, refusing writes and reads as told.
function device({ held = {}, refuseWrites = false, refuseReads = false } = {}) {
  const data = new Map(Object.entries(held));
  return {
    data,
    getItem(k) {
      if (refuseReads) throw new Error('SecurityError');
      return data.has(k) ? data.get(k) : null;
    },
    setItem(k, v) {
      if (refuseWrites) throw new Error('QuotaExceededError');
      data.set(k, v);
    },
    removeItem(k) {
      if (refuseWrites) throw new Error('SecurityError');
      data.delete(k);
    },
  };
}

describe('local store: the device wins over memory', () => {
  test('an accepted write is read back and reported', () => {
    const d = device();
    const s = createStore(() => d);
    assert.equal(s.set('k', 'v'), true);
    assert.equal(s.get('k'), 'v');
    assert.equal(d.data.get('k'), 'v');
  });

  // `set` serves everything but the vault record: after a refusal the newer
  // memory copy is read back. `propose` leaves the device's record in force.
  const refused = [
    ['set, the device holding an older value', 'set', { k: 'old' }, 'new'],
    ['set, the device holding nothing', 'set', {}, 'new'],
    ['set, the device holding an empty text', 'set', { k: '' }, 'new'],
    ['propose, the device holding an older value', 'propose', { k: 'old' }, 'old'],
    ['propose, the device holding nothing', 'propose', {}, 'new'],
    ['propose, an empty text on the device is a value, not a gap', 'propose', { k: '' }, ''],
  ];
  for (const [name, how, held, want] of refused) {
    test(`a refused write by ${name} reads back ${JSON.stringify(want)}`, () => {
      const d = device({ held });
      const s = createStore(() => d);
      d.setItem = () => {
        throw new Error('QuotaExceededError');
      };
      assert.equal(s[how]('k', 'new'), false);
      assert.equal(s.get('k'), want);
    });
  }

  test('after a refused removal, a refused proposal fills the gap: the erased record is not back', () => {
    const d = device({ held: { k: 'erased' }, refuseWrites: true });
    const s = createStore(() => d);
    s.del('k');
    assert.equal(s.get('k'), null);
    assert.equal(s.propose('k', 'new'), false);
    assert.equal(s.get('k'), 'new');
  });

  test('once the device takes a write again, its value is read', () => {
    const d = device({ held: { k: 'old' } });
    const s = createStore(() => d);
    const take = d.setItem.bind(d);
    d.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    s.set('k', 'offline');
    assert.equal(s.get('k'), 'offline');
    d.setItem = take;
    assert.equal(s.set('k', 'back'), true);
    d.data.set('k', 'changed on the device');
    assert.equal(s.get('k'), 'changed on the device');
  });

  const unreachable = [
    ['reads fail', () => device({ refuseReads: true, refuseWrites: true })],
    ['the medium cannot be reached at all', () => {
      throw new Error('SecurityError');
    }],
  ];
  for (const [name, medium] of unreachable) {
    test(`${name}: the app runs from memory`, () => {
      const s = createStore(medium);
      assert.equal(s.get('k'), null);
      assert.equal(s.set('k', 'v'), false);
      assert.equal(s.get('k'), 'v');
      s.del('k');
      assert.equal(s.get('k'), null);
    });
  }

  test('del removes from memory and device; a refused removal reads as done until the app closes', () => {
    const d = device();
    const s = createStore(() => d);
    s.set('k', 'v');
    s.del('k');
    assert.equal(s.get('k'), null);
    assert.equal(d.data.has('k'), false);

    const stuck = device({ held: { k: 'disk' }, refuseWrites: true });
    const t = createStore(() => stuck);
    t.set('k', 'mem');
    t.del('k');
    assert.equal(t.get('k'), null);
    assert.equal(stuck.data.get('k'), 'disk');
  });

  test('a medium that recovers is used again', () => {
    let d = null;
    const s = createStore(() => {
      if (!d) throw new Error('gone');
      return d;
    });
    assert.equal(s.set('k', 'mem'), false);
    d = device();
    assert.equal(s.set('k', 'disk'), true);
    assert.equal(d.data.get('k'), 'disk');
  });
});

// A sealed record is read only when its iteration count lies within bounds:
// one far above would freeze every check, each counted as a wrong try.
function sealedIters() {
  const rec = (iter) => ({ v: 1, salt: 'AAAAAAAAAAAAAAAAAAAAAA==', iter, seed: 'AAAA' });
  const rows = [
    [PBKDF2_MIN_ITERATIONS - 1, false],
    [PBKDF2_MIN_ITERATIONS, true],
    [PBKDF2_MAX_ITERATIONS, true],
    [PBKDF2_MAX_ITERATIONS + 1, false],
    [1e12, false],
    [600000.5, false],
    ['600000', false],
    [null, false],
  ];
  return rows.map(([iter, readable]) => [
    `a sealed record with the count ${JSON.stringify(iter)}`,
    JSON.stringify(rec(iter)),
    readable ? rec(iter) : null,
  ]);
}

describe('vault record', () => {
  // Node has no persistent medium, so the page's store runs from memory here.
  const cases = [
    ['absent', null, null],
    ['not JSON', '{"v":1,', null],
    ['a number', '42', null],
    ['a list', '[1]', null],
    ['JSON null', 'null', null],
    ['a text', '"seed"', null],
    ['a plain record', '{"v":1,"seed":"AAAAAAAAAAAAAAAAAAAAAA=="}', { v: 1, seed: 'AAAAAAAAAAAAAAAAAAAAAA==' }],
    ...sealedIters(),
  ];
  for (const [name, stored, want] of cases) {
    test(name, () => {
      if (stored === null) store.del('lumrik.vault');
      else store.set('lumrik.vault', stored);
      assert.deepEqual(vault(), want);
    });
  }
});
