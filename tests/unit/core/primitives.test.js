import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  te, hex, unhex, concat, rand, sha256, hkdf, pbkdf2, seal, open, hmacSign, hmacVerify,
  PKCS8_X25519, xPriv, xPubFromPriv, dh, ephemeral,
} from '../../../core/index.js';
import { hkdfBytes } from '../../../core/primitives.js';
import { vectors, rejectsWith, rejectsAny, flipped } from './fixtures.js';

const P = vectors('primitives');

test('rand gives fresh bytes of the asked length, beyond one platform call', () => {
  for (const n of [0, 1, 12, 32, 65536, 65537, 200_000]) assert.equal(rand(n).length, n);
  assert.notDeepEqual(rand(16), rand(16));
  const big = rand(200_000);
  assert.notDeepEqual(big.subarray(65536, 65568), new Uint8Array(32), 'bytes past the first chunk are filled');
});

test('sha256, HKDF and HMAC match their published vectors', async () => {
  for (const c of P.sha256) assert.equal(hex(await sha256(unhex(c.data))), c.digest);
  for (const c of P.hkdf) assert.equal(hex(await hkdfBytes(unhex(c.ikm), unhex(c.salt), unhex(c.info), c.len)), c.okm);
  for (const c of P.hmac) {
    const mac = await hmacSign(unhex(c.key), unhex(c.data));
    assert.equal(hex(mac), c.mac);
    assert.equal(await hmacVerify(unhex(c.key), mac, unhex(c.data)), true);
  }
});

test('hkdf takes its info as a text label and a longer output extends a shorter one', async () => {
  const ikm = rand(16);
  const salt = te('tamzil-v1');
  assert.deepEqual(await hkdf(ikm, salt, 'identity-x25519', 32), await hkdfBytes(ikm, salt, te('identity-x25519'), 32));
  const long = await hkdf(ikm, salt, 'lumrik-onion-v1', 64);
  assert.deepEqual(long.subarray(0, 32), await hkdf(ikm, salt, 'lumrik-onion-v1', 32));
  assert.notDeepEqual(await hkdf(ikm, salt, 'local-state', 32), await hkdf(ikm, salt, 'identity-x25519', 32));
  assert.deepEqual(await hkdf(ikm, salt, 'h\u00e9', 32), await hkdfBytes(ikm, salt, Uint8Array.of(0x68, 0xc3, 0xa9), 32));
});

test('hmacVerify is false for any other tag, message, key or tag length', async () => {
  const key = rand(32);
  const msg = te('retrieve|x|5');
  const tag = await hmacSign(key, msg);
  assert.equal(tag.length, 32);
  const cases = [
    ['right', key, tag, msg, true],
    ['one byte short', key, tag.subarray(0, 31), msg, false],
    ['one byte long', key, concat(tag, Uint8Array.of(0)), msg, false],
    ['empty tag', key, new Uint8Array(0), msg, false],
    ['flipped bit', key, flipped(tag, 31, 0x80), msg, false],
    ['other message', key, tag, te('delete|x|5'), false],
    ['other key', rand(32), tag, msg, false],
  ];
  for (const [name, k, t, m, want] of cases) assert.equal(await hmacVerify(k, t, m), want, name);
});

test('PBKDF2-HMAC-SHA-256 matches published vectors and folds NFKC-equal passwords', async () => {
  for (const c of P.pbkdf2) assert.equal(hex(await pbkdf2(c.pass, unhex(c.salt), c.iterations)), c.key, `${c.pass}/${c.iterations}`);
  const salt = rand(16);
  const same = [
    ['Passw0rd', '\uff30\uff41\uff53\uff53\uff57\uff10\uff52\uff44'], // full-width letters and digit
    ['caf\u00e9', 'cafe\u0301'], // composed and decomposed
    ['\ufb01le', 'file'], // ligature
  ];
  for (const [a, b] of same) assert.deepEqual(await pbkdf2(a, salt, 10), await pbkdf2(b, salt, 10), `${a} / ${b}`);
  assert.notDeepEqual(await pbkdf2('password', salt, 10), await pbkdf2('Password', salt, 10));
  assert.notDeepEqual(await pbkdf2('password', salt, 10), await pbkdf2('password', salt, 11));
  assert.equal((await pbkdf2('', salt, 1)).length, 32);
});

test('AES-256-GCM: published ciphertexts open, with their additional data only', async () => {
  for (const c of P.aes_gcm) {
    const aad = c.aad === '' ? undefined : unhex(c.aad);
    assert.equal(hex(await open(unhex(c.key), unhex(c.sealed), aad)), c.plain);
    if (aad) {
      await rejectsAny(open(unhex(c.key), unhex(c.sealed)));
      await rejectsAny(open(unhex(c.key), unhex(c.sealed), flipped(aad, 0)));
    }
  }
});

