import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  te, unhex, concat, rand, hkdf, seal, dh, ephemeral, identityFromSeed, sealMessage, openMessage, MIN_ENVELOPE, PAD,
} from '../../../core/index.js';
import { rejectsWith, rejectsAny, flipped } from './fixtures.js';

const alice = await identityFromSeed(unhex('000102030405060708090a0b0c0d0e0f'));
const bob = await identityFromSeed(unhex('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff'));
const carol = await identityFromSeed(rand(16));

// The envelope built by hand from the primitives, with any padded body.
async function handMade(sender, R, padded, version = 0x01) {
  const e = await ephemeral();
  const dh1 = await dh(e.priv, R);
  const k1 = await hkdf(dh1, concat(e.pub, R), 'lumrik-e2e-k1', 32);
  const dh2 = await dh(sender.priv, R);
  const k2 = await hkdf(concat(dh1, dh2), concat(e.pub, R, sender.pub), 'lumrik-e2e-k2', 32);
  return concat(Uint8Array.of(version), e.pub, await seal(k1, sender.pub), await seal(k2, padded));
}

const lengthPrefixed = (L, body, total) => {
  const out = new Uint8Array(total);
  new DataView(out.buffer).setUint32(0, L);
  out.set(body, 4);
  return out;
};

test('envelope sizes: 121 + 256m bytes, one block up to 252 payload bytes', async () => {
  assert.equal(MIN_ENVELOPE, 377);
  assert.equal(PAD, 256);
  const overhead = '{"b":""}'.length;
  const cases = [
    [2, 377], // {}
    [252, 377],
    [253, 633],
    [508, 633],
    [509, 889],
    [28_412, 28_537],
    [28_413, 28_793],
  ];
  for (const [textLen, envLen] of cases) {
    const payload = textLen === 2 ? {} : { b: 'x'.repeat(textLen - overhead) };
    const env = await sealMessage(alice, bob.pub, payload);
    assert.equal(env.length, envLen, `payload text of ${textLen} bytes`);
    assert.deepEqual((await openMessage(bob, env)).payload, payload);
  }
});

test('payloads come back exactly, with the sender, whatever their text', async () => {
  const payloads = [
    {},
    { t: 'msg', id: '0123456789abcdef', b: 'hi', ts: 1765432109876, ttl: 0 },
    { t: 'msg', b: '안녕하세요 こんにちは 你好 😀' },
    { t: 'msg', b: '\u0000"\\\n\u2028' },
    { t: 'wipe', list: [1, [2, [3]], { deep: null }] },
  ];
  for (const payload of payloads) {
    const env = await sealMessage(alice, bob.pub, payload);
    assert.deepEqual(await openMessage(bob, env), { sender: alice.id, payload });
  }
  // L counts UTF-8 bytes: 81 three-byte characters make a 251-byte text (one block), 82 make 254 (two).
  const korean = { b: '가'.repeat(81) };
  assert.equal(te(JSON.stringify(korean)).length, 251);
  assert.equal((await sealMessage(alice, bob.pub, korean)).length, 377);
  assert.equal((await sealMessage(alice, bob.pub, { b: '가'.repeat(82) })).length, 633);
});

test('the same payload sealed twice gives unrelated envelopes that both open', async () => {
  const payload = { t: 'msg', b: 'same' };
  const a = await sealMessage(alice, bob.pub, payload);
  const b = await sealMessage(alice, bob.pub, payload);
  assert.notDeepEqual(a.subarray(1, 33), b.subarray(1, 33), 'fresh ephemeral key');
  assert.notDeepEqual(a.subarray(33), b.subarray(33));
  assert.deepEqual(await openMessage(bob, a), await openMessage(bob, b));
});

test('only the recipient opens; a self-sealed envelope names its own sender', async () => {
  const env = await sealMessage(alice, bob.pub, { t: 'msg' });
  await rejectsAny(openMessage(carol, env));
  await rejectsAny(openMessage(alice, env));
  await rejectsAny(openMessage({ pub: bob.pub, priv: carol.priv }, env));
  const self = await sealMessage(alice, alice.pub, { t: 'msg', b: 'note' });
  assert.equal((await openMessage(alice, self)).sender, alice.id);
});

