// The account state on the device as sealed records: the move from the first
// format, saves that write only what changed, older chunks read by need, and
// the erase paths that leave no record behind.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { freshDevice } from './account-device.js';
import { recordsOf, storedState } from './record-device.js';
import { S } from '../../../app/state.js';
import { enter } from '../../../app/account.js';
import { STATE_KEY, loadEarlier, persist, retrySave, saving } from '../../../app/persist.js';
import { CHUNK_MAX_MSGS, hasOlder } from '../../../app/ledger.js';
import { lock, wipeDevice } from '../../../app/lock.js';
import { netParts } from '../../../app/net.js';
import { env } from '../../../app/env.js';
import { sweep } from '../../../app/sweep.js';
import { finishOnboarding } from '../../../app/onboarding.js';
import { identityFromSeed, open, td, unb64, unhex } from '../../../core/index.js';

// A state the first format's save path wrote: two chats, one longer than a
// chunk, a timed text, a draft and fields this version does not know.
const FIXTURE = JSON.parse(readFileSync(new URL('./fixtures/format1-state.json', import.meta.url), 'utf8'));
const SEED = unhex(FIXTURE.seed);
const mine = await identityFromSeed(SEED);
const firstState = JSON.parse(td(await open(mine.storageKey, unb64(FIXTURE.state))));
const [LONG, SHORT] = Object.keys(firstState.contacts);

const offline = async () => {
  throw new Error('offline');
};
netParts.http = () => ({ nodes: offline, post: offline });
const realNow = env.now;
// The fixture's own time, so that its timed text has not run out.
beforeEach(() => {
  env.now = () => 1765000400000;
});
afterEach(() => {
  if (S.data) lock();
  env.now = realNow;
});

const held = async (device) => (await storedState(device, mine.storageKey))?.data ?? null;
const withoutChunks = (contacts) =>
  Object.fromEntries(Object.entries(contacts).map(([id, { chunks: _, ...c }]) => [id, c]));

// Enters the account and waits until whatever entering asked to save is saved.
async function entered() {
  await enter(SEED.slice());
  await saving;
}

// Reads every older chunk of chat `id` into memory.
async function readAll(id) {
  for (let i = 0; i < 100 && hasOlder(S.data.contacts[id]); i++) assert.ok(await loadEarlier(S.data.contacts[id]));
  return S.data.contacts[id].msgs;
}

describe('the move from the first format', () => {
  test('every chat, text and unknown field arrives in records; the old value goes after the commit', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    assert.equal(device.getItem(STATE_KEY), null);
    assert.equal(device.commits, 1, 'one transaction');
    const got = await held(device);
    const { contacts, seen: _, ...rest } = firstState;
    const { contacts: gotContacts, seen: __, ...gotRest } = got;
    assert.deepEqual(gotRest, { ...rest, seenAt: gotRest.seenAt });
    assert.deepEqual(withoutChunks(gotContacts), contacts);
    // The long chat in bounded chunks, oldest first.
    const counts = gotContacts[LONG].chunks.map((e) => e.n);
    assert.ok(counts.length >= 2 && counts.every((n) => n <= CHUNK_MAX_MSGS), String(counts));

    // Entering again reads the newest chunk only; the rest comes by need.
    lock();
    await entered();
    const c = S.data.contacts[LONG];
    assert.equal(c.msgs.length, counts.at(-1));
    assert.equal(hasOlder(c), true);
    assert.deepEqual(await readAll(LONG), contacts[LONG].msgs);
    assert.deepEqual(S.data.contacts[SHORT], contacts[SHORT]);
    assert.equal(S.data.future.kept[1], 2);
  });

  test('a move the device refuses halfway leaves the first format in force and is tried again', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    device.refuseAfter = 2;
    await entered();
    assert.equal(S.saveOk, false);
    assert.equal(device.getItem(STATE_KEY), FIXTURE.state);
    assert.deepEqual([...(await recordsOf(device)).keys()], [], 'nothing of the half save landed');

    // Closed now: the next start moves it again, from the start.
    lock();
    await entered();
    assert.equal(S.saveOk, false);
    device.refuseAfter = -1;
    retrySave(env.now() + 60000);
    await saving;
    assert.equal(S.saveOk, true);
    assert.equal(device.getItem(STATE_KEY), null);
    assert.deepEqual(withoutChunks((await held(device)).contacts), firstState.contacts);
  });
});

