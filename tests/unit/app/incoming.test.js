import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import {
  handleIncoming, pruneSeen, requestRoom, cleanTtl, cutBody,
  MAX_BODY, MAX_AGE_MS, MAX_FUTURE_MS, SEEN_MAX, REQ_MAX_PENDING, TTL_MAX_S, WIPED_MAX,
} from '../../../app/incoming.js';
import { deleteChat, setTimer } from '../../../app/send.js';
import { dismissGone, goneNotes } from '../../../app/gone.js';
import { restartChat, startChat } from '../../../app/chats.js';
import { openAccount, closeAccount, addContact, idOf, win, T0, SEC, MIN, DAY } from './messaging-kit.js';

const A = idOf(1);
const B = idOf(2);
let n = 0;
const text = (fields = {}) => ({ t: 'msg', id: `m${(n += 1)}`, ts: win.time, body: 'hi', ttl: 0, ...fields });
const timer = (ttl, fields = {}) => ({ t: 'timer', id: `t${(n += 1)}`, ts: win.time, ttl, timerAt: win.time, ...fields });
const wipe = (fields = {}) => ({ t: 'wipe', id: `w${(n += 1)}`, ts: win.time, ...fields });
const from = (sender, payload) => handleIncoming({ sender, payload });
const seenKeys = () => Object.keys(S.data.seenAt);

beforeEach(() => openAccount());
afterEach(() => closeAccount());

describe('handleIncoming: what is taken and what is ignored', () => {
  const cases = [
    ['an id of 64 code units', { id: 'x'.repeat(64) }, 'new'],
    ['an id of 65 code units', { id: 'x'.repeat(65) }, undefined],
    ['an empty id', { id: '' }, undefined],
    ['an id that is not a string', { id: 7 }, undefined],
    ['ts exactly 15 days old', { ts: T0 - MAX_AGE_MS }, 'new'],
    ['ts 15 days and 1 ms old', { ts: T0 - MAX_AGE_MS - 1 }, undefined],
    ['ts exactly 10 minutes ahead', { ts: T0 + MAX_FUTURE_MS }, 'new'],
    ['ts 10 minutes and 1 ms ahead', { ts: T0 + MAX_FUTURE_MS + 1 }, undefined],
    ['ts not a number', { ts: String(T0) }, undefined],
    ['ts NaN', { ts: NaN }, undefined],
    ['an empty body', { body: '' }, undefined],
    ['a body that is not a string', { body: 5 }, undefined],
    ['an unknown type', { t: 'poke' }, undefined],
  ];
  for (const [name, fields, kind] of cases) {
    test(name, () => {
      assert.equal(from(A, text(fields)), kind);
      const stored = kind !== undefined;
      assert.equal(Boolean(S.data.contacts[A]), stored, 'chat created');
      assert.equal(seenKeys().length, stored ? 1 : 0, 'seen keys');
    });
  }

  test('payloads that are not objects are ignored without failing', () => {
    for (const payload of [null, undefined, 3, 'msg', [text()], true]) assert.equal(from(A, payload), undefined);
    for (const m of [null, undefined, {}, 'x']) assert.equal(handleIncoming(m), undefined);
    assert.deepEqual(S.data.contacts, {});
  });

  test('senders: the own ID and a malformed ID are ignored', () => {
    assert.equal(from(S.identity.id, text()), undefined);
    assert.equal(from(A.toUpperCase(), text()), undefined);
    assert.equal(from('__proto__', text()), undefined);
    assert.deepEqual(S.data.contacts, {});
    assert.deepEqual(S.data.seenAt, {});
  });

  test('a text dated ahead is stored at now, and its seen key records now', () => {
    const p = text({ ts: T0 + 5 * MIN });
    assert.equal(from(A, p), 'new');
    assert.equal(S.data.contacts[A].msgs[0].ts, T0);
    assert.equal(S.data.seenAt[`${A.slice(0, 16)}:${p.id}`], T0);
  });

  test('the second swarm copy changes nothing', () => {
    const p = text();
    assert.equal(from(A, p), 'new');
    const before = structuredClone(S.data);
    assert.equal(from(A, { ...p }), undefined);
    assert.deepEqual(S.data, before);
  });

  test('timer and wipe without a chat are ignored and leave no seen key', () => {
    assert.equal(from(A, timer(30)), undefined);
    assert.equal(from(A, wipe()), undefined);
    assert.deepEqual(S.data.contacts, {});
    assert.deepEqual(S.data.seenAt, {});
    assert.deepEqual(S.data.wiped, {});
  });

  test('a text is cut to its first 4000 code units, never leaving half a surrogate pair', () => {
    from(A, text({ body: 'a'.repeat(4005) }));
    assert.equal(S.data.contacts[A].msgs[0].body, 'a'.repeat(MAX_BODY));
    const pair = `${'b'.repeat(MAX_BODY - 1)}\u{1F600}z`;
    assert.equal(cutBody(pair), 'b'.repeat(MAX_BODY - 1));
    assert.equal(cutBody('short'), 'short');
  });

  test('the record of an incoming text', () => {
    addContact(A);
    const p = text({ body: 'hello', ttl: 30, ts: T0 - SEC });
    assert.equal(from(A, p), 'msg');
    const [m] = S.data.contacts[A].msgs.filter((x) => x.dir === 'in');
    assert.match(m.id, /^[0-9a-f]{16}$/);
    // The sender's own ID of the text stays with it, for the receipts that name it.
    assert.deepEqual({ ...m, id: 'x' }, { id: 'x', dir: 'in', body: 'hello', ts: T0 - SEC, ttl: 30, read: false, exp: 0, pid: p.id });
    assert.equal(S.data.contacts[A].unread, 1);
  });
});

