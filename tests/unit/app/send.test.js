import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import {
  sendText, deliver, resendDue, retry, setTimer, deleteChat, msgPayload, inFlight, resend, sendHeld, sendOverShortPath,
  TIMERS, MAX_BODY, RESEND_FIRST_MS, RESEND_MAX_MS, RESEND_FOR_MS,
} from '../../../app/send.js';
import { setNet } from '../../../app/net.js';
import { handleIncoming } from '../../../app/incoming.js';
import { markRead } from '../../../app/changed.js';
import { sendReceipts } from '../../../app/receipts.js';
import { sweep } from '../../../app/sweep.js';
import { screen } from '../../../app/screen.js';
import { agreeShortPath, textsWait } from '../../../app/short-path.js';
import { openAccount, closeAccount, addContact, fakeClient, idOf, win, settle, T0, SEC, MIN } from './messaging-kit.js';

const A = idOf(1);
const B = idOf(2);
let client;

beforeEach(async () => {
  await openAccount();
  client = fakeClient();
  S.client = client;
  S.net = { state: 'ok', hops: 3 };
});
afterEach(() => closeAccount());

const outs = (c) => c.msgs.filter((m) => m.dir === 'out');
const last = (c) => c.msgs[c.msgs.length - 1];

// Writes `body` in chat `c` and returns the new outgoing message.
function write(c, body = 'hello') {
  S.open = c.id;
  sendText(body);
  return last(c);
}

// Ends the latest send as told and lets its bookkeeping run.
async function answer(how) {
  client.calls[client.calls.length - 1][how]();
  await settle();
}

describe('sendText', () => {
  test('the outgoing record and its payload', async () => {
    const c = addContact(A, { timer: 30, timerAt: T0 - MIN });
    const m = write(c, '  hi there \n');
    assert.match(m.id, /^[0-9a-f]{16}$/);
    assert.deepEqual(Object.keys(m), ['id', 'dir', 'body', 'ts', 'ttl', 'exp', 'status', 'timerAt']);
    assert.deepEqual({ ...m, id: 'x' }, {
      id: 'x', dir: 'out', body: 'hi there', ts: T0, ttl: 30, exp: T0 + 30 * SEC, status: 'sending', timerAt: T0 - MIN,
    });
    assert.equal(client.calls.length, 1);
    assert.equal(client.calls[0].to, A);
    assert.deepEqual(client.calls[0].payload, { t: 'msg', id: m.id, ts: T0, body: 'hi there', ttl: 30, timerAt: T0 - MIN });
    assert.deepEqual(Object.keys(client.calls[0].payload), ['t', 'id', 'ts', 'body', 'ttl', 'timerAt']);
    await answer('ok');
    assert.equal(m.status, 'sent');
  });

  test('without a timer: no exp, no timerAt', () => {
    const m = write(addContact(A));
    assert.equal(m.exp, 0);
    assert.equal('timerAt' in m, false);
    assert.deepEqual(Object.keys(msgPayload(m)), ['t', 'id', 'ts', 'body', 'ttl']);
  });

  const bodies = [
    ['only spaces', '   \n\t ', null],
    ['empty', '', null],
    ['4005 characters', 'x'.repeat(4005), 'x'.repeat(MAX_BODY)],
    ['4000 after trimming', `  ${'y'.repeat(4000)}  `, 'y'.repeat(4000)],
  ];
  for (const [name, body, sent] of bodies) {
    test(`a body of ${name}`, () => {
      const c = addContact(A);
      write(c, body);
      assert.deepEqual(outs(c).map((m) => m.body), sent === null ? [] : [sent]);
      assert.equal(client.calls.length, sent === null ? 0 : 1);
    });
  }

  test('with no chat open nothing happens', () => {
    addContact(A);
    S.open = null;
    sendText('hi');
    S.open = B;
    sendText('hi');
    assert.equal(client.calls.length, 0);
  });

  test('answering a request accepts it', () => {
    handleIncoming({ sender: A, payload: { t: 'msg', id: 'r1', ts: T0, body: 'hey', ttl: 0 } });
    const c = S.data.contacts[A];
    c.over = true;
    assert.equal(c.request, true);
    win.time += SEC;
    write(c);
    assert.equal(c.request, false);
    assert.equal('over' in c, false);
    assert.equal(c.last, win.time);
  });
});

