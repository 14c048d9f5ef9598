import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hex, concat, unhex, sha256, rand, swarmFor } from '../../../core/index.js';
import { rejectsWith } from './fixtures.js';

const directory = Array.from({ length: 10 }, (_, i) => ({ url: `http://127.0.0.1:${7001 + i}`, pub: hex(rand(32)) }));
const accounts = Array.from({ length: 20 }, () => hex(rand(32)));
const score = async (n, id) => hex(await sha256(concat(unhex(n.pub), unhex(id))));

function shuffled(list, seed) {
  const out = [...list];
  let x = seed;
  for (let i = out.length - 1; i > 0; i--) {
    x = (x * 1103515245 + 12345) % 2147483648;
    const j = x % (i + 1);
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

test('the swarm is the k entries with the lowest scores, smallest first', async () => {
  for (const id of accounts.slice(0, 5)) {
    const scores = await Promise.all(directory.map((n) => score(n, id)));
    const want = directory.map((n, i) => [scores[i], n]).sort((a, b) => (a[0] < b[0] ? -1 : 1)).map(([, n]) => n);
    assert.deepEqual(await swarmFor(id, directory, 2), want.slice(0, 2));
    assert.deepEqual(await swarmFor(id, directory, 10), want);
    assert.deepEqual(await swarmFor(id, directory, 20), want);
  }
});

test('short directories: empty, one node, two nodes', async () => {
  const id = accounts[0];
  assert.deepEqual(await swarmFor(id, [], 2), []);
  assert.deepEqual(await swarmFor(id, [directory[3]], 2), [directory[3]]);
  const pair = [directory[0], directory[1]];
  const [s0, s1] = [await score(pair[0], id), await score(pair[1], id)];
  assert.deepEqual(await swarmFor(id, pair, 2), s0 < s1 ? pair : [pair[1], pair[0]]);
  assert.deepEqual(await swarmFor(id, [pair[1], pair[0]], 2), await swarmFor(id, pair, 2));
});

test('the order of the directory does not change anyone\'s swarm', async () => {
  for (const id of accounts) {
    const want = await swarmFor(id, directory, 2);
    for (let seed = 1; seed <= 5; seed++) assert.deepEqual(await swarmFor(id, shuffled(directory, seed), 2), want);
  }
});

test('entries sharing a public key tie and keep their input order', async () => {
  const twin = { url: 'http://twin.example', pub: directory[0].pub };
  for (const id of accounts.slice(0, 5)) {
    const all = await swarmFor(id, [directory[0], directory[1], twin], 3);
    const at = all.indexOf(directory[0]);
    assert.equal(all[at + 1], twin);
    const reversed = await swarmFor(id, [twin, directory[1], directory[0]], 3);
    assert.equal(reversed[reversed.indexOf(twin) + 1], directory[0]);
  }
});

test('a joining node moves an account only when it scores among that account\'s lowest two', async () => {
  const joiner = { url: 'http://127.0.0.1:7999', pub: hex(rand(32)) };
  for (const id of accounts) {
    const before = await swarmFor(id, directory, 2);
    const after = await swarmFor(id, [...directory, joiner], 2);
    const joinerScore = await score(joiner, id);
    const second = await score(before[1], id);
    if (joinerScore < second) {
      assert.ok(after.includes(joiner));
    } else assert.deepEqual(after, before);
  }
  // A leaving node changes only the swarms it was in.
  const left = directory.slice(1);
  for (const id of accounts) {
    const before = await swarmFor(id, directory, 2);
    if (!before.includes(directory[0])) assert.deepEqual(await swarmFor(id, left, 2), before);
  }
});

test('swarmFor refuses keys and IDs that are not hex', async () => {
  await rejectsWith(swarmFor('xyz', directory, 2), 'bad hex');
  await rejectsWith(swarmFor(accounts[0], [{ url: 'http://a', pub: 'not hex' }], 2), 'bad hex');
  await rejectsWith(swarmFor(accounts[0], [directory[0], { url: 'http://a', pub: 5 }], 2), 'bad hex');
});
