import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import { handleIncoming, MAX_FUTURE_MS } from '../../../app/incoming.js';
import { sendText, resendDue, inFlight } from '../../../app/send.js';
import { startNet, stopNet, netParts } from '../../../app/net.js';
import { RCPT_MAX_IDS, noteDelivered, readReceiptsOn, receiptIds, sendReceipts, setReadReceipts, setReceipts } from '../../../app/receipts.js';
import { accept, startChat } from '../../../app/chats.js';
import { markRead } from '../../../app/changed.js';
import { openAccount, closeAccount, addContact, fakeClient, idOf, win, settle, device } from './messaging-kit.js';
import { networks, realParts, sender, until, waiting, watch } from './net-kit.js';

const A = idOf(1);
const B = idOf(2);
let n = 0;
const text = (fields = {}) => ({ t: 'msg', id: `m${(n += 1)}`, ts: win.time, body: 'hi', ttl: 0, ...fields });
const rcpt = (ids, fields = {}) => ({ t: 'rcpt', id: `r${(n += 1)}`, ts: win.time, ids, ...fields });
const from = (who, payload) => handleIncoming({ sender: who, payload });
let client;

// The receipts the account sent, as [to, ids] in the order they went.
const told = () => client.calls.filter((c) => c.payload.t === 'rcpt').map((c) => [c.to, c.payload.ids]);

// Sends the waiting receipts, each send stored as soon as it is made.
async function flush() {
  let done = false;
  const run = sendReceipts().then(() => (done = true));
  for (let i = 0; i < 50 && !done; i++) {
    for (const call of client.calls) call.ok();
    await settle();
  }
  await run;
}

describe('sending receipts', () => {
  beforeEach(async () => {
    await openAccount();
    client = fakeClient();
    S.client = client;
  });
  afterEach(() => closeAccount());

  test('texts of accepted chats are told in one receipt per contact, never those of requests', async () => {
    addContact(A);
    addContact(B);
    const a1 = text();
    const a2 = text();
    const b1 = text();
    from(A, a1);
    from(B, b1);
    from(A, a2);
    from(idOf(3), text());
    assert.equal(S.data.contacts[idOf(3)].request, true);
    await flush();
    assert.deepEqual(told(), [[A, [a1.id, a2.id]], [B, [b1.id]]]);
    const p = client.calls[0].payload;
    assert.deepEqual(Object.keys(p), ['t', 'id', 'ts', 'ids']);
    assert.match(p.id, /^[0-9a-f]{16}$/);
    assert.equal(p.ts, win.time);

    await flush();
    assert.equal(told().length, 2, 'each text is told once');
  });

  test('a copy the seen memory catches and a timer change are not told again', async () => {
    addContact(A);
    const p = text();
    from(A, p);
    from(A, p);
    from(A, { t: 'timer', id: 'tm', ts: win.time, ttl: 30, timerAt: win.time });
    await flush();
    assert.deepEqual(told(), [[A, [p.id]]]);
  });

  test('many texts go in receipts of at most the largest batch', async () => {
    addContact(A);
    for (let i = 0; i < RCPT_MAX_IDS + 5; i++) from(A, text());
    await flush();
    assert.deepEqual(told().map(([, ids]) => ids.length), [RCPT_MAX_IDS, 5]);
  });

  test('a receipt that cannot be stored is tried with the next batch', async () => {
    addContact(A);
    const p = text();
    from(A, p);
    const first = sendReceipts();
    client.calls[0].fail();
    await first;
    const q = text();
    from(A, q);
    await flush();
    assert.deepEqual(told(), [[A, [p.id]], [A, [p.id, q.id]]]);
  });

  test('turned off: nothing is told, not even texts taken before', async () => {
    addContact(A);
    from(A, text());
    setReceipts(false);
    from(A, text());
    await flush();
    assert.deepEqual(told(), []);
    assert.equal(S.data.receipts, false);
  });

  test('waiting receipts belong to the account: another account entered tells nothing of them', async () => {
    addContact(A);
    noteDelivered(A, 'x1');
    S.data = { ...S.data };
    await flush();
    assert.deepEqual(told(), []);
  });
});