describe('deliver and the resend schedule', () => {
  test('pauses of 5, 10, 20 s ... and 300 s from the seventh failure on', async () => {
    const c = addContact(A);
    const m = write(c);
    const pauses = [];
    for (let i = 0; i < 9; i++) {
      await answer('fail');
      assert.equal(m.status, 'failed');
      const { n, at } = resend.get(m.id);
      assert.equal(n, i + 1);
      pauses.push(at - win.time);
      // Not a millisecond early, then at once.
      win.time = at - 1;
      resendDue(win.time);
      assert.equal(client.calls.length, i + 1);
      win.time = at;
      resendDue(win.time);
      assert.equal(client.calls.length, i + 2);
      assert.equal(m.status, 'sending');
    }
    assert.deepEqual(pauses.map((p) => p / SEC), [5, 10, 20, 40, 80, 160, 300, 300, 300]);
    assert.equal(RESEND_FIRST_MS, 5000);
    assert.equal(RESEND_MAX_MS, 300000);
    await answer('ok');
    assert.equal(m.status, 'sent');
    assert.equal(resend.has(m.id), false);
  });

  test('without a relay client a send fails at once and is scheduled', async () => {
    S.client = null;
    const m = write(addContact(A));
    await settle();
    assert.equal(m.status, 'failed');
    assert.deepEqual(resend.get(m.id), { n: 1, at: T0 + 5 * SEC });
  });

  test('the same message is never sent twice at once', async () => {
    const c = addContact(A);
    const m = write(c);
    deliver(A, m, msgPayload(m));
    retry(c, m);
    assert.equal(client.calls.length, 1);
    assert.deepEqual([...inFlight], [m.id]);
    await answer('ok');
    assert.equal(inFlight.size, 0);
  });

  test('being connected again clears the pauses', async () => {
    const c = addContact(A);
    const m = write(c);
    await answer('fail');
    win.time += SEC;
    setNet('off', 0);
    resendDue(win.time);
    assert.equal(client.calls.length, 1, 'off: nothing is resent');
    setNet('ok', 3);
    assert.equal(resend.size, 0);
    resendDue(win.time);
    assert.equal(client.calls.length, 2, 'sent without waiting out its pause');
    assert.equal(m.status, 'sending');
  });

  test('ok with another hop count clears nothing', async () => {
    write(addContact(A));
    await answer('fail');
    setNet('ok', 4);
    assert.equal(resend.size, 1);
  });

  test('the schedule forgets the texts of a chat that is gone, however it went', async () => {
    const ways = [
      ['deleted here', (c) => deleteChat(c, false)],
      ['deleted from the other side', (c) => handleIncoming({ sender: c.id, payload: { t: 'wipe', id: 'w1', ts: win.time + 1 } })],
    ];
    for (const [name, remove] of ways) {
      const c = addContact(A);
      const kept = write(addContact(B));
      await answer('fail');
      write(c);
      await answer('fail');
      assert.equal(resend.size, 2, name);
      await remove(c);
      resendDue(win.time);
      assert.deepEqual([...resend.keys()], [kept.id], name);
      resend.clear();
    }
  });

  test('a send that ends after the account was locked touches nothing', async () => {
    const c = addContact(A);
    const m = write(c);
    const data = S.data;
    S.data = null;
    await answer('fail');
    assert.equal(m.status, 'sending');
    assert.equal(resend.size, 0);
    S.data = data;
  });
});

