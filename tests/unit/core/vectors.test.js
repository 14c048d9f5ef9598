// The shared vector files must still be what the core makes, and must open
// with the core the way their descriptions say.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import {
  te, td, hex, unhex, b64, concat, hkdf, open, xPriv, xPubFromPriv, dh, identityFromSeed, openMessage,
  onionPeel, onionOpenReply, authKey, authMessage, hmacSign, hmacVerify, swarmFor,
} from '../../../core/index.js';
import { makeVectors, fileText } from '../../vectors/make.js';
import { KNOWN, unknownMembers, vectors, rejectsWith } from './fixtures.js';
import { conformance } from './conformance.js';

const NAMES = ['primitives', 'identity', 'envelope', 'onion', 'auth', 'swarm'];

test('every vector file is exactly what the generator makes from the current code', async () => {
  const made = await makeVectors();
  assert.deepEqual(Object.keys(made).sort(), NAMES.map((n) => `${n}.json`).sort());
  for (const [file, content] of Object.entries(made)) {
    const onDisk = readFileSync(new URL(`../../vectors/${file}`, import.meta.url), 'utf8');
    assert.equal(onDisk, fileText(content), `${file} is stale: run node tests/vectors/make.js`);
  }
});

test('every shared file is read strictly: a member nobody reads fails, at the top and in a record', () => {
  const files = readdirSync(new URL('../../vectors/', import.meta.url)).filter((f) => f.endsWith('.json'));
  assert.deepEqual(files.map((f) => f.slice(0, -5)).sort(), Object.keys(KNOWN).sort());
  for (const name of Object.keys(KNOWN)) assert.doesNotThrow(() => vectors(name), name);
  const cases = [
    { name: 'wait', content: { about: '', max: 1, cases: [] }, unknown: [] },
    { name: 'wait', content: { about: '', max: 1, cases: [], maximum: 2 }, unknown: ['maximum'] },
    { name: 'wait', content: { about: '', cases: [{ name: 'a', req: {}, ms: 0, note: '' }] }, unknown: ['cases[0].note'] },
    { name: 'onion', content: { nodes: [{ url: '' }, { url: '', port: 1 }] }, unknown: ['nodes[1].port'] },
    { name: 'limits', content: { defaults: {}, maxDirectory: 1, minDirectory: 1 }, unknown: ['minDirectory'] },
    { name: 'stats', content: {}, unknown: ['stats: not a file these tests read'] },
  ];
  for (const c of cases) assert.deepEqual(unknownMembers(c.name, c.content), c.unknown, JSON.stringify(c.content));
});

test('every file documents its members in "about", first', () => {
  for (const name of NAMES) {
    const v = vectors(name);
    assert.equal(Object.keys(v)[0], 'about', name);
    const described = Object.keys(v.about).join(' ');
    for (const key of Object.keys(v).slice(1)) assert.ok(described.includes(key), `${name}: ${key}`);
  }
});

test('identity vectors: phrases and keys', async () => {
  for (const c of vectors('identity').identities) {
    const me = await identityFromSeed(unhex(c.seed));
    assert.equal(me.id, c.id);
    assert.equal(hex(me.storageKey), c.storage_key);
    assert.deepEqual(await hkdf(unhex(c.seed), te('tamzil-v1'), 'identity-x25519', 32), unhex(c.identity_priv));
    assert.equal(c.phrase.split(' ').length, 9);
  }
});

test('envelope vectors open to their sender and payload, with the recorded keys', async () => {
  for (const c of vectors('envelope').cases) {
    const recipient = await identityFromSeed(unhex(c.recipient_seed));
    const sender = await identityFromSeed(unhex(c.sender_seed));
    const env = unhex(c.envelope);
    assert.equal(env.length, c.envelope_len);
    assert.equal(env.length, 121 + c.padded_len);
    assert.deepEqual(await openMessage(recipient, env), { sender: c.sender_id, payload: c.payload }, c.name);
    assert.equal(hex(await xPubFromPriv(unhex(c.ephemeral_priv))), c.E);
    assert.equal(hex(await dh(recipient.priv, unhex(c.E))), c.dh1);
    assert.equal(hex(await dh(recipient.priv, sender.pub)), c.dh2);
    const k2 = unhex(c.k2);
    const padded = await open(k2, env.subarray(93));
    assert.equal(new DataView(padded.buffer).getUint32(0), c.payload_len);
    assert.equal(td(padded.subarray(4, 4 + c.payload_len)), c.payload_text);
    assert.ok(padded.subarray(4 + c.payload_len).every((b) => b === 0));
    assert.equal(hex(await open(unhex(c.k1), env.subarray(33, 93))), hex(sender.pub));
  }
});

