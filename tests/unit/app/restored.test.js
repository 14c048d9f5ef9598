// Another device's restore: the note's bounds, what a note read changes on
// the device that held the account, and when the restoring device sends it.
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import { handleIncoming } from '../../../app/incoming.js';
import {
  DEVICE_BYTES, NOTE_LIFE_MS, NOTE_FUTURE_MS, NOTE_TTL_S, NOTES_EVERY_MS, checkNotes, dismissRestore, markRestored,
  notePayload, notesIdentity, notesParts, otherRestore, readNote, takeNote,
} from '../../../app/restored.js';
import { openAccount, closeAccount, idOf, win, T0, MIN, DAY } from './messaging-kit.js';

const DEV = 'a'.repeat(DEVICE_BYTES * 2);
const OTHER_DEV = 'b'.repeat(DEVICE_BYTES * 2);

beforeEach(() => openAccount());
afterEach(() => closeAccount());

describe('the note read from a payload', () => {
  const cases = [
    ['a note of now', { ts: T0, dev: DEV }, { at: T0, dev: DEV }],
    ['as old as a note is kept', { ts: T0 - NOTE_LIFE_MS, dev: DEV }, { at: T0 - NOTE_LIFE_MS, dev: DEV }],
    ['1 ms older', { ts: T0 - NOTE_LIFE_MS - 1, dev: DEV }, null],
    ['dated as far ahead as allowed', { ts: T0 + NOTE_FUTURE_MS, dev: DEV }, { at: T0 + NOTE_FUTURE_MS, dev: DEV }],
    ['1 ms further ahead', { ts: T0 + NOTE_FUTURE_MS + 1, dev: DEV }, null],
    ['a time with a fraction', { ts: T0 + 0.5, dev: DEV }, null],
    ['a time as text', { ts: String(T0), dev: DEV }, null],
    ['no time', { dev: DEV }, null],
    ['a device value one character short', { ts: T0, dev: DEV.slice(1) }, null],
    ['a device value one character long', { ts: T0, dev: `${DEV}a` }, null],
    ['a device value in upper case', { ts: T0, dev: DEV.toUpperCase() }, null],
    ['a device value that is not hex', { ts: T0, dev: 'g'.repeat(DEVICE_BYTES * 2) }, null],
    ['a device value of a megabyte', { ts: T0, dev: 'a'.repeat(1 << 20) }, null],
    ['no device value', { ts: T0 }, null],
    ['another kind', { t: 'msg', ts: T0, dev: DEV }, null],
  ];
  for (const [name, fields, want] of cases) {
    test(name, () => {
      assert.deepEqual(readNote({ t: 'restored', ...fields }, T0), want);
    });
  }
  test('what this device sends is what it reads, and nothing more', () => {
    markRestored(S.data, T0);
    const p = notePayload(S.data.restoreNote.at, S.data.device);
    assert.deepEqual(Object.keys(p).sort(), ['dev', 't', 'ts']);
    assert.deepEqual(readNote(p, T0), { at: T0, dev: S.data.device });
  });
});

describe('a note read on a device that held the account', () => {
  const own = (ts, dev) => takeNote(notePayload(ts, dev), win.time);

  test('another device\'s restore puts up the banner; copies, older notes and the device\'s own change nothing', () => {
    markRestored(S.data, T0 - DAY);
    own(T0 - DAY, S.data.device);
    assert.equal(otherRestore(), null, 'its own note');
    own(T0 - DAY, DEV);
    assert.equal(otherRestore(), null, 'a restore this device was restored over');
    own(T0 - MIN, DEV);
    assert.equal(otherRestore(), T0 - MIN);
    const rows = [
      ['the same note again', T0 - MIN, DEV],
      ['the same device, dated later', T0, DEV],
      ['another device, dated earlier', T0 - 2 * MIN, OTHER_DEV],
      ['another device, dated the same', T0 - MIN, OTHER_DEV],
    ];
    for (const [name, ts, dev] of rows) {
      own(ts, dev);
      assert.deepEqual(S.data.otherRestore, { at: T0 - MIN, dev: DEV, up: true }, name);
    }
    dismissRestore();
    assert.equal(otherRestore(), null);
    own(T0 - MIN, DEV);
    assert.equal(otherRestore(), null, 'a dismissed note replayed stays dismissed');
    own(T0, OTHER_DEV);
    assert.equal(otherRestore(), T0, 'a later restore by yet another device');
  });
});