describe('resendDue', () => {
  // Two chats whose first sends failed; the schedule is then cleared as by a reconnect.
  async function twoChats() {
    const a = addContact(A);
    const b = addContact(B);
    const ma = write(a, 'a1');
    await answer('fail');
    const mb = write(b, 'b1');
    await answer('fail');
    resend.clear();
    return { a, b, ma, mb };
  }

  test('one at a time: never two automatic resends at once, none while a user send runs', async () => {
    const { b, ma, mb } = await twoChats();
    resendDue(win.time);
    assert.deepEqual(client.calls.map((x) => x.payload.body), ['a1', 'b1', 'a1']);
    win.time += SEC;
    resendDue(win.time);
    assert.equal(client.calls.length, 3, 'the first is still under way');
    await answer('ok');
    assert.equal(ma.status, 'sent');

    // The user writes; while that send runs, nothing is resent.
    write(b, 'b2');
    win.time += SEC;
    resendDue(win.time);
    assert.deepEqual(client.calls.map((x) => x.payload.body).slice(3), ['b2']);
    assert.equal(mb.status, 'failed');
    await answer('ok');
    win.time += SEC;
    resendDue(win.time);
    assert.equal(client.calls[client.calls.length - 1].payload.body, 'b1');
    assert.equal(mb.status, 'sending');
  });

  test('a message waiting for its pause holds back the later ones of its chat, not other chats', async () => {
    const a = addContact(A);
    const b = addContact(B);
    const first = write(a, 'first');
    await answer('fail');
    S.client = null;
    const second = write(a, 'second');
    await settle();
    resend.delete(second.id);
    S.client = client;
    const other = write(b, 'other');
    await answer('fail');
    resend.delete(other.id);
    win.time += SEC;
    resendDue(win.time);
    assert.equal(client.calls[client.calls.length - 1].payload.body, 'other');
    await answer('ok');
    win.time = resend.get(first.id).at - 1;
    resendDue(win.time);
    assert.equal(second.status, 'failed', 'not before the older one');
    assert.equal(client.calls.length, 3);
    win.time += 1;
    resendDue(win.time);
    assert.equal(client.calls[client.calls.length - 1].payload.body, 'first');
  });

  test('nothing without a client or while not connected', async () => {
    await twoChats();
    for (const [cl, state] of [[null, 'ok'], [client, 'off'], [client, 'connecting']]) {
      S.client = cl;
      S.net = { state, hops: 0 };
      resendDue(win.time);
      assert.equal(client.calls.length, 2);
    }
  });

  test('"sending" older than 24 h turns "failed" and waits for a tap', async () => {
    const c = addContact(A);
    const m = write(c);
    const young = write(c, 'young');
    // Both sends are lost with the app closed; only `young` is written later.
    young.ts = T0 + 2 * MIN;
    young.exp = 0;
    inFlight.clear();
    client.calls.length = 0;
    win.time = T0 + RESEND_FOR_MS;
    resendDue(win.time);
    assert.equal(m.status, 'sending', 'exactly 24 h: still tried');
    assert.equal(client.calls[0].payload.id, m.id);
    inFlight.clear();
    client.calls.length = 0;
    win.time = T0 + RESEND_FOR_MS + 1;
    resendDue(win.time);
    assert.equal(m.status, 'failed');
    // Passed over without holding up the rest of its chat.
    assert.equal(client.calls.length, 1);
    assert.equal(client.calls[0].payload.id, young.id);
    await answer('ok');
    for (let i = 0; i < 3; i++) {
      win.time += 10 * MIN;
      resendDue(win.time);
    }
    assert.equal(client.calls.length, 1);
    retry(c, m);
    assert.equal(m.status, 'sending');
    assert.equal(client.calls[1].payload.id, m.id);
    await answer('ok');
    assert.equal(m.status, 'sent');
  });

  test('an old "sending" message turns "failed" also while offline', () => {
    const c = addContact(A);
    S.client = null;
    const m = write(c);
    m.status = 'sending';
    win.time = T0 + RESEND_FOR_MS + 1;
    resendDue(win.time);
    assert.equal(m.status, 'failed');
  });

  test('after a restart every unsent message younger than a day goes again, oldest first', async () => {
    const c = addContact(A);
    const m1 = { id: 'a'.repeat(16), dir: 'out', body: 'one', ts: T0 - 2 * MIN, ttl: 0, exp: 0, status: 'sending' };
    const m2 = { id: 'b'.repeat(16), dir: 'out', body: 'two', ts: T0 - MIN, ttl: 0, exp: 0, status: 'failed' };
    c.msgs.push(m1, m2);
    const bodies = [];
    for (let i = 0; i < 3; i++) {
      resendDue(win.time);
      if (client.calls.length > bodies.length) {
        bodies.push(client.calls[client.calls.length - 1].payload.body);
        await answer('ok');
      }
      win.time += SEC;
    }
    assert.deepEqual(bodies, ['one', 'two']);
  });
});

