import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  hex, unhex, rand, newSeed, seedToPhrase, phraseToSeed, identityFromSeed, isAccountId, xPubFromPriv, dh, ephemeral,
  CONS, VOWS, WORD_RE,
} from '../../../core/index.js';
import { vectors, rejectsWith } from './fixtures.js';

const I = vectors('identity');
const SEED = unhex('00112233445566778899aabbccddeeff');
const phraseError = (code, fields = {}) => (e) => {
  assert.equal(e.message, code);
  assert.equal(e.code, code);
  for (const [k, v] of Object.entries(fields)) assert.equal(e[k], v, k);
  return true;
};

test('alphabets and word pattern', () => {
  assert.equal(CONS, 'bdfghjklmnprstvz');
  assert.equal(VOWS, 'aiou');
  for (const w of ['babab', 'zuzuz', 'damuh']) assert.ok(WORD_RE.test(w), w);
  for (const w of ['Babab', 'babab ', 'bababa', 'baba', 'cabab', 'beb ab', 'babeb', 'bxbab', 'aabab']) assert.ok(!WORD_RE.test(w), w);
});

test('a word carries its 16-bit value from the first letter down', async () => {
  for (const { value, word } of I.words) {
    const seed = new Uint8Array(16);
    seed[14] = value >> 8;
    seed[15] = value & 255;
    assert.equal((await seedToPhrase(seed)).split(' ')[7], word, `value ${value}`);
  }
  assert.deepEqual(I.words.map((w) => w.word), ['babab', 'babad', 'damuh', 'zuzuz']);
});

test('phrases of the fixed seeds, and round trips of random ones', async () => {
  for (const c of I.identities) {
    const phrase = await seedToPhrase(unhex(c.seed));
    assert.equal(phrase, c.phrase, c.name);
    assert.deepEqual(await phraseToSeed(phrase), unhex(c.seed));
  }
  const zero = (await seedToPhrase(new Uint8Array(16))).split(' ');
  assert.deepEqual(zero.slice(0, 8), Array(8).fill('babab'));
  for (let i = 0; i < 64; i++) {
    const seed = newSeed();
    const phrase = await seedToPhrase(seed);
    assert.match(phrase, /^[a-z]{5}( [a-z]{5}){8}$/);
    assert.deepEqual(await phraseToSeed(phrase), seed);
  }
});

test('seedToPhrase and identityFromSeed refuse seeds that are not 16 bytes', async () => {
  for (const seed of [new Uint8Array(0), new Uint8Array(15), new Uint8Array(17), new Uint8Array(32), undefined, 'abc']) {
    await rejectsWith(seedToPhrase(seed), 'seed must be 16 bytes');
    await rejectsWith(identityFromSeed(seed), 'seed must be 16 bytes');
  }
});

test('phraseToSeed reads the phrase however it was typed or pasted', async () => {
  const phrase = await seedToPhrase(SEED);
  const w = phrase.split(' ');
  const forms = [
    phrase.toUpperCase(),
    `  ${w.join('   ')}\n`,
    w.join('\n'),
    w.join(', '),
    w.join('\r\n\t'),
    w.map((x, i) => `${i + 1}. ${x}`).join(' '),
    w.map((x, i) => `${i + 1}${x}`).join(''),
    w.map((x) => x[0].toUpperCase() + x.slice(1)).join('-'),
    phrase.replaceAll('k', '\u212a'), // KELVIN SIGN lower-cases to k
  ];
  for (const text of forms) assert.deepEqual(await phraseToSeed(text), SEED, JSON.stringify(text));
});

test('phraseToSeed reports count, the first bad word, or a checksum mismatch', async () => {
  const w = (await seedToPhrase(SEED)).split(' ');
  const other = (i) => (w[i] === 'babab' ? 'babad' : 'babab');
  const withWord = (i, word) => w.map((x, j) => (j === i ? word : x)).join(' ');
  const cases = [
    ['empty', '', 'count', { count: 0 }],
    ['spaces only', '  \n ', 'count', { count: 0 }],
    ['eight words', w.slice(0, 8).join(' '), 'count', { count: 8 }],
    ['ten words', [...w, w[0]].join(' '), 'count', { count: 10 }],
    ['accent splits a word', withWord(2, 'b\u00e9bab'), 'count', { count: 10 }],
    ['letter c', withWord(3, 'cabab'), 'word', { index: 4 }],
    ['letter e', withWord(0, 'babeb'), 'word', { index: 1 }],
    ['letters q w x y', withWord(8, 'qwxyb'), 'word', { index: 9 }],
    ['four letters', withWord(4, 'baba'), 'word', { index: 5 }],
    ['six letters', withWord(5, 'bababa'), 'word', { index: 6 }],
    ['first bad word wins', w.map((x, j) => (j === 2 ? 'xxxxx' : j === 6 ? 'yyyyy' : x)).join(' '), 'word', { index: 3 }],
    ['not text', null, 'count', { count: 1 }],
  ];
  for (const [name, text, code, fields] of cases) await assert.rejects(phraseToSeed(text), phraseError(code, fields), name);
  for (let i = 0; i < 9; i++) await assert.rejects(phraseToSeed(withWord(i, other(i))), phraseError('checksum'), `word ${i + 1} replaced`);
  const swapped = [...w];
  [swapped[0], swapped[1]] = [swapped[1], swapped[0]];
  assert.notEqual(w[0], w[1]);
  await assert.rejects(phraseToSeed(swapped.join(' ')), phraseError('checksum'), 'two words swapped');
});

test('identityFromSeed derives the published keys and an agreement-only handle', async () => {
  for (const c of I.identities) {
    const me = await identityFromSeed(unhex(c.seed));
    assert.equal(me.id, c.id);
    assert.equal(hex(me.pub), c.pub);
    assert.equal(hex(me.storageKey), c.storage_key);
    assert.equal(hex(await xPubFromPriv(unhex(c.identity_priv))), c.pub);
    assert.deepEqual(Object.keys(me).sort(), ['id', 'priv', 'pub', 'storageKey']);
    assert.equal(me.priv.extractable, false);
    assert.ok(isAccountId(me.id));
  }
  const seed = rand(16);
  const a = await identityFromSeed(seed);
  const b = await identityFromSeed(seed.slice());
  assert.equal(a.id, b.id);
  assert.deepEqual(a.storageKey, b.storageKey);
  assert.notDeepEqual(a.storageKey, a.pub);
  const peer = await ephemeral();
  assert.deepEqual(await dh(a.priv, peer.pub), await dh(peer.priv, a.pub), 'priv belongs to pub');
});

test('isAccountId accepts exactly 64 lower-case hex digits', () => {
  const id = 'ab'.repeat(32);
  const cases = [
    [id, true],
    ['0123456789abcdef'.repeat(4), true],
    [id.toUpperCase(), false],
    [id.slice(1), false],
    [id + 'a', false],
    [id + '\n', false],
    [' ' + id.slice(1), false],
    ['g' + id.slice(1), false],
    ['', false],
    [null, false],
    [undefined, false],
    [123, false],
    [[id], false],
    [{ toString: () => id }, false],
  ];
  for (const [value, want] of cases) assert.equal(isAccountId(value), want, JSON.stringify(value));
});