describe('request texts once accepted', () => {
  beforeEach(async () => {
    await openAccount();
    client = fakeClient();
    S.client = client;
  });
  afterEach(() => closeAccount());

  // Each way a request becomes an accepted chat, as the person does it.
  const ways = [
    ['Accept', (c) => accept(c)],
    ['writing in it', () => {
      S.open = A;
      sendText('welcome');
    }],
    ['starting a chat with its ID', () => startChat(A, '')],
  ];
  for (const [way, acceptIt] of ways) {
    test(`${way}: one receipt names the texts the request left, after the save`, async () => {
      const p1 = text();
      const p2 = text();
      from(A, p1);
      from(A, p2);
      await flush();
      assert.deepEqual(told(), [], 'a request is told nothing');
      await acceptIt(S.data.contacts[A]);
      await flush();
      assert.deepEqual(told(), [[A, [p1.id, p2.id]]]);
      await flush();
      assert.equal(told().length, 1, 'told once');
    });
  }

  test('under the rules of every receipt: nothing when turned off, nothing to a blocked sender', async () => {
    from(A, text());
    setReceipts(false);
    accept(S.data.contacts[A]);
    await flush();
    from(B, text());
    setReceipts(true);
    const c = S.data.contacts[B];
    accept(c);
    S.data.blocked = { [B]: win.time };
    await flush();
    assert.deepEqual(told(), []);
  });
});

describe('read receipts', () => {
  beforeEach(async () => {
    await openAccount();
    client = fakeClient();
    S.client = client;
  });
  afterEach(() => closeAccount());

  const reads = () => client.calls.filter((c) => c.payload.t === 'rcpt' && c.payload.read === true).map((c) => [c.to, c.payload.ids]);

  test('off by default: reading tells nothing beyond delivery', async () => {
    addContact(A);
    const p = text();
    from(A, p);
    S.open = A;
    markRead();
    await flush();
    assert.equal(readReceiptsOn(), false);
    assert.deepEqual(reads(), []);
    assert.deepEqual(told(), [[A, [p.id]]]);
  });

  test('on: texts of an accepted chat are told read once opened, in a receipt older apps take as delivery; a request chat never', async () => {
    setReadReceipts(true);
    addContact(A);
    const p = text();
    from(A, p);
    from(B, text());
    S.open = B;
    markRead();
    S.open = A;
    markRead();
    await flush();
    assert.deepEqual(reads(), [[A, [p.id]]]);
    const sent = client.calls.find((c) => c.payload.read === true).payload;
    assert.deepEqual(Object.keys(sent), ['t', 'id', 'ts', 'ids', 'read']);
    assert.deepEqual(receiptIds(sent), new Set([p.id]));
  });

  const shown = [
    // own setting, receipt says read, request chat: read shown
    [true, true, false, true],
    [false, true, false, false],
    [true, false, false, false],
    [true, true, true, false],
  ];
  for (const [mine, read, request, want] of shown) {
    test(`a receipt ${read ? 'saying read' : 'of delivery'}, own read receipts ${mine ? 'on' : 'off'}${request ? ', in a request chat' : ''}: ${want ? '' : 'not '}shown read`, () => {
      setReadReceipts(mine);
      const c = addContact(A, { request });
      const m = { id: 'o1', dir: 'out', body: 'x', ts: win.time, ttl: 0, exp: 0, status: 'sent' };
      c.msgs.push(m);
      from(A, rcpt(['o1'], read ? { read: true } : {}));
      assert.equal(m.delivered, true);
      assert.equal(m.read === true, want);
    });
  }
});