describe('setTimer', () => {
  test('the timer record, the note and the payload sent once', async () => {
    const c = addContact(A, { last: T0 - MIN });
    setTimer(c, 300);
    assert.deepEqual([c.timer, c.timerAt, c.last], [300, T0, T0]);
    assert.deepEqual({ ...last(c), id: 'x' }, { id: 'x', dir: 'sys', v: 300, ts: T0 });
    assert.equal(client.calls.length, 1);
    const p = client.calls[0].payload;
    assert.deepEqual(Object.keys(p), ['t', 'id', 'ts', 'ttl', 'timerAt']);
    assert.deepEqual({ ...p, id: 'x' }, { t: 'timer', id: 'x', ts: T0, ttl: 300, timerAt: T0 });
    await answer('fail');
    assert.equal(client.calls.length, 1, 'a lost change is not retried');
  });

  test('choosing the current value adds no note and sends nothing', () => {
    const c = addContact(A, { timer: 30 });
    setTimer(c, 30);
    assert.equal(c.msgs.length, 0);
    assert.equal(client.calls.length, 0);
  });

  test('twice in a row: two notes, the second timerAt at least the first plus 1', () => {
    const c = addContact(A);
    setTimer(c, 30);
    setTimer(c, 300);
    assert.deepEqual(c.msgs.map((m) => m.v), [30, 300]);
    assert.equal(c.timerAt, T0 + 1);
  });

  test('a stored timerAt ahead of the local clock gives it plus 1, not now', () => {
    const c = addContact(A, { timerAt: T0 + 5 * MIN });
    setTimer(c, 3600);
    assert.equal(c.timerAt, T0 + 5 * MIN + 1);
  });

  test('a missing timerAt counts as 0', () => {
    const c = addContact(A);
    delete c.timerAt;
    setTimer(c, 30);
    assert.equal(c.timerAt, T0);
  });

  test('without a relay client nothing is sent, the change stands', () => {
    S.client = null;
    const c = addContact(A);
    setTimer(c, 86400);
    assert.equal(c.timer, 86400);
  });

  test('the choices offered', () => {
    assert.deepEqual(TIMERS, [0, 30, 300, 3600, 86400, 604800]);
  });
});

