import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore, store } from '../../../app/store.js';
import { vault } from '../../../app/vault.js';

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

  test('after a refused write the older device value stays in force', () => {
    const d = device({ held: { 'lumrik.vault': 'old' } });
    d.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    const s = createStore(() => d);
    assert.equal(s.set('lumrik.vault', 'new'), false);
    assert.equal(s.get('lumrik.vault'), 'old');
  });

  test('after a refused write memory fills a key the device does not hold', () => {
    const s = createStore(() => device({ refuseWrites: true }));
    assert.equal(s.set('k', 'new'), false);
    assert.equal(s.get('k'), 'new');
  });

  test('an empty text on the device is a value, not a gap', () => {
    const d = device({ held: { k: '' } });
    d.setItem = () => {
      throw new Error('full');
    };
    const s = createStore(() => d);
    s.set('k', 'mem');
    assert.equal(s.get('k'), '');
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

  test('del removes from memory and device; a refused removal leaves the device value', () => {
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
    assert.equal(t.get('k'), 'disk');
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
  ];
  for (const [name, stored, want] of cases) {
    test(name, () => {
      if (stored === null) store.del('lumrik.vault');
      else store.set('lumrik.vault', stored);
      assert.deepEqual(vault(), want);
    });
  }
});