test('onion vectors peel layer by layer and their replies open', async () => {
  const v = vectors('onion');
  const byUrl = new Map();
  for (const n of v.nodes) byUrl.set(n.url, { priv: await xPriv(unhex(n.priv)), pub: unhex(n.pub) });
  for (const c of v.cases) {
    assert.equal(c.layers[0].blob, c.blob);
    for (const [i, layer] of c.layers.entries()) {
      const node = byUrl.get(c.path[i].url);
      const peeled = await onionPeel(node.priv, node.pub, unhex(layer.blob));
      assert.deepEqual(peeled.header, layer.header, `${c.name} hop ${layer.hop}`);
      assert.equal(hex(peeled.inner), layer.inner);
      assert.equal(hex(peeled.kResp), layer.kResp);
      assert.equal(hex(await xPubFromPriv(unhex(layer.ephemeral_priv))), layer.E);
      const okm = await hkdf(unhex(layer.shared), concat(unhex(layer.E), node.pub), 'lumrik-onion-v1', 64);
      assert.equal(hex(okm), layer.kReq + layer.kResp);
    }
    assert.equal(td(unhex(c.layers.at(-1).inner)), c.request_text);
    const keys = c.layers.map((l) => unhex(l.kResp));
    assert.deepEqual(await onionOpenReply(keys, unhex(c.reply.data)), c.reply.relay_reply);
    assert.equal(unhex(c.reply.data).length, te(c.reply.relay_reply_text).length + 29 * keys.length);
    if (c.failure_reply) await rejectsWith(onionOpenReply(keys, unhex(c.failure_reply.data)), c.failure_reply.error);
  }
  for (const b of v.bad_blobs) {
    const node = byUrl.get(v.nodes[b.node].url);
    const peel = onionPeel(node.priv, node.pub, unhex(b.blob));
    if (b.error === null) await assert.rejects(peel, Error, b.name);
    else await rejectsWith(peel, b.error);
  }
});

test('auth vectors: keys from both sides, messages and tags', async () => {
  const v = vectors('auth');
  const account = await identityFromSeed(unhex(v.account.seed));
  assert.equal(account.id, v.account.id);
  for (const c of v.cases) {
    const node = v.nodes[c.node];
    assert.equal(hex(await authKey(account.priv, unhex(node.pub))), c.auth_key);
    assert.equal(hex(await authKey(await xPriv(unhex(node.priv)), account.pub)), c.auth_key);
    assert.equal(hex(authMessage(c.m, c.id, c.ts)), c.message);
    assert.equal(td(unhex(c.message)), c.message_text);
    assert.equal(hex(await hmacSign(unhex(c.auth_key), unhex(c.message))), c.tag);
    assert.equal(b64(unhex(c.tag)), c.auth);
    assert.equal(await hmacVerify(unhex(c.auth_key), unhex(c.tag), unhex(c.message)), true);
  }
});

test('swarm vectors: orders and swarms', async () => {
  const v = vectors('swarm');
  for (const c of v.cases) {
    assert.deepEqual((await swarmFor(c.id, v.directory, 10)).map((n) => v.directory.indexOf(n)), c.order);
    assert.deepEqual((await swarmFor(c.id, v.directory, 2)).map((n) => n.url), c.swarm);
    const sorted = [...c.scores].sort();
    assert.deepEqual(c.order.map((i) => c.scores[i]), sorted);
  }
  const t = v.tie;
  assert.deepEqual((await swarmFor(t.id, t.nodes, 3)).map((n) => t.nodes.indexOf(n)), t.order);
});

test('the checks that run inside the browser engines pass here too', async () => {
  const all = Object.fromEntries(NAMES.map((n) => [n, vectors(n)]));
  assert.deepEqual(await conformance(all), []);
});