describe('disappearing messages', () => {
  test('an unsendable message with a 30 s timer disappears 30 s after it was written', async () => {
    S.client = null;
    const c = addContact(A, { timer: 30, timerAt: T0 - MIN });
    const m = write(c);
    await settle();
    assert.equal(m.status, 'failed');
    win.time = T0 + 30 * SEC - 1;
    sweep();
    assert.equal(outs(c).length, 1);
    win.time += 1;
    sweep();
    assert.equal(outs(c).length, 0);
    // The timer note of the chat stays.
    assert.equal(c.msgs.length, 0);
  });

  test('an incoming one counts down only after it was read in the open, visible chat', () => {
    const c = addContact(A);
    handleIncoming({ sender: A, payload: { t: 'msg', id: 'i1', ts: T0, body: 'bye', ttl: 30, timerAt: T0 } });
    const m = c.msgs.find((x) => x.dir === 'in');
    win.time += 10 * MIN;
    sweep();
    assert.equal(m.exp, 0);
    assert.ok(c.msgs.includes(m), 'unread, it stays');
    // Open but hidden: still unread.
    S.open = A;
    win.hidden = true;
    assert.equal(markRead(), false);
    sweep();
    assert.equal(m.read, false);
    win.hidden = false;
    const readAt = win.time;
    assert.equal(markRead(), true);
    assert.equal(c.unread, 0);
    assert.equal(m.exp, readAt + 30 * SEC);
    assert.equal(markRead(), false, 'nothing left to mark');
    win.time = readAt + 30 * SEC - 1;
    sweep();
    assert.ok(c.msgs.includes(m));
    win.time += 1;
    sweep();
    assert.ok(!c.msgs.includes(m));
    assert.equal(c.msgs.filter((x) => x.dir === 'sys').length, 1, 'the timer note stays');
  });
});

describe('deleteChat', () => {
  test('on this device: gone, closed, and a later text starts a new request', async () => {
    const c = addContact(A);
    S.open = A;
    assert.equal(await deleteChat(c, false), true);
    assert.equal(S.data.contacts[A], undefined);
    assert.equal(S.open, null);
    assert.equal(client.calls.length, 0);
    // What was dated up to the deletion belonged to the deleted chat.
    assert.equal(handleIncoming({ sender: A, payload: { t: 'msg', id: 'n1', ts: T0, body: 'x', ttl: 0 } }), undefined);
    assert.equal(handleIncoming({ sender: A, payload: { t: 'msg', id: 'n2', ts: T0 + 1, body: 'x', ttl: 0 } }), 'new');
  });

  test('on both devices: the wipe is stored first', async () => {
    const c = addContact(A);
    const done = deleteChat(c, true);
    await settle();
    assert.ok(S.data.contacts[A], 'stays until the wipe is stored');
    const p = client.calls[0].payload;
    assert.deepEqual(Object.keys(p), ['t', 'id', 'ts']);
    assert.equal(p.t, 'wipe');
    assert.equal(p.ts, T0);
    await answer('ok');
    assert.equal(await done, true);
    assert.equal(S.data.contacts[A], undefined);
  });

  const failures = [
    ['the network is down', (cl) => { S.client = null; return cl; }],
    ['the wipe cannot be stored', (cl) => cl],
  ];
  for (const [name, arrange] of failures) {
    test(`on both devices when ${name}: the chat stays`, async () => {
      const c = addContact(A);
      arrange(client);
      const done = deleteChat(c, true);
      await settle();
      if (client.calls.length) await answer('fail');
      assert.equal(await done, false);
      assert.equal(S.data.contacts[A], c);
    });
  }

  test('locked while the wipe is stored: nothing changes', async () => {
    const c = addContact(A);
    const data = S.data;
    const done = deleteChat(c, true);
    await settle();
    S.data = null;
    await answer('ok');
    assert.equal(await done, false);
    assert.equal(data.contacts[A], c);
    S.data = data;
  });
});