test('an envelope made by hand from the layout opens, and the sealed sender is authenticated', async () => {
  const text = te('{"t":"msg"}');
  const env = await handMade(alice, bob.pub, lengthPrefixed(text.length, text, 256));
  assert.deepEqual(await openMessage(bob, env), { sender: alice.id, payload: { t: 'msg' } });
  // A body not a multiple of 256 still opens while its prefix fits; trailing bytes are ignored.
  const odd = await handMade(alice, bob.pub, concat(lengthPrefixed(text.length, text, 4 + text.length), te('junk')));
  assert.deepEqual((await openMessage(bob, odd)).payload, { t: 'msg' });
  // Claiming another sender: S says carol but k2 was made with alice's key.
  const e = await ephemeral();
  const dh1 = await dh(e.priv, bob.pub);
  const k1 = await hkdf(dh1, concat(e.pub, bob.pub), 'lumrik-e2e-k1', 32);
  const k2 = await hkdf(concat(dh1, await dh(alice.priv, bob.pub)), concat(e.pub, bob.pub, carol.pub), 'lumrik-e2e-k2', 32);
  const forged = concat(Uint8Array.of(1), e.pub, await seal(k1, carol.pub), await seal(k2, lengthPrefixed(text.length, text, 256)));
  await rejectsAny(openMessage(bob, forged));
});

test('openMessage failures: envelope form, padding and payload text', async () => {
  const env = await sealMessage(alice, bob.pub, { t: 'msg', b: 'x' });
  const two = env.slice();
  two[0] = 0x02;
  const badJson = te('{"t":');
  const cases = [
    ['version 2', two, 'bad envelope'],
    ['version 0', flipped(env, 0), 'bad envelope'],
    ['120 bytes', env.subarray(0, 120), 'bad envelope'],
    ['empty', new Uint8Array(0), 'bad envelope'],
    ['length beyond the body', await handMade(alice, bob.pub, lengthPrefixed(253, new Uint8Array(0), 256)), 'bad padding'],
    ['largest length', await handMade(alice, bob.pub, lengthPrefixed(0xffffffff, new Uint8Array(0), 256)), 'bad padding'],
    ['body under 4 bytes', await handMade(alice, bob.pub, Uint8Array.of(0, 0, 0)), 'bad padding'],
    ['degenerate E', concat(Uint8Array.of(1), new Uint8Array(32), env.subarray(33)), 'bad public key'],
  ];
  for (const [name, bytes, message] of cases) await rejectsWith(openMessage(bob, bytes), message).catch((e) => assert.fail(`${name}: ${e.message}`));
  await assert.rejects(openMessage(bob, await handMade(alice, bob.pub, lengthPrefixed(badJson.length, badJson, 256))), SyntaxError);
  assert.equal((await openMessage(bob, await handMade(alice, bob.pub, lengthPrefixed(1, te('5'), 256)))).payload, 5);
  // A 121-byte envelope passes the form test and fails only at the body.
  assert.equal((await handMade(alice, bob.pub, new Uint8Array(0))).length, 121);
  await rejectsWith(openMessage(bob, await handMade(alice, bob.pub, new Uint8Array(0))), 'bad padding');
});

test('any changed byte after the version makes openMessage fail', async () => {
  const env = await sealMessage(alice, bob.pub, { t: 'msg', b: 'tamper' });
  for (let i = 1; i < env.length; i++) await rejectsAny(openMessage(bob, flipped(env, i)));
  await rejectsAny(openMessage(bob, env.subarray(0, env.length - 1)));
});

test('sealing to a degenerate or malformed recipient key fails with "bad public key"', async () => {
  for (const R of [unhex('0'.repeat(64)), unhex('01'.padEnd(64, '0')), new Uint8Array(31), bob.pub.subarray(1)]) {
    await rejectsWith(sealMessage(alice, R, {}), 'bad public key');
  }
});
