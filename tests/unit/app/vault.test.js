import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshDevice } from './account-device.js';
import { S } from '../../../app/state.js';
import { PBKDF2_ITERATIONS, openVault, saveVault, vault } from '../../../app/vault.js';
import { MAX_FAILS, fails } from '../../../app/fails.js';
import { MIN_PASSPHRASE, passwordProblem, strongEnough } from '../../../app/password.js';
import { checkPassword, lock, wipeDevice } from '../../../app/lock.js';
import { env } from '../../../app/env.js';
import { b64, hex, pbkdf2, rand, seal } from '../../../core/index.js';

const SEED = Uint8Array.from({ length: 16 }, (_, i) => i * 7 + 1);

// A sealed record as a build writing `iter` would have written it; each
// derivation takes a while, so one record per password and count serves all.
const records = new Map();
async function sealedRecord(pass, iter = PBKDF2_ITERATIONS, seed = SEED) {
  const name = `${pass}/${iter}/${hex(seed)}`;
  if (!records.has(name)) {
    const salt = rand(16);
    const key = await pbkdf2(pass, salt, iter);
    records.set(name, JSON.stringify({ v: 1, salt: b64(salt), iter, seed: b64(await seal(key, seed)) }));
  }
  return records.get(name);
}

describe('password rules, in order', () => {
  const cases = [
    ['7 characters with all three kinds', 'ab1!xyz', 'ab1!xyz', 'pass.short'],
    ['short beats mismatch', 'ab1!', 'other', 'pass.short'],
    ['a character outside the BMP counts twice (7 units)', 'ab1😀cd', 'ab1😀cd', 'pass.short'],
    ['… and 8 units pass', 'ab1😀cde', 'ab1😀cde', null],
    ['letters, digits and spaces', 'abc 123 def', 'abc 123 def', 'pass.weak'],
    ['letters and digits only', 'abcd1234', 'abcd1234', 'pass.weak'],
    ['no number', 'abcdefg!', 'abcdefg!', 'pass.weak'],
    ['no letter', '1234567!', '1234567!', 'pass.weak'],
    ['weak beats mismatch', 'abcd1234', 'abcd1235', 'pass.weak'],
    ['ideographic space is white space', 'pass1234\u3000', 'pass1234\u3000', 'pass.weak'],
    ['tab to carriage return are white space', 'pass1234\t\r', 'pass1234\t\r', 'pass.weak'],
    ['line and paragraph separators, BOM are white space', 'pass1234\u2028\u2029\uFEFF', 'pass1234\u2028\u2029\uFEFF', 'pass.weak'],
    ['CJK full stop is the third kind', '密码abc12。', '密码abc12。', null],
    ['full-width exclamation mark is the third kind', 'Passw0rd！', 'Passw0rd！', null],
    ['a combining mark is the third kind', 'pass1234\u0301', 'pass1234\u0301', null],
    ['another script\u2019s digits are numbers', 'abcd\u0661\u0662\u0663!', 'abcd\u0661\u0662\u0663!', null],
    ['a Roman numeral is a number', 'abcd\u216b\u216b!x', 'abcd\u216b\u216b!x', null],
    ['a control character other than white space is the third kind', 'pass1234\u0007', 'pass1234\u0007', null],
    ['a passphrase of words, 20 units or more, needs no other kind', 'correct horse battery staple', 'correct horse battery staple', null],
    ['… 20 letters exactly', 'a'.repeat(20), 'a'.repeat(20), null],
    ['… 19 are still a password and weak', 'a'.repeat(19), 'a'.repeat(19), 'pass.weak'],
    ['… and must still be typed the same twice', 'correct horse battery staple', 'correct horse battery stable', 'pass.mismatch'],
    ['two different valid entries', 'abc123!x', 'abc123!y', 'pass.mismatch'],
    ['the same valid entry twice', 'abc123!x', 'abc123!x', null],
  ];
  for (const [name, first, second, expected] of cases) {
    test(name, () => {
      assert.equal(passwordProblem(first, second), expected);
      if (expected === 'pass.weak') assert.equal(strongEnough(first), false);
      if (expected === null && first.length < MIN_PASSPHRASE) assert.equal(strongEnough(first), true);
    });
  }
});