describe('the notes\' mailbox', () => {
  let sent;
  let box;
  let reads;
  const real = notesParts.client;
  beforeEach(() => {
    sent = [];
    box = [];
    reads = [];
    S.client = { send: async (to, payload, o) => void sent.push({ to, payload, o }) };
    S.net = { state: 'ok', hops: 3 };
    notesParts.client = (identity, main, turn) => ({
      fetch: async () => {
        reads.push({ id: identity.id, turn });
        if (box === null) throw new Error('no node');
        return { messages: box.slice(), ack: () => assert.fail('a note is never deleted'), more: false };
      },
      close() {},
    });
  });
  afterEach(() => {
    notesParts.client = real;
  });
  const check = (at) => {
    win.time = at;
    return checkNotes();
  };

  test('a mailbox of its own, derived from the seed: not the account\'s, the same on every device, another for another seed', async () => {
    const id = (await notesIdentity(S.seed)).id;
    assert.notEqual(id, S.identity.id);
    assert.equal((await notesIdentity(S.seed.slice())).id, id);
    assert.notEqual((await notesIdentity(new Uint8Array(16).fill(8))).id, id);
    await check(T0);
    assert.deepEqual(reads, [{ id, turn: 0 }]);
  });

  test('another device\'s note read there puts up the banner; a note sealed by any other account does not', async () => {
    box = [{ sender: idOf(3), payload: notePayload(T0 - MIN, OTHER_DEV) }, { sender: S.identity.id, payload: notePayload(T0 - 2 * MIN, DEV) }];
    await check(T0);
    assert.deepEqual(S.data.otherRestore, { at: T0 - 2 * MIN, dev: DEV, up: true });
  });

  test('the restoring device sends its note once, to that mailbox, kept as long as nodes keep anything', async () => {
    await check(T0);
    assert.deepEqual(sent, [], 'nothing owed without a restore');
    markRestored(S.data, T0);
    const id = (await notesIdentity(S.seed)).id;
    await check(T0 + NOTES_EVERY_MS);
    assert.deepEqual(sent, [{ to: id, payload: { t: 'restored', ts: T0, dev: S.data.device }, o: { ttl: NOTE_TTL_S } }]);
    assert.equal(S.data.restoreNote.sentAt, T0 + NOTES_EVERY_MS);
  });

  test('read at most once a minute; sent again only when missing, a day after the last send at the earliest, and not past its lifetime', async () => {
    markRestored(S.data, T0);
    await check(T0);
    const mine = { sender: S.identity.id, payload: notePayload(T0, S.data.device) };
    const steps = [
      ['read again at once: not read', T0 + 1, [mine], 1, 1],
      ['missing half a day after the send: too soon to send', T0 + DAY / 2, [], 2, 1],
      ['a node that does not answer', T0 + DAY / 2 + NOTES_EVERY_MS, null, 3, 1],
      ['found a day after the send', T0 + DAY, [mine], 4, 1],
      ['missing, a day after the send', T0 + DAY + NOTES_EVERY_MS, [], 5, 2],
      ['missing, past its lifetime', T0 + NOTE_LIFE_MS, [], 6, 2],
    ];
    for (const [name, at, held, readCount, sendCount] of steps) {
      box = held;
      await check(at);
      assert.deepEqual([reads.length, sent.length], [readCount, sendCount], name);
    }
    assert.deepEqual(reads.map((r) => r.turn), [0, 1, 2, 3, 4, 5], 'each read asks the next node');
    assert.ok(sent.every((s) => s.payload.ts === T0), 'every copy is the same note');
  });

  test('nothing goes out while texts wait for a longer path, and a failed send is tried again', async () => {
    markRestored(S.data, T0);
    S.net = { state: 'ok', hops: 2 };
    await check(T0);
    assert.equal(sent.length, 0);
    S.net = { state: 'ok', hops: 3 };
    const ok = S.client.send;
    S.client.send = async () => {
      throw new Error('no node');
    };
    await check(T0 + NOTES_EVERY_MS);
    assert.equal(S.data.restoreNote.sentAt, 0);
    S.client.send = ok;
    await check(T0 + 2 * NOTES_EVERY_MS);
    assert.equal(sent.length, 1);
  });

  test('a note sealed as sent by the account, arriving in its own mailbox, is nothing there', () => {
    const before = JSON.stringify(S.data);
    assert.equal(handleIncoming({ sender: S.identity.id, payload: notePayload(T0, DEV) }), undefined);
    assert.equal(JSON.stringify(S.data), before);
  });
});
