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
import { STATE_KEY, loadEarlier, loadLatest, persist, retrySave, saving } from '../../../app/persist.js';
import { ACCOUNT_REC, CHUNK_MAX_MSGS, LIST_MAX_CHATS, PEEK_CHARS, hasOlder, lastOf, openRecord, sealRecord } from '../../../app/ledger.js';
import { records } from '../../../app/records.js';
import { openChat } from '../../../app/chats.js';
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

    // Entering again reads the index only: each row shows its last text
    // from there, and the messages come by need.
    lock();
    await entered();
    const c = S.data.contacts[LONG];
    assert.equal(c.msgs.length, 0);
    assert.equal(hasOlder(c), true);
    const last = contacts[LONG].msgs.at(-1);
    assert.deepEqual(lastOf(c), { dir: last.dir, ts: last.ts, body: last.body });
    assert.deepEqual(await readAll(LONG), contacts[LONG].msgs);
    await readAll(SHORT);
    assert.deepEqual(S.data.contacts[SHORT], contacts[SHORT]);
    assert.equal(S.data.future.kept[1], 2);
  });

  test('records that name a record per chat, as written before the chat lists, are read and kept', async () => {
    const device = freshDevice();
    const chunk = 'c'.repeat(32);
    const chat = 'd'.repeat(32);
    const c = { id: LONG, name: 'Ann', timer: 0, timerAt: 0, since: 1, request: false, unread: 0, last: 2 };
    const msgs = [{ id: 'a', dir: 'in', body: 'kept', ts: 1, ttl: 0, read: true, exp: 0 }];
    const put = async (name, value) => [name, await sealRecord(mine.storageKey, name, JSON.stringify(value))];
    await records.write(
      await Promise.all([put(ACCOUNT_REC, { data: { v: 1, seenAt: {}, wiped: {} }, chats: [chat] }), put(chat, { contact: c, chunks: [{ id: chunk, n: 1, exp: 0 }] }), put(chunk, msgs)]),
      [],
      () => true,
    );
    await entered();
    assert.deepEqual(S.data.contacts[LONG], { ...c, msgs: [] });
    assert.equal(lastOf(S.data.contacts[LONG]), null, 'no preview was kept then');
    // A change is saved beside them, and nothing is lost.
    S.data.contacts[LONG].name = 'Bo';
    persist();
    await saving;
    lock();
    await entered();
    assert.deepEqual(await readAll(LONG), msgs);
    assert.equal(S.data.contacts[LONG].name, 'Bo');
    assert.equal(device.getItem(STATE_KEY), null);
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
    const { lists } = await openRecord(mine.storageKey, ACCOUNT_REC, (await recordsOf(device)).get(ACCOUNT_REC));
    const chunks = (await storedState(device, mine.storageKey)).data.contacts[LONG].chunks.length;
    // As the app does before a chat changes: its newest chunk in memory.
    await loadLatest([LONG]);
    const before = device.puts.length;
    const at = device.commits;
    S.data.contacts[LONG].msgs.push({ id: 'n1', dir: 'out', body: 'one', ts: 1, ttl: 0, exp: 0, status: 'sent' });
    S.data.contacts[SHORT].name = 'Bo';
    persist();
    await saving;
    assert.equal(device.commits, at + 1);
    const names = device.puts.slice(before).map(([name]) => name);
    const chats = (await storedState(device, mine.storageKey)).data.contacts;
    assert.equal(chats[LONG].chunks.length, chunks, 'the text joined the newest chunk');
    // Both chats' index entries share one list record.
    assert.deepEqual(names.sort(), [chats[LONG].chunks.at(-1).id, ...lists].sort());
    assert.equal(chats[SHORT].name, 'Bo');
    assert.deepEqual(chats[LONG].msgs.at(-1).id, 'n1');
  });

  test('texts added to a history read whole into memory write the chunks at its end alone', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    const msgs = await readAll(LONG);
    const before = (await storedState(device, mine.storageKey)).data.contacts[LONG].chunks;
    // Enough to fill the newest chunk and open another.
    for (let i = 0; i < CHUNK_MAX_MSGS; i++) msgs.push({ id: `n${i}`, dir: 'out', body: `more ${i}`, ts: 2 + i, ttl: 0, exp: 0, status: 'sent' });
    const at = device.puts.length;
    persist();
    await saving;
    const after = (await held(device)).contacts[LONG];
    assert.deepEqual(after.msgs, msgs);
    assert.deepEqual(after.chunks.slice(0, before.length - 1), before.slice(0, -1), 'the chunks before the newest stay');
    const chunksPut = device.puts.slice(at).map(([name]) => name).filter((name) => after.chunks.some((e) => e.id === name));
    assert.deepEqual(chunksPut, after.chunks.slice(before.length - 1).map((e) => e.id));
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

  test('a chat read from the device is written again only when a field of it changed: set, added or deleted', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    // Entered anew: the index as the device holds it, not as the move wrote it.
    lock();
    await entered();
    const written = async (edit) => {
      const at = device.puts.length;
      edit(S.data.contacts[SHORT]);
      persist();
      await saving;
      return device.puts.length - at;
    };
    assert.equal(await written(() => {}), 0, 'nothing changed');
    assert.equal(await written((c) => { c.name = `${c.name}`; }), 0, 'a field given its own value');
    for (const [what, edit, check] of [
      ['set', (c) => { c.name = 'Bo'; }, (c) => c.name === 'Bo'],
      ['added', (c) => { c.verified = true; }, (c) => c.verified === true],
      ['deleted', (c) => { delete c.odd; }, (c) => !('odd' in c)],
      ['moved', (c) => { const { name } = c; delete c.name; c.name = name; }, (c) => Object.keys(c).at(-1) === 'name'],
    ]) {
      assert.equal(await written(edit), 1, `${what}: its list record alone`);
      const { chunks: _, msgs: __, ...stored } = (await held(device)).contacts[SHORT];
      assert.ok(check(stored), what);
    }
  });

  test('a chat of many chunks is deleted whole with its record, in the same save', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    const names = (await recordsOf(device)).size;
    const chunks = (await storedState(device, mine.storageKey)).data.contacts[LONG].chunks.length;
    delete S.data.contacts[LONG];
    persist();
    await saving;
    assert.equal((await recordsOf(device)).size, names - chunks, 'its list record stays for the other chat');
    assert.deepEqual(Object.keys((await held(device)).contacts), [SHORT]);
  });
});