describe('handleIncoming: whether the user is looking', () => {
  const cases = [
    // open chat, hidden window, focused, kind
    [true, false, true, null],
    [true, false, false, 'msg'],
    [true, true, true, 'msg'],
    [false, false, true, 'msg'],
  ];
  for (const [open, hidden, focused, kind] of cases) {
    test(`open ${open}, hidden ${hidden}, focused ${focused}: ${kind}`, () => {
      addContact(A);
      if (open) S.open = A;
      Object.assign(win, { hidden, focused });
      assert.equal(from(A, text()), kind);
      // The count goes up either way, until the chat is marked read.
      assert.equal(S.data.contacts[A].unread, 1);
    });
  }
});

describe('handleIncoming: strangers are bounded', () => {
  test('the 21st text of a request chat is dropped and the chat gets over', () => {
    for (let i = 0; i < 20; i++) assert.equal(from(A, text()), 'new');
    assert.equal(S.data.contacts[A].over, undefined);
    const p = text();
    assert.equal(from(A, p), undefined);
    assert.equal(S.data.contacts[A].msgs.length, 20);
    assert.equal(S.data.contacts[A].over, true);
    // Refused texts are not remembered: they used up nothing.
    assert.equal(seenKeys().length, 20);
  });

  test('the text that brings the incoming bytes past 20,000 is dropped', () => {
    // 4 texts of 4000 bytes, then one of 4000 three-byte characters cut to
    // 4000 units = 12,000 bytes: 28,000 in all.
    for (let i = 0; i < 4; i++) from(A, text({ body: 'a'.repeat(4000) }));
    assert.equal(requestRoom(S.data.contacts[A], 'a'.repeat(4000)), true, 'exactly 20,000 fits');
    assert.equal(requestRoom(S.data.contacts[A], 'a'.repeat(4001)), false, '20,001 does not');
    assert.equal(from(A, text({ body: '\u20ac'.repeat(1334) })), undefined);
    assert.equal(S.data.contacts[A].over, true);
    assert.equal(from(A, text({ body: 'a'.repeat(4000) })), 'new');
  });

  test('an accepted chat has no limits', () => {
    addContact(A);
    for (let i = 0; i < 25; i++) assert.equal(from(A, text()), 'msg');
    assert.equal(S.data.contacts[A].msgs.length, 25);
  });

  test('a 51st stranger is dropped without a chat', () => {
    for (let i = 0; i < REQ_MAX_PENDING; i++) assert.equal(from(idOf(100 + i), text()), 'new');
    assert.equal(from(B, text()), undefined);
    assert.equal(S.data.contacts[B], undefined);
    // An accepted chat among them frees a place.
    S.data.contacts[idOf(100)].request = false;
    assert.equal(from(B, text()), 'new');
  });
});