describe('a save writes what changed', () => {
  test('two chats changed in one save: one transaction, their records and nothing else', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    const before = device.puts.length;
    const at = device.commits;
    S.data.contacts[LONG].msgs.push({ id: 'n1', dir: 'out', body: 'one', ts: 1, ttl: 0, exp: 0, status: 'sent' });
    S.data.contacts[SHORT].name = 'Bo';
    persist();
    await saving;
    assert.equal(device.commits, at + 1);
    const names = device.puts.slice(before).map(([name]) => name);
    const chats = (await storedState(device, mine.storageKey)).data.contacts;
    const want = [...chats[LONG].chunks.slice(-1).map((e) => e.id)];
    assert.equal(names.length, 3, 'the newest chunk and both chat records');
    for (const name of want) assert.ok(names.includes(name));
    assert.equal(chats[SHORT].name, 'Bo');
    assert.deepEqual(chats[LONG].msgs.at(-1).id, 'n1');
  });

  test('an edit in place is saved once the chat is touched, as read marks and statuses are', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    // Opening the chat marks its unread text read: an edit inside the list.
    S.open = SHORT;
    const { changed } = await import('../../../app/changed.js');
    changed();
    await saving;
    assert.equal((await held(device)).contacts[SHORT].msgs[0].read, true);
  });

  test('a chat of many chunks is deleted whole with its record, in the same save', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    const names = (await recordsOf(device)).size;
    const chunks = (await storedState(device, mine.storageKey)).data.contacts[LONG].chunks.length;
    delete S.data.contacts[LONG];
    persist();
    await saving;
    assert.equal((await recordsOf(device)).size, names - chunks - 1);
    assert.deepEqual(Object.keys((await held(device)).contacts), [SHORT]);
  });
});

describe('timers in chunks not in memory', () => {
  test('a text whose time runs out in an older chunk is erased without reading the chat into memory', async () => {
    const state = structuredClone(firstState);
    const msgs = state.contacts[LONG].msgs;
    msgs[3].exp = 1000;
    msgs[3].ttl = 1;
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    S.data.contacts[LONG].msgs[3].exp = 1000;
    S.data.contacts[LONG].msgs[3].ttl = 1;
    S.data.contacts[LONG].msgs = [...S.data.contacts[LONG].msgs];
    persist();
    await saving;
    lock();
    env.now = () => 500;
    await entered();
    const loaded = S.data.contacts[LONG].msgs.length;
    env.now = () => 2000;
    sweep();
    await saving;
    await saving;
    assert.equal(S.data.contacts[LONG].msgs.length, loaded, 'nothing more in memory');
    const ids = (await held(device)).contacts[LONG].msgs.map((m) => m.id);
    assert.equal(ids.length, msgs.length - 1);
    assert.ok(!ids.includes(msgs[3].id));
    assert.deepEqual((await readAll(LONG)).map((m) => m.id), ids);
  });
});

describe('leaving the device without a record', () => {
  const ways = [
    ['erasing', async () => wipeDevice()],
    [
      'creating or restoring an account',
      async () => {
        S.tmp = { mode: 'restore', seed: SEED.slice(), pass: null };
        await finishOnboarding();
      },
    ],
  ];
  for (const [name, leave] of ways) {
    test(`${name} deletes every record`, async () => {
      const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
      await entered();
      assert.ok((await recordsOf(device)).size > 0);
      await leave();
      await saving;
      assert.equal(device.getItem(STATE_KEY), null);
      // A restore enters the account anew, with nothing stored.
      const left = await recordsOf(device);
      assert.deepEqual(left.size, 0);
      if (S.data) assert.deepEqual(S.data.contacts, {});
    });
  }

  test('locking drops the records held in memory: what the next entry reads is the device', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    lock();
    assert.equal(S.data, null);
    const { L } = await import('../../../app/ledger.js');
    assert.equal(L.books.size, 0);
    await entered();
    assert.equal(device.commits, 1, 'entering again wrote nothing');
  });
});