describe('entering reads the index', () => {
  const T = 1765000300000;
  const text = (id, body, more = {}) => ({ id, dir: 'in', body, ts: T, ttl: 0, read: true, exp: 0, ...more });
  const chat = (id, msgs, more = {}) => ({ id, name: '', timer: 0, timerAt: 0, since: T, request: false, unread: 0, last: T, msgs, ...more });
  const idOf = (n) => n.toString(16).padStart(64, 'e');
  // Which chats come with their messages, and what each row shows without them.
  const rows = [
    ['a plain chat: its row only', chat(idOf(1), [text('p1', 'earlier'), text('p2', 'x'.repeat(500))]), false],
    ['a chat with a text still to send', chat(idOf(2), [{ id: 'f1', dir: 'out', body: 'failed', ts: T, ttl: 0, exp: 0, status: 'failed' }]), true],
    ['a request chat', chat(idOf(3), [text('r1', 'hi', { read: false })], { request: true, unread: 1 }), true],
    ['the chat left open', chat(idOf(4), [text('o1', 'open')]), true],
    ['a timer note', chat(idOf(5), [{ id: 's1', dir: 'sys', v: 60, ts: T }]), false],
  ];

  test('only the chats that need them come with their messages; every row shows its last entry', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    for (const [, c] of rows) S.data.contacts[c.id] = structuredClone(c);
    for (let n = 0; n < LIST_MAX_CHATS; n++) S.data.contacts[idOf(100 + n)] = chat(idOf(100 + n), [text(`z${n}`, 'filler')]);
    S.data.openChat = idOf(4);
    persist();
    await saving;
    lock();
    await entered();
    const { lists } = await openRecord(mine.storageKey, ACCOUNT_REC, (await recordsOf(device)).get(ACCOUNT_REC));
    assert.equal(lists.length, Math.ceil(Object.keys(S.data.contacts).length / LIST_MAX_CHATS));
    for (const [name, c, loaded] of rows) {
      const got = S.data.contacts[c.id];
      assert.deepEqual(got.msgs, loaded ? c.msgs : [], name);
      const last = c.msgs.at(-1);
      const row = lastOf(got);
      assert.deepEqual([row.dir, row.ts, row.v, row.body], [last.dir, last.ts, last.v, last.body?.slice(0, PEEK_CHARS)], name);
    }
  });

  test('opening a chat not in memory reads it, starts its timers and marks where the unread begin', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    const id = idOf(1);
    S.data.contacts[id] = chat(id, [text('a', 'seen'), text('b', 'new', { read: false, ttl: 60 })], { unread: 1 });
    persist();
    await saving;
    lock();
    await entered();
    assert.deepEqual(S.data.contacts[id].msgs, []);
    openChat(id);
    await saving;
    // What follows the read runs in callbacks; then its save.
    await new Promise((r) => setImmediate(r));
    await saving;
    const c = S.data.contacts[id];
    assert.deepEqual(c.msgs.map((m) => [m.id, m.read, m.exp]), [['a', true, 0], ['b', true, env.now() + 60000]]);
    assert.equal(S.newFrom, 'b');
    assert.equal((await held(device)).contacts[id].msgs[1].read, true);
  });
});

describe('timers in chunks not in memory', () => {
  test('the last text of a chat not in memory runs out: its row shows the one before, never the erased one', async () => {
    const device = freshDevice({ [STATE_KEY]: FIXTURE.state });
    await entered();
    lock();
    await entered();
    const c = S.data.contacts[LONG];
    const [before, last] = firstState.contacts[LONG].msgs.slice(-2);
    assert.equal(lastOf(c).body, last.body);
    env.now = () => last.exp;
    sweep();
    await saving;
    await saving;
    assert.equal(lastOf(c).body, before.body);
    assert.deepEqual((await held(device)).contacts[LONG].msgs.at(-1), before);
  });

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
      // A restore enters the account anew: the one record left is its new
      // state, with no chat, only the note this device owes the other one.
      const left = await recordsOf(device);
      assert.deepEqual([...left.keys()], S.data ? [ACCOUNT_REC] : []);
      if (S.data) assert.deepEqual([S.data.contacts, typeof S.data.restoreNote.at], [{}, 'number']);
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