describe('handleIncoming: deleting on both devices', () => {
  test('a wipe 11 minutes before the chat began is ignored, one 9 minutes before removes it', () => {
    addContact(A, { since: T0 });
    assert.equal(from(A, wipe({ ts: T0 - 11 * MIN })), undefined);
    assert.ok(S.data.contacts[A]);
    assert.equal(from(A, wipe({ ts: T0 - 9 * MIN })), undefined);
    assert.equal(S.data.contacts[A], undefined);
    assert.equal(S.data.wiped[A], T0 - 9 * MIN);
  });

  test('a text at or before a carried-out wipe is ignored; a later one opens a new request', () => {
    addContact(A);
    from(A, wipe({ ts: T0 - MIN }));
    assert.equal(from(A, text({ ts: T0 - MIN })), undefined);
    assert.equal(from(A, text({ ts: T0 - 2 * MIN })), undefined);
    assert.equal(S.data.contacts[A], undefined);
    assert.equal(from(A, text({ ts: T0 - MIN + 1 })), 'new');
  });

  test('a wipe of an accepted chat leaves a note with its name until dismissed; a request chat leaves none', () => {
    addContact(A, { name: 'Mina' });
    from(B, text());
    win.time += SEC;
    from(A, wipe());
    from(B, wipe());
    assert.deepEqual([S.data.contacts[A], S.data.contacts[B]], [undefined, undefined]);
    assert.deepEqual(goneNotes(), [{ id: A, name: 'Mina', at: T0 + SEC }]);
    // An app that keeps unknown fields stores the note as plain data.
    assert.deepEqual(JSON.parse(JSON.stringify(S.data)).gone, { [A]: { name: 'Mina', at: T0 + SEC } });
    dismissGone(A);
    assert.deepEqual(goneNotes(), []);
    dismissGone(A);
  });

  test('a chat with the same account again takes the note away: a new request, or starting one', async () => {
    for (const again of [() => from(A, text({ ts: win.time + 1 })), () => startChat(A, '')]) {
      addContact(A);
      from(A, wipe());
      assert.equal(goneNotes().length, 1);
      win.time += SEC;
      await again();
      assert.ok(S.data.contacts[A]);
      assert.deepEqual([goneNotes(), Object.keys(S.data.gone)], [[], []]);
      delete S.data.contacts[A];
    }
  });

  test('a draft goes with the note, and a chat started again from it holds the draft and stays refused what came before', () => {
    const cases = [
      { name: 'draft and unchecked mark kept', c: { name: 'Mina', draft: 'half a reply', unchecked: true }, want: { name: 'Mina', draft: 'half a reply', unchecked: true } },
      { name: 'no draft: no draft field', c: { name: '' }, want: { name: '' } },
    ];
    for (const k of cases) {
      addContact(A, k.c);
      from(A, wipe());
      const wipedAt = S.data.wiped[A];
      assert.equal(goneNotes()[0].draft, k.c.draft, k.name);
      win.time += SEC;
      restartChat(A);
      const c = S.data.contacts[A];
      assert.deepEqual({ name: c.name, draft: c.draft, unchecked: c.unchecked }, { draft: undefined, unchecked: undefined, ...k.want }, k.name);
      assert.deepEqual([c.msgs, c.request, c.since, S.open, goneNotes()], [[], false, win.time, A, []], k.name);
      assert.equal(from(A, text({ ts: wipedAt })), undefined, `${k.name}: a text of the deleted chat stays out`);
      delete S.data.contacts[A];
      S.open = null;
    }
  });

  test('a note stored malformed starts a plain chat; none, or a chat that exists, starts nothing', () => {
    S.data.gone = { [A]: { name: 5, at: T0, draft: 7, unchecked: 'yes' } };
    restartChat(A);
    assert.deepEqual(Object.keys(S.data.contacts[A]).filter((k) => ['draft', 'unchecked'].includes(k)), []);
    assert.equal(S.data.contacts[A].name, '');
    const before = JSON.stringify(S.data);
    restartChat(A);
    restartChat(B);
    assert.equal(JSON.stringify(S.data), before);
  });

  test('notes in a stored state that are malformed, or name a chat that exists, are not shown', () => {
    addContact(A);
    S.data.gone = { [A]: { name: 'x', at: T0 }, [B]: { at: 'soon' }, [idOf(3)]: null, [idOf(4)]: { name: 5, at: T0 - 1 }, [idOf(5)]: { name: 'new', at: T0 } };
    assert.deepEqual(goneNotes(), [{ id: idOf(5), name: 'new', at: T0 }, { id: idOf(4), name: '', at: T0 - 1 }]);
    for (const gone of [null, [], 'x']) {
      S.data.gone = gone;
      assert.deepEqual(goneNotes(), []);
    }
  });

  test('a wipe of the open chat closes it', () => {
    addContact(A);
    S.open = A;
    from(A, wipe());
    assert.equal(S.open, null);
  });
});

