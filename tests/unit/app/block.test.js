import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import { handleIncoming } from '../../../app/incoming.js';
import { resendDue, retry, sendText, setTimer } from '../../../app/send.js';
import { sendReceipts } from '../../../app/receipts.js';
import { block, blockedIds, isBlocked, unblock } from '../../../app/block.js';
import { freshData } from '../../../app/account.js';
import { openAccount, closeAccount, addContact, fakeClient, idOf, win, settle } from './messaging-kit.js';

const A = idOf(1);
const B = idOf(2);
let n = 0;
const text = (fields = {}) => ({ t: 'msg', id: `m${(n += 1)}`, ts: win.time, body: 'hi', ttl: 0, ...fields });
const from = (who, payload) => handleIncoming({ sender: who, payload });
let client;

describe('a blocked account reaches nothing here', () => {
  beforeEach(async () => {
    await openAccount();
    client = fakeClient();
    S.client = client;
  });
  afterEach(() => closeAccount());

  // Every kind of payload a blocked contact could send, and what it would
  // have changed had it been taken.
  const payloads = [
    ['a text', () => text()],
    ['a deletion on both devices', () => ({ t: 'wipe', id: 'w1', ts: win.time })],
    ['a timer change', () => ({ t: 'timer', id: 't1', ts: win.time, ttl: 30, timerAt: win.time })],
    ['a receipt', () => ({ t: 'rcpt', id: 'r1', ts: win.time, ids: ['o1'] })],
  ];
  for (const [name, payload] of payloads) {
    test(`${name} from a blocked contact changes nothing and leaves no seen key`, () => {
      const c = addContact(A, { msgs: [{ id: 'o1', dir: 'out', body: 'kept', ts: win.time - 1000, ttl: 0, exp: 0, status: 'sent' }] });
      block(A);
      const before = JSON.stringify(S.data);
      assert.equal(from(A, payload()), undefined);
      assert.equal(JSON.stringify(S.data), before);
      assert.equal(S.data.contacts[A], c, 'the history stays');
    });
  }

  test('a blocked request goes, and later texts from that ID make no new request', () => {
    from(A, text({ body: 'spam 1' }));
    assert.equal(S.data.contacts[A].request, true);
    S.open = A;
    block(A);
    assert.equal(S.data.contacts[A], undefined);
    assert.equal(S.open, null);
    for (let i = 0; i < 3; i++) assert.equal(from(A, text({ body: `spam ${i + 2}` })), undefined);
    assert.equal(S.data.contacts[A], undefined);
    assert.deepEqual(Object.keys(S.data.seenAt).filter((k) => k.startsWith(A.slice(0, 16))).length, 1, 'only the text taken before');
    // Others still reach the account.
    assert.equal(from(B, text()), 'new');
  });

  test('blocking keeps an accepted chat; unblocking lets new texts in, never the dropped ones', () => {
    addContact(A);
    block(A);
    assert.equal(isBlocked(A), true);
    from(A, text({ body: 'while blocked' }));
    unblock(A);
    assert.equal(isBlocked(A), false);
    assert.equal(from(A, text({ body: 'after' })), 'msg');
    assert.deepEqual(S.data.contacts[A].msgs.map((m) => m.body), ['after']);
  });

  test('nothing is sent to a blocked contact: no text, no resend, no retry, no timer change', async () => {
    const c = addContact(A);
    S.net = { state: 'ok', hops: 3 };
    S.open = A;
    sendText('before');
    client.calls[0].fail();
    await settle();
    assert.equal(c.msgs[0].status, 'failed');
    block(A);
    sendText('after');
    win.time += 3600_000;
    resendDue();
    retry(c, c.msgs[0]);
    setTimer(c, 30);
    assert.equal(client.calls.length, 1);
    assert.deepEqual(c.msgs.map((m) => m.body ?? m.dir), ['before', 'sys']);
    assert.equal(c.msgs[0].status, 'failed');
    // Unblocked, the waiting text goes out by itself again.
    unblock(A);
    resendDue();
    assert.equal(client.calls.length, 2);
    assert.equal(client.calls[1].payload.body, 'before');
  });

  test('receipts waiting for a contact blocked meanwhile are never sent', async () => {
    addContact(A);
    addContact(B);
    const a = text();
    const b = text();
    from(A, a);
    from(B, b);
    block(A);
    const run = sendReceipts();
    for (let i = 0; i < 10; i++) {
      for (const call of client.calls) call.ok();
      await settle();
    }
    await run;
    assert.deepEqual(client.calls.map((c) => [c.to, c.payload.ids]), [[B, [b.id]]]);
  });

  test('the list: latest blocked first; the account itself and a second block change nothing', () => {
    block(A);
    win.time += 1000;
    block(B);
    block(S.identity.id);
    assert.deepEqual(blockedIds(), [B, A]);
    win.time += 1000;
    unblock(idOf(9));
    assert.deepEqual(blockedIds(), [B, A]);
  });

  test('a state without the list, or with one that is not a map, blocks no one', () => {
    for (const blocked of [undefined, null, [A], 'x', 5]) {
      const data = { ...freshData(), blocked };
      assert.equal(isBlocked(A, data), false, JSON.stringify(blocked));
      assert.deepEqual(blockedIds(data), []);
    }
    assert.equal('blocked' in freshData(), false, 'a new state writes no field it does not need');
  });
});
