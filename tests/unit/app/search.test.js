import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshDevice } from './account-device.js';
import { S } from '../../../app/state.js';
import { persist, saving } from '../../../app/persist.js';
import { records } from '../../../app/records.js';
import { CHUNK_MAX_MSGS, install, readAccount } from '../../../app/ledger.js';
import { DRAW_EVERY, MAX_HITS, chatHits, followChats, hitRange, matches, parseQuery, searchMessages } from '../../../app/search.js';
import { olderChunks } from '../../../app/older-chunks.js';
import { env } from '../../../app/env.js';
import { identityFromSeed } from '../../../core/index.js';

describe('matching a query', () => {
  // [query, text, whether it matches]
  const cases = [
    ['hello', 'Say HELLO to them', true],
    ['ＡＢＣ１２', 'code abc12 here', true],
    ['abc12', 'code ＡＢＣ１２ here', true],
    ['パソコン', 'ﾊﾟｿｺﾝを買った', true],
    ['ﾊﾟｿｺﾝ', '新しいパソコン', true],
    ['天气', '今天天气很好', true],
    ['하세', '안녕하세요', true],
    ['quick fox', 'the quick brown fox', true],
    ['fox quick', 'the quick brown fox', true],
    ['quick cat', 'the quick brown fox', false],
    ['οδος', 'ΟΔΟΣ', true],
    ['straße', 'STRASSE', false],
    ['ick', 'the quick brown fox', true],
    ['fox', '', false],
  ];
  for (const [q, text, want] of cases) {
    test(`${JSON.stringify(q)} in ${JSON.stringify(text)}: ${want}`, () => {
      assert.equal(matches(parseQuery(q), text), want);
    });
  }

  test('a query of white space looks for nothing', () => {
    for (const q of ['', '   ', '\u3000\n']) assert.equal(parseQuery(q), null);
  });

  // [query, text, the hit as it stands in the text]
  const ranges = [
    ['hello', '😀 Hello there', 'Hello'],
    ['パソ', 'ﾊﾟｿｺﾝを買った', 'ﾊﾟｿ'],
    ['stan', 'İstanbul', 'stan'],
    ['ａｂ', 'xxABxx', 'AB'],
    ['天气', '今天天气很好', '天气'],
  ];
  for (const [q, text, hit] of ranges) {
    test(`the hit of ${JSON.stringify(q)} in ${JSON.stringify(text)} is ${JSON.stringify(hit)}`, () => {
      const [a, b] = hitRange(parseQuery(q), text);
      assert.equal(text.slice(a, b), hit);
    });
  }
});

describe('finding chats', () => {
  const ann = { id: 'a1b2c3d4'.repeat(8), name: 'Ann Lee', last: 1 };
  const bo = { id: 'ff'.repeat(32), name: '', suggested: '王小明', last: 2 };
  const cy = { id: '0123456789'.repeat(6) + 'abcd', name: 'cy', last: 3 };
  const contacts = Object.fromEntries([ann, bo, cy].map((c) => [c.id, c]));
  const cases = [
    ['ann', [ann]],
    ['小明', [bo]],
    ['c3d4a1', [ann]],
    ['C3D4 A1B2', [ann]],
    [`${ann.id}0f3e`, [ann]],
    ['abc', []],
    ['ffff', []],
    ['ffffff', [bo]],
    ['y', [cy]],
  ];
  for (const [q, want] of cases) {
    test(`${JSON.stringify(q)} finds ${want.map((c) => c.name || c.suggested).join(', ') || 'none'}`, () => {
      assert.deepEqual(chatHits(contacts, parseQuery(q)), want);
    });
  }
});

describe('following the chats after a search began', () => {
  const T = 1_800_000_000_000;
  const msg = (id, body, ts, dir = 'in') => ({ id, dir, body, ts });
  test('only texts added since, newest first, each once; texts read back from the device are not new', () => {
    const was = env.now;
    env.now = () => T;
    try {
      const a = { id: 'a'.repeat(64), msgs: [msg('a1', 'kite one', T - 5000)] };
      // Nothing in memory: its texts are on the device.
      const b = { id: 'b'.repeat(64), msgs: [] };
      S.data = { contacts: { [a.id]: a, [b.id]: b } };
      const follow = followChats(parseQuery('kite'));
      assert.deepEqual(follow(), []);
      a.msgs.unshift(msg('a0', 'kite from the device', T - 9000));
      a.msgs.push(msg('a2', 'kite sent before it came', T - 3000), msg('a3', 'no match', T + 1), msg('a4', 'my kite', T + 2, 'out'));
      // Read back from the device before a new one came.
      b.msgs.push(msg('b0', 'kite from the device', T - 8000), msg('b1', 'kite new', T + 3));
      const c = { id: 'c'.repeat(64), msgs: [msg('c1', 'a kite from a stranger', T + 4), { id: 'c2', dir: 'sys', v: 60, ts: T + 5 }] };
      S.data.contacts[c.id] = c;
      assert.deepEqual(follow().map((x) => x.m.id), ['c1', 'b1', 'a4', 'a2']);
      assert.deepEqual(follow(), [], 'each once');
      // The last text it knew went (it expired): texts dated from the start count.
      a.msgs.splice(0);
      a.msgs.push(msg('a5', 'kite old', T - 1), msg('a6', 'kite again', T + 6));
      assert.deepEqual(follow().map((x) => x.m.id), ['a6']);
    } finally {
      env.now = was;
      S.data = null;
    }
  });
});

const SEED = Uint8Array.from({ length: 16 }, (_, i) => 90 + i);
const identity = await identityFromSeed(SEED);