describe('handleIncoming: timers', () => {
  test('a timer in a request chat is ignored, a text there changes the timer', () => {
    from(A, text());
    assert.equal(from(A, timer(300)), undefined);
    assert.equal(S.data.contacts[A].timer, 0);
    from(A, text({ ttl: 30, timerAt: T0 }));
    assert.equal(S.data.contacts[A].timer, 30);
  });

  test('two timer changes in a row leave one note, with the last setting', () => {
    const c = addContact(A, { last: T0 - DAY });
    from(A, timer(30, { timerAt: T0 - 2 * SEC }));
    win.time += SEC;
    from(A, timer(300, { timerAt: T0 - SEC }));
    const notes = c.msgs.filter((m) => m.dir === 'sys');
    assert.equal(notes.length, 1);
    assert.equal(notes[0].v, 300);
    assert.equal(notes[0].ts, win.time);
    assert.equal(c.timer, 300);
    assert.equal(c.last, win.time);
    assert.equal(c.unread, 0);
  });

  test('an older setting does not undo a newer one, even when it arrives last', () => {
    const c = addContact(A);
    from(A, timer(300, { timerAt: T0 - SEC }));
    from(A, timer(30, { timerAt: T0 - 2 * SEC }));
    assert.equal(c.timer, 300);
    assert.equal(c.timerAt, T0 - SEC);
  });

  test('a setting chosen too far ahead is not taken', () => {
    const c = addContact(A);
    from(A, text({ ttl: 30, timerAt: T0 + MAX_FUTURE_MS + 1 }));
    assert.equal(c.timer, 0);
  });

  const older = [
    // a text without timerAt, this long after a local change: taken over?
    [30 * SEC, false],
    [2 * MIN, true],
  ];
  for (const [after, taken] of older) {
    test(`a text without timerAt ${after / SEC} s after a local change: ${taken ? 'taken over' : 'kept'}`, () => {
      const c = addContact(A);
      S.open = null;
      setTimer(c, 300);
      win.time += after;
      from(A, text({ ttl: 0, ts: win.time }));
      assert.equal(c.timer, taken ? 0 : 300);
    });
  }

  test('a timer change without timerAt counts from its ts', () => {
    const c = addContact(A, { timerAt: T0 - MIN });
    from(A, { t: 'timer', id: 'old', ts: T0 - 30 * SEC, ttl: 3600 });
    assert.equal(c.timer, 3600);
    assert.equal(c.timerAt, T0 - 30 * SEC);
  });
});

describe('cleanTtl', () => {
  const cases = [
    [0.5, 0], [30, 30], [30.9, 30], [40 * 86400, TTL_MAX_S], [TTL_MAX_S, 2419200],
    ['30', 0], [-5, 0], [NaN, 0], [Infinity, 0], [null, 0], [undefined, 0],
  ];
  for (const [v, want] of cases) test(`${String(v)} -> ${want}`, () => assert.equal(cleanTtl(v), want));

  test('an incoming text stores the cleaned ttl', () => {
    from(A, text({ ttl: '30' }));
    from(A, text({ ttl: 40 * 86400 }));
    assert.deepEqual(S.data.contacts[A].msgs.filter((m) => m.dir === 'in').map((m) => m.ttl), [0, TTL_MAX_S]);
  });
});