describe('paths shorter than three hops', () => {
  let asked;
  const keep = screen.askShortPath;
  beforeEach(() => {
    asked = [];
    screen.askShortPath = (hops) => asked.push(hops);
    S.net = { state: 'ok', hops: 2 };
    // As entering the account does: no earlier answer holds.
    S.gen += 1;
  });
  afterEach(() => {
    screen.askShortPath = keep;
  });

  test('a text waits and asks; each text asks until the person agrees, then they go one at a time', async () => {
    const c = addContact(A);
    const first = write(c, 'one');
    const second = write(c, 'two');
    assert.deepEqual(asked, [2, 2]);
    assert.deepEqual([first.status, second.status], ['sending', 'sending']);
    resendDue(win.time);
    assert.equal(client.calls.length, 0, 'nothing leaves over the short path unasked');
    agreeShortPath();
    resendDue(win.time);
    assert.deepEqual(client.calls.map((x) => x.payload.body), ['one'], 'oldest first, one at a time');
    await answer('ok');
    resendDue(win.time);
    await answer('ok');
    assert.deepEqual([first.status, second.status], ['sent', 'sent']);
    // Agreed: a new text goes out at once, without asking.
    write(c, 'three');
    assert.equal(client.calls.length, 3);
    assert.deepEqual(asked, [2, 2]);
  });

  test('a tap on a failed text asks too, and sends nothing', async () => {
    const c = addContact(A);
    S.net = { state: 'ok', hops: 3 };
    const m = write(c);
    await answer('fail');
    S.net = { state: 'ok', hops: 1 };
    retry(c, m);
    assert.deepEqual([asked, client.calls.length, m.status], [[1], 1, 'sending']);
  });

  test('the agreement ends with the unlock; a full path or the demo network needs none', () => {
    const rows = [
      ['agreed, then locked and unlocked', () => { agreeShortPath(); S.gen += 1; }, true],
      ['agreed', () => agreeShortPath(), false],
      ['three hops', () => { S.net = { state: 'ok', hops: 3 }; }, false],
      ['the demo network', () => { S.data.demo = true; }, false],
      ['not connected', () => { S.net = { state: 'off', hops: 0 }; }, false],
    ];
    for (const [name, setUp, waits] of rows) {
      S.gen += 1;
      S.net = { state: 'ok', hops: 2 };
      S.data.demo = false;
      setUp();
      assert.equal(textsWait(), waits, name);
    }
  });

  test('receipts, timer changes and deletions on both devices wait too, and go once allowed', async () => {
    const releases = [
      ['the person agrees', () => sendOverShortPath()],
      ['the path is long again at the next fetch', () => { setNet('ok', 3); sendHeld(); }],
    ];
    for (const [name, release] of releases) {
      S.gen += 1;
      S.net = { state: 'ok', hops: 2 };
      asked = [];
      client.calls.length = 0;
      const a = addContact(A);
      const b = addContact(B);
      handleIncoming({ sender: A, payload: { t: 'msg', id: `in-${name}`, ts: win.time, body: 'hi', ttl: 0 } });
      setTimer(a, 30);
      setTimer(a, 300);
      assert.equal(await deleteChat(b, true), false, name);
      // What the loop does after every fetch.
      await sendReceipts();
      sendHeld();
      await settle();
      assert.deepEqual(client.calls, [], `${name}: nothing leaves unasked`);
      assert.deepEqual(asked, [2], `${name}: the deletion asks`);
      assert.equal(S.data.contacts[B], b, `${name}: the chat stays meanwhile`);

      release();
      await settle();
      const sent = client.calls.map((x) => [x.to, x.payload.t, x.payload.ttl ?? x.payload.ids]);
      assert.deepEqual(sent, [[A, 'rcpt', [`in-${name}`]], [A, 'timer', 300], [B, 'wipe', undefined]], name);
      for (const call of client.calls) call.ok();
      await settle();
      assert.equal(S.data.contacts[B], undefined, `${name}: deleted once the wipe is stored`);
      assert.equal(S.data.contacts[A], a);
      // Each went once.
      sendHeld();
      await settle();
      assert.equal(client.calls.length, 3, name);
    }
  });

  test('waiting texts go out by themselves once the path has three hops', async () => {
    const c = addContact(A);
    write(c);
    setNet('ok', 3);
    resendDue(win.time);
    assert.equal(client.calls.length, 1);
    await answer('ok');
    assert.equal(last(c).status, 'sent');
  });
});
