import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { MailboxStore, DEFAULTS } from '../../../relay/index.js';
import { T0, clock, data, envelope, account, assertInvariants } from './fixtures.js';
import { vectors } from '../core/fixtures.js';

const answers = vectors('node-answers');

const SMALL = DEFAULTS.minMessageBytes;
const LARGE = DEFAULTS.maxMessageBytes;
const WINDOW = DEFAULTS.authWindowMs;
const HOUR = 3600;
const DAY = 86400;
const A = account(0xabc);

const storeReq = (fields) => ({ m: 'store', to: A, data: data(SMALL, 0), ...fields });

/** Stores `n` messages of `size` into mailbox `to`, numbered from `from`. */
async function fill(store, to, n, size = SMALL, from = 0) {
  for (let i = 0; i < n; i++) {
    const r = await store.put({ m: 'store', to, data: data(size, from + i) });
    assert.equal(r.ok, true, r.error);
  }
}

/**
 * Loads `n` smallest messages into mailbox `to` the way put would leave them,
 * skipping decoding and hashing: the node-wide limits need hundreds of
 * thousands of messages, and the figures, not the hashes, are under test.
 */
function load(store, to, n, from) {
  const bytes = envelope(SMALL);
  for (let i = 0; i < n; i++) {
    const r = store.insert({}, to, (from + i).toString(16).padStart(64, '0'), bytes, T0 + 3600e3);
    assert.equal(r.ok, true, r.error);
  }
}

const hashesOf = (store, to) => [...(store.boxes.get(to)?.msgs.keys() ?? [])];

describe('store: what one request gets', () => {
  const cases = [
    { name: 'smallest envelope', req: { data: data(377) }, ok: true },
    { name: 'one byte short of the smallest', req: { data: data(376) }, error: 'bad request' },
    { name: 'largest envelope', req: { data: data(28672) }, ok: true },
    { name: 'one byte over the largest', req: { data: data(28673) }, error: 'too large' },
    { name: 'base64 of the largest is 38,232 characters', req: { data: data(28672) }, len: 38232, ok: true },
    // Text that would not decode: the verdict shows whether decoding was tried.
    { name: '38,233 characters pass the length test', req: { data: '!'.repeat(38233) }, error: 'bad request' },
    { name: '38,234 characters refused before decoding', req: { data: '!'.repeat(38234) }, error: 'too large' },
    { name: 'base64 without padding or with whitespace', req: { data: data(377).replace(/=+$/, '').replace(/(.{76})/g, '$1\n') }, ok: true },
    { name: 'not base64', req: { data: `${data(377).slice(0, -4)}-_-_` }, error: 'bad request' },
    { name: 'data not a string', req: { data: 5 }, error: 'bad request' },
    { name: 'to in upper case', req: { to: A.toUpperCase() }, error: 'bad request' },
    { name: 'to one character short', req: { to: A.slice(1) }, error: 'bad request' },
    { name: 'ts at the window ahead', req: { ts: T0 + WINDOW }, ok: true },
    { name: 'ts at the window behind', req: { ts: T0 - WINDOW }, ok: true },
    { name: 'ts one ms past the window ahead', req: { ts: T0 + WINDOW + 1 }, error: 'stale' },
    { name: 'ts one ms past the window behind', req: { ts: T0 - WINDOW - 1 }, error: 'stale' },
    { name: 'ts null', req: { ts: null }, error: 'stale' },
    { name: 'ts as text', req: { ts: String(T0) }, error: 'stale' },
    { name: 'oversize beats stale', req: { data: data(28673), ts: 0 }, error: 'too large' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const s = new MailboxStore({ now: clock().now });
      const req = storeReq(c.req);
      if (c.len) assert.equal(req.data.length, c.len);
      const r = await s.put(req);
      if (c.ok) {
        assert.equal(r.ok, true, r.error);
        assert.match(r.h, /^[0-9a-f]{64}$/);
        assert.deepEqual(Object.keys(r), ['ok', 'h']);
        assert.equal(s.count, 1);
      } else {
        assert.deepEqual(r, { ok: false, error: c.error });
        assert.equal(s.count, 0);
        assert.equal(s.bytes, 0);
      }
      assertInvariants(s);
    });
  }
});

describe('store: lifetime', () => {
  const cases = [
    { ttl: 10, life: 60 },
    { ttl: 30 * DAY, life: 14 * DAY },
    { ttl: undefined, life: 72 * HOUR },
    { ttl: -5, life: 60 },
    { ttl: 0, life: 72 * HOUR },
    { ttl: null, life: 72 * HOUR },
    { ttl: 'soon', life: 72 * HOUR },
    { ttl: '120', life: 120 },
    { ttl: 3600, life: 3600 },
  ];
  // The rows relayd is held to as well.
  for (const row of answers.ttl) cases.push({ ttl: row.ttl, life: row.seconds });
  for (const { ttl, life } of cases) {
    it(`ttl ${JSON.stringify(ttl)} lives ${life} s`, async () => {
      const s = new MailboxStore({ now: clock().now });
      const req = storeReq({});
      if (ttl !== undefined) req.ttl = ttl;
      const { h } = await s.put(req);
      assert.equal(s.boxes.get(A).msgs.get(h).exp, T0 + life * 1000);
      assertInvariants(s);
    });
  }
});