describe('pruneSeen', () => {
  // `counts` keys per sender, sender i's keys at times T0 - 1000*k (k = 0 newest).
  function fill(counts) {
    const seenAt = {};
    counts.forEach((count, i) => {
      const prefix = idOf(10 + i).slice(0, 16);
      for (let k = count - 1; k >= 0; k--) seenAt[`${prefix}:${k}`] = T0 - k * SEC;
    });
    S.data.seenAt = seenAt;
  }
  const left = (i) => Object.keys(S.data.seenAt).filter((k) => k.startsWith(idOf(10 + i).slice(0, 16))).length;
  const kept = (i, k) => Object.hasOwn(S.data.seenAt, `${idOf(10 + i).slice(0, 16)}:${k}`);

  const cases = [
    ['20,001 from one sender', [20001], [18000]],
    ['20,000 and 1', [20000, 1], [16200, 1]],
    ['10,001 and 10,000', [10001, 10000], [9000, 9000]],
    ['exactly SEEN_MAX is left alone', [SEEN_MAX], [SEEN_MAX]],
    ['on a tie the sender whose keys came first loses first', [10001, 10001, 2], [8100, 9000, 2]],
  ];
  for (const [name, counts, want] of cases) {
    test(name, () => {
      fill(counts);
      pruneSeen(T0);
      assert.deepEqual(counts.map((_, i) => left(i)), want);
      // What goes is each sender's oldest.
      counts.forEach((_, i) => {
        assert.ok(kept(i, 0), 'newest kept');
        if (want[i] < counts[i]) assert.ok(!kept(i, counts[i] - 1), 'oldest gone');
      });
    });
  }

  test('drops keys and wipes too old to matter, and anything without a usable time', () => {
    const floor = T0 - MAX_AGE_MS - MAX_FUTURE_MS;
    S.data.seenAt = { 'a:1': floor, 'a:2': floor - 1, 'a:3': 'x', 'a:4': null, 'a:5': T0 };
    S.data.wiped = { [A]: floor, [B]: floor - 1 };
    pruneSeen(T0);
    assert.deepEqual(Object.keys(S.data.seenAt), ['a:1', 'a:5']);
    assert.deepEqual(Object.keys(S.data.wiped), [A]);
  });

  test('equal times: the key recorded last goes first', () => {
    const p = idOf(10).slice(0, 16);
    S.data.seenAt = {};
    for (let k = 0; k < SEEN_MAX + 1; k++) S.data.seenAt[`${p}:${k}`] = T0;
    pruneSeen(T0);
    assert.ok(Object.hasOwn(S.data.seenAt, `${p}:0`));
    assert.ok(!Object.hasOwn(S.data.seenAt, `${p}:${SEEN_MAX}`));
    assert.ok(Object.hasOwn(S.data.seenAt, `${p}:17999`));
    assert.ok(!Object.hasOwn(S.data.seenAt, `${p}:18000`));
  });

  test('a text that brings the count above SEEN_MAX prunes; one an hour after the last prune too', () => {
    const other = idOf(10).slice(0, 16);
    S.data.seenAt = {};
    for (let k = 0; k < SEEN_MAX - 1; k++) S.data.seenAt[`${other}:${k}`] = T0 - k;
    pruneSeen(T0);
    addContact(A);
    from(A, text());
    assert.equal(seenKeys().length, SEEN_MAX, 'at the limit nothing goes');
    from(A, text());
    assert.equal(seenKeys().length, 16201, 'the other sender loses 2000, then 1800; the new keys stay');

    // An hour and 1 ms after that prune, a stale key goes with the next text.
    S.data.seenAt['zz:old'] = T0 - MAX_AGE_MS - MAX_FUTURE_MS - 1;
    win.time = T0 + 3600 * SEC;
    from(A, text());
    assert.ok(Object.hasOwn(S.data.seenAt, 'zz:old'), 'not yet an hour');
    win.time += 1;
    from(A, text());
    assert.ok(!Object.hasOwn(S.data.seenAt, 'zz:old'));
  });
});