describe('receiving receipts', () => {
  beforeEach(async () => {
    await openAccount();
    client = fakeClient();
    S.client = client;
    S.net = { state: 'ok', hops: 3 };
  });
  afterEach(() => closeAccount());

  // Writes a text to A for each way its send is to end, and ends it so.
  async function written(...ends) {
    const c = addContact(A, { unread: 2 });
    S.open = A;
    const out = [];
    for (const end of ends) {
      sendText(`to A ${out.length}`);
      out.push(c.msgs[c.msgs.length - 1]);
      client.calls[client.calls.length - 1][end]();
      await settle();
    }
    S.open = null;
    return { c, out };
  }

  test('the texts named are delivered, even one whose send was reported failed; nothing else changes', async () => {
    const { c, out } = await written('ok', 'fail', 'ok');
    const before = { unread: c.unread, last: c.last, count: c.msgs.length, seen: Object.keys(S.data.seenAt).length };
    win.time += 1000;
    assert.equal(from(A, rcpt([out[0].id, out[1].id, 'unknown'])), undefined, 'no alert');
    assert.deepEqual(out.map((m) => [m.status, m.delivered === true]), [['sent', true], ['sent', true], ['sent', false]]);
    assert.deepEqual(
      { unread: c.unread, last: c.last, count: c.msgs.length, seen: Object.keys(S.data.seenAt).length },
      before,
      'no unread count, no activity, no chat entry, no seen key',
    );
    // The delivered text is not sent again although its try failed.
    const calls = client.calls.length;
    win.time += 3600 * 1000;
    resendDue();
    assert.equal(client.calls.length, calls);
  });

  test('a receipt that comes while a try is under way: the failing try leaves the text delivered', async () => {
    const c = addContact(A);
    S.open = A;
    sendText('hi');
    const m = c.msgs[0];
    assert.ok(inFlight.has(m.id));
    from(A, rcpt([m.id]));
    client.calls[0].fail();
    await settle();
    assert.equal(m.status, 'sent');
    assert.equal(m.delivered, true);
  });

  const ignored = [
    ['ids missing', (p) => delete p.ids],
    ['ids not a list', (p) => (p.ids = p.ids[0])],
    ['an empty list', (p) => (p.ids = [])],
    ['more ids than a receipt carries', (p) => p.ids.push(...Array.from({ length: RCPT_MAX_IDS }, (_, i) => `x${i}`))],
    ['an id that is not text', (p) => p.ids.push(7)],
    ['dated further ahead than a message may be', (p) => (p.ts = win.time + MAX_FUTURE_MS + 1)],
  ];
  for (const [name, spoil] of ignored) {
    test(`ignored: ${name}`, async () => {
      const { out } = await written('ok');
      const p = rcpt([out[0].id]);
      spoil(p);
      assert.equal(from(A, p), undefined);
      assert.equal(out[0].delivered, undefined);
    });
  }

  test('a receipt from another account marks nothing in this chat, and a stranger gets no chat', async () => {
    const { out } = await written('ok');
    addContact(B);
    from(B, rcpt([out[0].id]));
    from(idOf(9), rcpt([out[0].id]));
    assert.equal(out[0].delivered, undefined);
    assert.equal(S.data.contacts[idOf(9)], undefined);
  });
});

describe('receipts over the network loop', () => {
  let net = null;
  beforeEach(async () => {
    await openAccount();
    win.time = Date.now();
  });
  afterEach(async () => {
    stopNet();
    Object.assign(netParts, realParts);
    await closeAccount();
    if (net) await net.close();
    net = null;
  });

  test('the sender is told once the texts are saved, not while the device refuses them', async () => {
    net = await networks.sim(4);
    const w = watch(net);
    S.data.bootstrap = net.bootstrap;
    const b = await sender(net);
    addContact(b.id);
    await b.send(2);
    device.refuse = true;
    startNet();
    await until(() => w.pauses.length === 1, 'the first cycle');
    assert.equal(waiting(net, b.id), 0, 'nothing told before the texts are on the device');

    device.refuse = false;
    w.resume();
    await until(() => w.pauses.length === 2, 'a cycle');
    await until(() => waiting(net, b.id) > 0, 'the receipt');
    const got = await b.inbox();
    assert.equal(got.length, 1);
    assert.equal(got[0].t, 'rcpt');
    assert.deepEqual(got[0].ids.sort(), [`${b.id.slice(0, 4)}-1`, `${b.id.slice(0, 4)}-2`]);
  });
});