describe('store: mailbox contents over a sequence of steps', () => {
  it('a second store of one envelope keeps one copy and only ever extends its life', async () => {
    const c = clock();
    const s = new MailboxStore({ now: c.now });
    const steps = [
      { at: T0, ttl: 3600, exp: T0 + 3600e3 },
      { at: T0 + 1000, ttl: 60, exp: T0 + 3600e3 }, // shorter: unchanged
      { at: T0 + 2000, ttl: 7200, exp: T0 + 2000 + 7200e3 }, // longer: moved later
      { at: T0 + 3000, ttl: 7200, replica: true, exp: T0 + 3000 + 7200e3 }, // a copy that arrives again
    ];
    let first;
    for (const step of steps) {
      c.t = step.at;
      const r = await s.put({ m: 'store', to: A, data: data(SMALL, 7), ttl: step.ttl, replica: step.replica });
      first ??= r.h;
      assert.deepEqual(r, { ok: true, h: first });
      assert.equal(s.count, 1);
      assert.equal(s.boxes.get(A).msgs.get(first).exp, step.exp);
      assertInvariants(s);
    }
  });

  it('a mailbox of 500 that gets one more drops its oldest', async () => {
    const s = new MailboxStore({ now: clock().now });
    await fill(s, A, 500);
    assertInvariants(s);
    const before = hashesOf(s, A);
    const r = await s.put({ m: 'store', to: A, data: data(SMALL, 500) });
    assert.equal(r.ok, true);
    const after = hashesOf(s, A);
    assert.equal(after.length, 500);
    assert.deepEqual(after.slice(0, 499), before.slice(1));
    assert.equal(after[499], r.h);
    assertInvariants(s);
  });

  it('a mailbox of 73 largest envelopes that gets a 74th drops its oldest', async () => {
    const s = new MailboxStore({ now: clock().now });
    await fill(s, A, 73, LARGE);
    assert.equal(s.boxes.get(A).bytes, 73 * LARGE);
    const before = hashesOf(s, A);
    const r = await s.put({ m: 'store', to: A, data: data(LARGE, 73) });
    assert.equal(r.ok, true);
    assert.deepEqual(hashesOf(s, A), [...before.slice(1), r.h]);
    assertInvariants(s);
  });

  it('eviction walks only as far as needed: a small message makes room for a large one', async () => {
    const s = new MailboxStore({ now: clock().now, limits: { maxMailboxBytes: 3 * 1000 } });
    await fill(s, A, 1, 377, 0);
    await fill(s, A, 2, 1000, 1);
    const [, second, third] = hashesOf(s, A);
    // 377 + 2000 bytes held; another 1000 needs 3377 - 3000 = 377 freed: the oldest alone.
    const r = await s.put({ m: 'store', to: A, data: data(1000, 9) });
    assert.deepEqual(hashesOf(s, A), [second, third, r.h]);
    assertInvariants(s);
  });

  it('retrieve pages 60 small messages as 50 with more, then 10 without', async () => {
    const s = new MailboxStore({ now: clock().now });
    await fill(s, A, 60);
    const first = s.retrieve(A);
    assert.equal(first.msgs.length, 50);
    assert.equal(first.more, true);
    assert.deepEqual(first.msgs.map((m) => m.h), hashesOf(s, A).slice(0, 50));
    assert.deepEqual(Object.keys(first.msgs[0]), ['h', 'data']);
    assert.equal(first.msgs[0].data, data(SMALL, 0));
    assert.deepEqual(s.retrieve(A), first, 'retrieve changes nothing');
    s.remove(A, first.msgs.map((m) => m.h));
    assertInvariants(s);
    const second = s.retrieve(A);
    assert.equal(second.msgs.length, 10);
    assert.equal('more' in second, false);
    assert.deepEqual(Object.keys(second), ['ok', 'msgs']);
    s.remove(A, second.msgs.map((m) => m.h));
    assert.equal(s.boxes.size, 0);
    assert.equal(s.bytes, 0);
    assertInvariants(s);
  });

  it('retrieve pages 30 largest envelopes as 27 with more', async () => {
    const s = new MailboxStore({ now: clock().now });
    await fill(s, A, 30, LARGE);
    const r = s.retrieve(A);
    assert.equal(r.msgs.length, 27);
    assert.equal(r.more, true);
    assertInvariants(s);
  });

  it('the first message of a reply always fits', async () => {
    const s = new MailboxStore({ now: clock().now, limits: { maxReplyBytes: 100 } });
    await fill(s, A, 2);
    const r = s.retrieve(A);
    assert.equal(r.msgs.length, 1);
    assert.equal(r.more, true);
  });

  it('expired messages are invisible at once and leave with the next sweep', async () => {
    const c = clock();
    const s = new MailboxStore({ now: c.now });
    await s.put(storeReq({ ttl: 60 }));
    await s.put({ m: 'store', to: A, data: data(SMALL, 1), ttl: 120 });
    c.t = T0 + 60_000; // at the expiry itself
    const r = s.retrieve(A);
    assert.equal(r.msgs.length, 1);
    assert.equal(s.count, 2, 'still held until swept');
    assertInvariants(s);
    c.t = T0 + 120_000;
    assert.deepEqual(s.retrieve(A), { ok: true, msgs: [] });
    s.sweep();
    assert.equal(s.boxes.size, 0);
    assert.deepEqual(s.stats(), { mailboxes: 0, messages: 0, bytes: 0 });
    assertInvariants(s);
  });

  it('delete answers ok whatever it is given and removes only what is held', async () => {
    const s = new MailboxStore({ now: clock().now });
    await fill(s, A, 3);
    const [h0] = hashesOf(s, A);
    const steps = [
      { id: A, hashes: ['0'.repeat(64)], left: 3 },
      { id: A, hashes: 'not a list', left: 3 },
      { id: A, hashes: [5, null, h0], left: 2 },
      { id: account(2), hashes: [h0], left: 2 },
    ];
    for (const step of steps) {
      assert.deepEqual(s.remove(step.id, step.hashes), { ok: true });
      assert.equal(s.count, step.left);
      assertInvariants(s);
    }
    assert.deepEqual(s.retrieve(account(2)), { ok: true, msgs: [] });
  });

  it('clear forgets everything', async () => {
    const s = new MailboxStore({ now: clock().now });
    await fill(s, A, 3);
    await fill(s, account(2), 2);
    s.clear();
    assert.deepEqual(s.stats(), { mailboxes: 0, messages: 0, bytes: 0 });
    assertInvariants(s);
  });
});