describe('strangers cannot steer what the app forgets', () => {
  test('17,500 strangers, each one text and a deletion on both sides, push out none of a contact\'s keys', () => {
    addContact(A);
    const old = [];
    for (let i = 0; i < 3000; i++) {
      const p = text({ ts: T0 - 3000 + i });
      old.push(p);
      assert.equal(from(A, p), 'msg');
    }
    for (let i = 0; i < 17500; i++) {
      const stranger = idOf(1000 + i);
      assert.equal(from(stranger, text()), 'new');
      assert.equal(from(stranger, wipe({ ts: win.time + 1 })), undefined);
    }
    assert.ok(seenKeys().length <= SEEN_MAX);
    assert.equal(seenKeys().filter((k) => k.startsWith(A.slice(0, 16))).length, 3000);
    // A replay of the contact's oldest text is still recognised.
    assert.equal(from(A, { ...old[0] }), undefined);
    assert.equal(S.data.contacts[A].msgs.length, 3000);
    assert.deepEqual(S.data.wiped, {}, 'request chats leave no deletion behind');
  });

  // Keys per sender, as [count, who]: strangers lose first, by the same rule
  // among themselves; accepted contacts only once no stranger's key is left.
  const cases = [
    ['17,001 single strangers and a contact\'s 3,000', [[3000, 'contact'], ...Array(17001).fill([1, 'none'])], 18000, [3000]],
    ['a request chat counts as a stranger', [[17000, 'contact'], [3001, 'request']], 17939, [17000, 939]],
    ['strangers run out first, then the contact loses its oldest tenth', [[19000, 'contact'], [1001, 'none']], 17100, [17100, 0]],
  ];
  for (const [name, senders, total, want] of cases) {
    test(name, () => {
      const seenAt = {};
      senders.forEach(([count, who], i) => {
        const id = idOf(10 + i);
        if (who !== 'none') addContact(id, { request: who === 'request' });
        for (let k = count - 1; k >= 0; k--) seenAt[`${id.slice(0, 16)}:${k}`] = T0 - k * SEC;
      });
      S.data.seenAt = seenAt;
      pruneSeen(T0);
      assert.equal(seenKeys().length, total);
      const left = (i) => seenKeys().filter((k) => k.startsWith(idOf(10 + i).slice(0, 16))).length;
      assert.deepEqual(want.map((_, i) => left(i)), want);
    });
  }

  test('a chat deleted here stays deleted: once a flood of strangers pushed out its keys, a replay of its text is refused', async () => {
    addContact(A);
    const old = text({ ts: T0 - MIN });
    assert.equal(from(A, old), 'msg');
    assert.equal(await deleteChat(S.data.contacts[A], false), true);
    // Each stranger's request goes again, so requests never fill up.
    for (let i = 0; i < 20500; i++) {
      from(idOf(1000 + i), text());
      from(idOf(1000 + i), wipe({ ts: win.time + 1 }));
    }
    assert.equal(seenKeys().some((k) => k.startsWith(A.slice(0, 16))), false, 'its keys went first');
    assert.equal(from(A, { ...old }), undefined);
    assert.equal(from(A, text({ ts: T0 })), undefined, 'dated at the deletion');
    assert.equal(S.data.contacts[A], undefined);
    // What they write afterwards starts a new request.
    win.time += SEC;
    assert.equal(from(A, text()), 'new');
  });

  test(`deletions on both devices are remembered for at most ${WIPED_MAX} chats, the oldest going first`, () => {
    for (let i = 0; i <= WIPED_MAX; i++) {
      const id = idOf(5000 + i);
      addContact(id, { since: T0 - DAY });
      from(id, wipe({ ts: T0 - WIPED_MAX + i }));
    }
    assert.equal(Object.keys(S.data.wiped).length, WIPED_MAX);
    assert.equal(S.data.wiped[idOf(5000)], undefined, 'the oldest went');
    assert.equal(S.data.wiped[idOf(5000 + WIPED_MAX)], T0);
  });
});
