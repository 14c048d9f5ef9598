import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  td, unhex, b64, unb64, rand, xPriv, xPubFromPriv, identityFromSeed, authKey, authMessage, hmacSign, hmacVerify,
} from '../../../core/index.js';
import { rejectsWith } from './fixtures.js';

const account = await identityFromSeed(rand(16));
const nodeRaw = rand(32);
const node = { priv: await xPriv(nodeRaw), pub: await xPubFromPriv(nodeRaw) };

// What a node checks, given the request's members.
async function nodeAccepts({ m, id, ts, auth }) {
  const key = await authKey(node.priv, unhex(id));
  return hmacVerify(key, unb64(auth), authMessage(m, id, ts));
}

test('the app and the node derive the same auth key, and every node a different one', async () => {
  const appSide = await authKey(account.priv, node.pub);
  assert.equal(appSide.length, 32);
  assert.deepEqual(await authKey(node.priv, account.pub), appSide);
  const otherRaw = rand(32);
  assert.notDeepEqual(await authKey(account.priv, await xPubFromPriv(otherRaw)), appSide);
});

test('the auth message is method|id|ts as plain text', () => {
  const id = account.id;
  const cases = [
    ['retrieve', 5, `retrieve|${id}|5`],
    ['delete', 1765432109876, `delete|${id}|1765432109876`],
    ['retrieve', 0, `retrieve|${id}|0`],
    ['retrieve', 1765432109876.5, `retrieve|${id}|1765432109876.5`],
  ];
  for (const [m, ts, text] of cases) assert.equal(td(authMessage(m, id, ts)), text);
  assert.equal(authMessage('retrieve', id, 5).length, 75);
});

test('a tag authenticates exactly its method, account and time', async () => {
  const ts = 1765432109876;
  const key = await authKey(account.priv, node.pub);
  const auth = b64(await hmacSign(key, authMessage('retrieve', account.id, ts)));
  assert.equal(auth.length, 44);
  const other = await identityFromSeed(rand(16));
  const cases = [
    ['as made', { m: 'retrieve', id: account.id, ts, auth }, true],
    ['used for delete', { m: 'delete', id: account.id, ts, auth }, false],
    ['one ms later', { m: 'retrieve', id: account.id, ts: ts + 1, auth }, false],
    ['another account', { m: 'retrieve', id: other.id, ts, auth }, false],
    ['tag cut short', { m: 'retrieve', id: account.id, ts, auth: b64(unb64(auth).subarray(0, 31)) }, false],
  ];
  for (const [name, req, want] of cases) assert.equal(await nodeAccepts(req), want, name);
  const deleteAuth = b64(await hmacSign(key, authMessage('delete', account.id, ts)));
  assert.equal(await nodeAccepts({ m: 'delete', id: account.id, ts, auth: deleteAuth }), true);
  assert.equal(await nodeAccepts({ m: 'retrieve', id: account.id, ts, auth: deleteAuth }), false);
});

test('authKey refuses degenerate keys with "bad public key"', async () => {
  for (const pub of [new Uint8Array(32), unhex('01'.padEnd(64, '0')), new Uint8Array(31)]) {
    await rejectsWith(authKey(account.priv, pub), 'bad public key');
  }
});