describe('searching the stored history', () => {
  const T0 = 1_700_000_000_000;

  // Chats whose messages interleave in time, each several chunks long, so
  // that most of the history is on the device only.
  function history(chats, per, first) {
    const contacts = {};
    for (let k = 0; k < chats; k += 1) {
      const id = String(k + 1).repeat(64).slice(0, 64);
      const msgs = [];
      for (let i = 0; i < per; i += 1) {
        const ts = T0 + (i * chats + k) * 1000;
        msgs.push({ id: `m${k}-${i}`, dir: i % 2 ? 'out' : 'in', body: i % 10 === 3 ? `needle ${k}-${i}` : `hay ${i}`, ts, ttl: 0, exp: 0 });
      }
      if (first !== undefined && k === 0) msgs[0].body = first;
      msgs.splice(5, 0, { id: `s${k}`, dir: 'sys', v: 300, ts: msgs[4].ts });
      contacts[id] = { id, name: `chat ${k}`, last: msgs[msgs.length - 1].ts, msgs };
    }
    return contacts;
  }

  // Saves the history, then enters it as the app does: the newest chunk of
  // each chat in memory, the rest on the device.
  async function stored(chats, per, first) {
    freshDevice();
    S.seed = SEED;
    S.identity = { ...identity };
    S.data = { v: 1, contacts: history(chats, per, first) };
    persist();
    await saving;
    const { data, ledger } = await readAccount(records.read, identity.storageKey, {});
    install(ledger);
    S.data = data;
    S.gen += 1;
    return data;
  }

  const run = (query, opts = {}) =>
    new Promise((resolve) => {
      const hits = [];
      const scan = searchMessages(query, {
        onHits: (batch) => {
          // Drawing the hits is part of a slice: never many at once.
          assert.ok(batch.length <= DRAW_EVERY, `a batch of ${batch.length}`);
          hits.push(...batch);
          opts.onBatch?.(scan, hits);
        },
        onDone: (capped) => resolve({ hits, capped }),
        now: opts.now,
      });
      opts.started?.(scan, () => resolve({ hits, capped: null }));
    });

  test('every hit of every chat, in memory and on the device, newest first across the chats', async () => {
    const per = CHUNK_MAX_MSGS * 2 + 50;
    const data = await stored(3, per);
    for (const c of Object.values(data.contacts)) assert.ok(c.msgs.length < per, 'older chunks stay on the device');
    const { hits, capped } = await run('NEEDLE');
    assert.equal(capped, false);
    const want = [];
    for (let k = 0; k < 3; k += 1) for (let i = 3; i < per; i += 10) want.push({ id: `m${k}-${i}`, ts: T0 + (i * 3 + k) * 1000 });
    want.sort((a, b) => b.ts - a.ts);
    assert.deepEqual(hits.map((x) => x.m.id), want.map((x) => x.id));
    for (const c of Object.values(data.contacts)) assert.ok(c.msgs.length < per, 'the search loaded nothing into the chats');
  });

  test('words written escaped in a chunk’s text are found in the older chunks too', async () => {
    const data = await stored(2, CHUNK_MAX_MSGS * 2);
    const quoted = 'she said "see you"\nthen left\\';
    // The oldest text of the first chat, on the device only.
    const c = Object.values(data.contacts)[0];
    assert.equal(c.msgs.length, 0);
    await stored(2, CHUNK_MAX_MSGS * 2, quoted);
    for (const q of ['"see', 'you"', 'left\\', 'SAID']) {
      const { hits } = await run(q);
      assert.deepEqual(hits.map((x) => x.m.body), [quoted], q);
    }
  });

  test('a search stops at the newest MAX_HITS hits', async () => {
    await stored(2, MAX_HITS * 3);
    const { hits, capped } = await run('hay');
    assert.equal(capped, true);
    assert.equal(hits.length, MAX_HITS);
    const ts = hits.map((x) => x.m.ts);
    assert.deepEqual(ts, [...ts].sort((a, b) => b - a));
  });

  test('a cancelled search, or one whose account was locked, reports nothing more', async () => {
    const stops = [['cancelled', (scan) => scan.cancel()], ['locked', () => {
      S.data = null;
      S.gen += 1;
    }]];
    for (const [name, stop] of stops) {
      const data = await stored(2, CHUNK_MAX_MSGS * 3);
      // A clock that ends every slice: after each batch the page has its turn.
      let tick = 0;
      let after = 0;
      let stopped;
      const first = new Promise((resolve) => (stopped = resolve));
      const scan = searchMessages('hay', {
        onHits: () => {
          if (!stopped) after += 1;
          stop(scan);
          stopped?.();
          stopped = null;
        },
        onDone: () => (after += 1),
        now: () => (tick += 100),
      });
      await first;
      // A whole search of the same history, run after it, ends after the
      // stopped one would have gone on reporting.
      S.data = data;
      const full = await run('hay');
      assert.equal(full.capped, true, name);
      assert.equal(after, 0, name);
    }
  });

  test('a chunk fetched before the account was locked is not opened after it', async () => {
    const data = await stored(1, CHUNK_MAX_MSGS * 3);
    const c = Object.values(data.contacts)[0];
    const chunks = olderChunks(c);
    assert.ok(chunks.length >= 2);
    const [a, b] = chunks;
    const sealedA = await a.fetch();
    assert.equal(typeof (await a.open(sealedA)), 'string', 'opens while the account is open');
    const sealedB = await b.fetch();
    assert.ok(sealedB instanceof Uint8Array);
    S.gen += 1;
    assert.equal(await b.open(sealedB), null);
    assert.equal(await chunks[0].fetch(), null);
  });
});