describe('vault record', () => {
  test('two saves of one password: different salts and sealed seeds, both open', async () => {
    const device = freshDevice();
    assert.equal(await saveVault(SEED, 'abc123!x'), true);
    const first = device.getItem('lumrik.vault');
    assert.equal(await saveVault(SEED, 'abc123!x'), true);
    const second = device.getItem('lumrik.vault');
    const [a, b] = [JSON.parse(first), JSON.parse(second)];
    for (const rec of [a, b]) {
      assert.deepEqual(Object.keys(rec), ['v', 'salt', 'iter', 'seed']);
      assert.equal(rec.v, 1);
      assert.equal(rec.iter, PBKDF2_ITERATIONS);
      assert.equal(rec.salt.length, 24);
      assert.equal(rec.seed.length, 60);
    }
    assert.notEqual(a.salt, b.salt);
    assert.notEqual(a.seed, b.seed);
    assert.deepEqual(await openVault('abc123!x'), SEED);
    device.data.set('lumrik.vault', first);
    assert.deepEqual(await openVault('abc123!x'), SEED);
  });

  test('no password, or an empty one, stores the plain form, which opens whatever is given', async () => {
    for (const pass of [undefined, null, '']) {
      const device = freshDevice();
      assert.equal(await saveVault(SEED, pass), true);
      const rec = JSON.parse(device.getItem('lumrik.vault'));
      assert.deepEqual(rec, { v: 1, seed: b64(SEED) });
      assert.deepEqual(await openVault(), SEED);
      assert.deepEqual(await openVault('anything'), SEED);
    }
  });

  test('a record written with another iteration count opens with its own', async () => {
    freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!', PBKDF2_ITERATIONS + 1) });
    assert.deepEqual(await openVault('pw-1234!'), SEED);
  });

  test('the password is normalised for the key: a full-width form opens the same record', async () => {
    freshDevice({ 'lumrik.vault': await sealedRecord('Pass1234!') });
    assert.deepEqual(await openVault('Ｐａｓｓ１２３４！'), SEED);
  });

  const failing = [
    ['no record', null, 'x'],
    ['a record that is not JSON', '{"v":1,', 'x'],
    ['a record without a seed', '{"v":1}', 'x'],
    ['a plain seed of the wrong length', JSON.stringify({ v: 1, seed: b64(rand(15)) }), 'x'],
    ['a plain seed that is not Base64', JSON.stringify({ v: 1, seed: '***' }), 'x'],
    ['a sealed record without an iteration count', JSON.stringify({ v: 1, salt: b64(rand(16)), seed: b64(rand(44)) }), 'x'],
    ['a sealed record with a count of 0', JSON.stringify({ v: 1, salt: b64(rand(16)), iter: 0, seed: b64(rand(44)) }), 'x'],
    ['a sealed record, no password given', 'SEALED', undefined],
    ['a sealed record, wrong password', 'SEALED', 'pw-1234?'],
  ];
  for (const [name, text, pass] of failing) {
    test(`opening fails: ${name}`, async () => {
      const rec = text === 'SEALED' ? await sealedRecord('pw-1234!') : text;
      freshDevice(rec === null ? {} : { 'lumrik.vault': rec });
      await assert.rejects(openVault(pass));
    });
  }

  test('a failure names no secret: neither the password nor the seed is in the error', async () => {
    freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!') });
    const secrets = ['pw-1234!', 'pw-1234?', hex(SEED), b64(SEED)];
    const error = await openVault('pw-1234?').catch((e) => e);
    const said = [error.message, String(error.cause ?? ''), error.stack].join(' ');
    assert.ok(secrets.every((s) => !said.includes(s)));
  });

  // A password change running its slow derivation when the account goes:
  // the record must not land after an erase, or after a lock or another enter.
  const overtaken = [
    ['an erase', () => wipeDevice()],
    ['a lock', () => lock()],
    ['another enter', () => (S.gen += 1)],
  ];
  for (const [name, overtake] of overtaken) {
    test(`a record still being sealed when ${name} comes is not written`, async () => {
      const before = JSON.stringify({ v: 1, seed: b64(SEED) });
      const device = freshDevice({ 'lumrik.vault': before });
      S.data = { v: 1 };
      const saved = saveVault(SEED, 'abc123!x');
      overtake();
      assert.equal(await saved, false);
      assert.deepEqual(device.written('lumrik.vault'), []);
      if (name !== 'an erase') assert.equal(device.getItem('lumrik.vault'), before);
    });
  }

  test('a refused write reports false and leaves the older record in force', async () => {
    const device = freshDevice({ 'lumrik.vault': JSON.stringify({ v: 1, seed: b64(SEED) }) });
    device.refuse = true;
    assert.equal(await saveVault(rand(16), 'abc123!x'), false);
    assert.equal(vault().salt, undefined);
    assert.deepEqual(await openVault(), SEED);
  });
});

describe('failure counter', () => {
  const cases = [
    [undefined, 0],
    ['3', 3],
    ['0', 0],
    ['', 0],
    ['x', 0],
    ['-1', 0],
    ['2.5', 0],
    ['4 ', 0],
  ];
  for (const [stored, n] of cases) {
    test(`${JSON.stringify(stored)} reads as ${n}`, () => {
      freshDevice(stored === undefined ? {} : { 'lumrik.fails': stored });
      assert.equal(fails(), n);
    });
  }
});