test('seal: nonce, ciphertext, tag, 28 bytes longer, fresh every time', async () => {
  const key = rand(32);
  for (const n of [0, 1, 256, 70_000]) {
    const plain = rand(n);
    const a = await seal(key, plain);
    const b = await seal(key, plain);
    assert.equal(a.length, n + 28);
    assert.notDeepEqual(a.subarray(0, 12), b.subarray(0, 12), 'fresh nonce');
    assert.deepEqual(await open(key, a), plain);
    assert.deepEqual(await open(key, b), plain);
  }
  const aad = te('bound');
  const sealed = await seal(key, te('x'), aad);
  assert.deepEqual(await open(key, sealed, aad), te('x'));
  await rejectsAny(open(key, sealed));
  await rejectsAny(open(key, sealed, te('other')));
});

test('open refuses short, changed or foreign sealed bytes', async () => {
  const key = rand(32);
  const empty = await seal(key, new Uint8Array(0));
  assert.equal(empty.length, 28);
  assert.deepEqual(await open(key, empty), new Uint8Array(0));
  await rejectsWith(open(key, empty.subarray(0, 27)), 'short ciphertext');
  await rejectsWith(open(key, new Uint8Array(0)), 'short ciphertext');
  const sealed = await seal(key, te('hello there'));
  for (let i = 0; i < sealed.length; i++) await rejectsAny(open(key, flipped(sealed, i)));
  await rejectsAny(open(rand(32), sealed));
});

test('X25519 matches RFC 7748, including its iterated vector', async () => {
  for (const c of P.x25519) assert.equal(hex(await dh(await xPriv(unhex(c.scalar)), unhex(c.u))), c.out);
  const a = P.x25519_agreement;
  assert.equal(hex(await xPubFromPriv(unhex(a.alice_priv))), a.alice_pub);
  assert.equal(hex(await xPubFromPriv(unhex(a.bob_priv))), a.bob_pub);
  assert.equal(hex(await dh(await xPriv(unhex(a.alice_priv)), unhex(a.bob_pub))), a.shared);
  assert.equal(hex(await dh(await xPriv(unhex(a.bob_priv)), unhex(a.alice_pub))), a.shared);
  const nine = concat(Uint8Array.of(9), new Uint8Array(31));
  let k = nine;
  let u = nine;
  let done = 0;
  for (const c of P.x25519_iterated) {
    for (; done < c.iterations; done++) [k, u] = [await dh(await xPriv(k), u), k];
    assert.equal(hex(k), c.k, `${c.iterations} iterations`);
  }
});

// Small-order points (and their non-canonical encodings) give the all-zero
// secret that anyone can compute.
const SMALL_ORDER = [
  '0000000000000000000000000000000000000000000000000000000000000000',
  '0100000000000000000000000000000000000000000000000000000000000000',
  'e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800',
  '5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157',
  'ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f',
  'edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f',
  'eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f',
  '0000000000000000000000000000000000000000000000000000000000000080',
  '0100000000000000000000000000000000000000000000000000000000000080',
];

test('dh refuses public keys of the wrong length and degenerate ones with "bad public key"', async () => {
  const me = await ephemeral();
  for (const pub of [new Uint8Array(31), new Uint8Array(33), new Uint8Array(0), rand(31), rand(33)]) {
    await rejectsWith(dh(me.priv, pub), 'bad public key');
  }
  for (const pub of SMALL_ORDER) await rejectsWith(dh(me.priv, unhex(pub)), 'bad public key');
});

test('dh agrees both ways and ignores the top bit of the public key', async () => {
  const a = await ephemeral();
  const b = await ephemeral();
  const ab = await dh(a.priv, b.pub);
  assert.equal(ab.length, 32);
  assert.deepEqual(await dh(b.priv, a.pub), ab);
  assert.deepEqual(await dh(a.priv, flipped(b.pub, 31, 0x80)), ab);
});

test('private keys: 32 bytes in, non-extractable agreement-only handles out, bytes left as given', async () => {
  for (const n of [0, 31, 33, 48]) {
    await assert.rejects(xPriv(new Uint8Array(n)));
    await assert.rejects(xPubFromPriv(new Uint8Array(n)));
  }
  const raw = rand(32);
  const copy = raw.slice();
  const handle = await xPriv(raw);
  assert.deepEqual(raw, copy, 'the caller\'s bytes are not altered');
  assert.equal(handle.extractable, false);
  assert.deepEqual(handle.usages, ['deriveBits']);
  await assert.rejects(crypto.subtle.exportKey('pkcs8', handle));
  assert.equal(hex(PKCS8_X25519), '302e020100300506032b656e04220420');
  // The PKCS#8 form imports to the same key.
  const viaDer = await crypto.subtle.importKey('pkcs8', concat(PKCS8_X25519, raw), { name: 'X25519' }, true, ['deriveBits']);
  const jwk = await crypto.subtle.exportKey('jwk', viaDer);
  assert.equal(Buffer.from(jwk.x, 'base64url').toString('hex'), hex(await xPubFromPriv(raw)));
});

test('ephemeral gives a fresh pair whose public half belongs to its private half', async () => {
  const a = await ephemeral();
  const b = await ephemeral();
  assert.notDeepEqual(a.pub, b.pub);
  assert.equal(a.pub.length, 32);
  assert.equal(a.priv.extractable, false);
  const peer = rand(32);
  const peerPriv = await xPriv(peer);
  assert.deepEqual(await dh(a.priv, await xPubFromPriv(peer)), await dh(peerPriv, a.pub));
});