describe('store: a node with no room', () => {
  it('refuses by the byte budget, unless evictions in the same mailbox make room', async () => {
    const per = SMALL + DEFAULTS.messageOverhead;
    const s = new MailboxStore({
      now: clock().now,
      limits: { maxTotalBytes: 3 * per + 2 * DEFAULTS.mailboxOverhead, maxPerMailbox: 2 },
    });
    await fill(s, A, 2);
    await fill(s, account(2), 1, SMALL, 10);
    const full = { ...s.stats() };
    assert.deepEqual(await s.put({ m: 'store', to: account(2), data: data(SMALL, 11) }), { ok: false, error: 'node full' });
    assert.deepEqual(s.stats(), full, 'a refused store changes nothing');
    assert.equal((await s.put({ m: 'store', to: A, data: data(SMALL, 12) })).ok, true);
    assertInvariants(s);
  });

  describe('at 200,000 messages', () => {
    // 399 full mailboxes, one of 499 and one of 1.
    const s = new MailboxStore({ now: clock().now });
    const FULL = account(0);
    const NEARLY = account(399);
    before(async () => {
      for (let b = 0; b < 399; b++) load(s, account(b), 500, b * 500);
      load(s, account(399), 499, 399 * 500);
      load(s, account(400), 1, 400 * 500);
      assert.equal(s.count, 200000);
      assertInvariants(s);
    });
    const cases = [
      { name: 'a full mailbox takes one more: one leaves, one comes', to: FULL, ok: true },
      { name: 'a mailbox that is not full gets "node full"', to: account(400), ok: false },
      { name: 'a mailbox one short of full gets "node full"', to: NEARLY, ok: false },
      { name: 'a new mailbox gets "node full"', to: account(5000), ok: false },
    ];
    let n = 300000;
    for (const c of cases) {
      it(c.name, async () => {
        const r = await s.put({ m: 'store', to: c.to, data: data(SMALL, n++) });
        assert.deepEqual(r.ok ? r.ok : r, c.ok ? true : { ok: false, error: 'node full' });
        assert.equal(s.count, 200000);
        assertInvariants(s);
      });
    }
  });

  describe('at 100,000 mailboxes', () => {
    const s = new MailboxStore({ now: clock().now });
    before(async () => {
      for (let b = 0; b < 100000; b++) load(s, account(b), 1, b);
      assertInvariants(s);
    });
    const cases = [
      { name: 'a new account gets "node full"', to: account(100000), ok: false, boxes: 100000, count: 100000 },
      { name: 'an existing mailbox proceeds normally', to: account(7), ok: true, boxes: 100000, count: 100001 },
    ];
    let n = 200000;
    for (const c of cases) {
      it(c.name, async () => {
        const r = await s.put({ m: 'store', to: c.to, data: data(SMALL, n++) });
        assert.deepEqual(r.ok ? r.ok : r, c.ok ? true : { ok: false, error: 'node full' });
        assert.equal(s.boxes.size, c.boxes);
        assert.equal(s.count, c.count);
        assertInvariants(s);
      });
    }
  });
});