describe('checking a password', () => {
  // The pauses between tries have tests of their own; here they pass at once.
  const realSleep = env.sleep;
  before(() => {
    env.sleep = async () => {};
  });
  after(() => {
    env.sleep = realSleep;
  });

  test('the try is stored before the check ends; a right one deletes the counter', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!'), 'lumrik.fails': '2' });
    const running = checkPassword('pw-1234!');
    assert.equal(device.getItem('lumrik.fails'), '3', 'counted as the check begins');
    assert.deepEqual(await running, SEED);
    assert.equal(device.getItem('lumrik.fails'), null);
    assert.equal(fails(), 0);
  });

  test('a second call during a check returns undefined and counts nothing', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!') });
    const first = checkPassword('wrong');
    assert.equal(await checkPassword('wrong'), undefined);
    assert.equal(device.getItem('lumrik.fails'), '1');
    assert.equal(await first, null);
    assert.equal(fails(), 1);
    // The flag is cleared again once the check is over.
    assert.equal(await checkPassword('wrong'), null);
    assert.equal(fails(), 2);
  });

  test('four wrong, then right: in; the next wrong one counts 1 again', async () => {
    freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!') });
    for (let i = 1; i < MAX_FAILS; i++) {
      assert.equal(await checkPassword(`wrong${i}`), null);
      assert.equal(fails(), i);
    }
    assert.deepEqual(await checkPassword('pw-1234!'), SEED);
    assert.equal(localStorage.getItem('lumrik.fails'), null);
    assert.equal(await checkPassword('wrong'), null);
    assert.equal(localStorage.getItem('lumrik.fails'), '1');
  });

  test('the fifth wrong one in a row erases the device, keeps the language, and leaves the notice', async () => {
    const device = freshDevice({
      'lumrik.vault': await sealedRecord('pw-1234!'),
      'lumrik.fails': '4',
      'lumrik.state': 'c2VhbGVk',
      'lumrik.lang': 'ja',
    });
    S.vaultOk = false;
    S.tmp = { mode: 'create', seed: SEED, pass: 'typed' };
    assert.equal(await checkPassword('wrong'), null);
    assert.deepEqual([...device.data.keys()], ['lumrik.lang']);
    assert.equal(S.notice, 'wiped');
    assert.equal(S.screen, 'welcome');
    assert.deepEqual(S.tmp, {});
    assert.equal(S.vaultOk, true);
  });

  // The device keeps the count at 1 whatever is written: it refuses every
  // write, or takes them and reads back an older value all the same.
  const stuckAtOne = [
    ['refuses every write', (d) => (d.refuse = true)],
    ['takes writes but reads back an old count', (d) => (d.getItem = (k) => (k === 'lumrik.fails' ? '1' : d.data.get(k) ?? null))],
  ];
  for (const [name, fault] of stuckAtOne) {
    test(`a device that ${name} still erases at the fifth wrong try`, async () => {
      const device = freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!'), 'lumrik.fails': '1' });
      fault(device);
      for (let n = 2; n < MAX_FAILS; n++) {
        assert.equal(await checkPassword('wrong'), null);
        assert.equal(fails(), n);
      }
      assert.equal(await checkPassword('wrong'), null);
      assert.deepEqual([S.screen, S.notice], ['welcome', 'wiped']);
    });
  }

  test('on a device that refuses writes, a right password still clears the count for this run', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!'), 'lumrik.fails': '3' });
    device.refuse = true;
    assert.deepEqual(await checkPassword('pw-1234!'), SEED);
    assert.equal(fails(), 0);
    assert.equal(await checkPassword('wrong'), null);
    assert.equal(fails(), 1);
    assert.equal(S.screen, 'boot', 'not erased');
  });

  test('a counter already past five still erases at the next wrong try', async () => {
    const device = freshDevice({ 'lumrik.vault': await sealedRecord('pw-1234!'), 'lumrik.fails': '9' });
    assert.equal(await checkPassword('wrong'), null);
    assert.equal(device.getItem('lumrik.vault'), null);
  });
});

describe('leaving the account', () => {
  const unlocked = () => {
    S.seed = SEED;
    S.identity = { id: 'a'.repeat(64) };
    S.data = { v: 1 };
    S.open = 'b'.repeat(64);
  };

  test('lock drops the account from memory, writes nothing and shows unlock', () => {
    const held = { 'lumrik.vault': '{"v":1}', 'lumrik.state': 'x', 'lumrik.fails': '2' };
    const device = freshDevice(held);
    unlocked();
    lock();
    assert.deepEqual([S.seed, S.identity, S.data, S.open, S.screen], [null, null, null, null, 'unlock']);
    assert.deepEqual(Object.fromEntries(device.data), held);
    assert.deepEqual(device.writes, []);
  });

  const notices = [
    ['the text key "wiped"', 'wiped', 'wiped'],
    ['nothing', undefined, null],
  ];
  for (const [name, notice, expected] of notices) {
    test(`erasing with ${name} leaves the notice ${expected}`, () => {
      freshDevice({ 'lumrik.vault': '{"v":1}' });
      unlocked();
      wipeDevice(notice);
      assert.equal(S.notice, expected);
      assert.deepEqual([S.seed, S.identity, S.data, S.open, S.screen], [null, null, null, null, 'welcome']);
      assert.equal(vault(), null);
    });
  }
});
