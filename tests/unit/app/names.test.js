import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import { handleIncoming } from '../../../app/incoming.js';
import { sendText } from '../../../app/send.js';
import { MAX_NAME, cleanName, setMyName, suggestionOf } from '../../../app/names.js';
import { openAccount, closeAccount, addContact, fakeClient, idOf, win, settle } from './messaging-kit.js';

const A = idOf(1);
const B = idOf(2);
let n = 0;
const text = (fields = {}) => ({ t: 'msg', id: `m${(n += 1)}`, ts: win.time, body: 'hi', ttl: 0, ...fields });
const from = (who, payload) => handleIncoming({ sender: who, payload });

describe('a display name as kept and shown', () => {
  const cases = [
    ['a plain name', 'Mina', 'Mina'],
    ['white space trimmed and made one space', '  Mina \t\n Park ', 'Mina Park'],
    ['control characters stripped', 'Mi\u0000na\u0007\u001b', 'Mina'],
    ['direction changes stripped', '\u202eanim\u202c \u2067Bo\u2069\u200f\u061c', 'anim Bo'],
    ['cut to the longest name', 'x'.repeat(MAX_NAME + 10), 'x'.repeat(MAX_NAME)],
    ['a character outside the BMP is never split', `${'x'.repeat(MAX_NAME - 1)}😀`, 'x'.repeat(MAX_NAME - 1)],
    ['only what is stripped leaves nothing', '\u202e\u0000 ', ''],
    ['not text', 42, ''],
    ['a huge text is bounded before it is read', 'y'.repeat(1_000_000), 'y'.repeat(MAX_NAME)],
  ];
  for (const [name, input, want] of cases) {
    test(name, () => assert.equal(cleanName(input), want));
  }
});

describe('the own name goes out with texts', () => {
  let client;
  beforeEach(async () => {
    await openAccount();
    client = fakeClient();
    S.client = client;
  });
  afterEach(() => closeAccount());

  const sent = () => client.calls.filter((c) => c.payload.t === 'msg').map((c) => [c.to, c.payload.name]);

  test('in texts to a chat it started and to an accepted request, after the fields older apps read; never without one set', async () => {
    addContact(A);
    S.open = A;
    sendText('before');
    setMyName('  Sam\u202e ');
    assert.equal(S.data.myName, 'Sam');
    sendText('after');
    from(B, text());
    S.open = B;
    sendText('answer');
    await settle();
    assert.deepEqual(sent(), [[A, undefined], [A, 'Sam'], [B, 'Sam']]);
    assert.deepEqual(Object.keys(client.calls[1].payload), ['t', 'id', 'ts', 'body', 'ttl', 'name']);
    // Nothing at all goes to a stranger who wrote and was not answered.
    from(idOf(3), text());
    assert.equal(client.calls.filter((c) => c.to === idOf(3)).length, 0);
    setMyName('');
    assert.equal(Object.hasOwn(S.data, 'myName'), false);
  });
});

describe('the name the other side suggests', () => {
  beforeEach(async () => {
    await openAccount();
  });
  afterEach(() => closeAccount());

  test('kept apart from the name given here, cleaned, the latest text winning, and taken back by a text without one', () => {
    const c = addContact(A, { name: 'Mum' });
    from(A, text({ name: '\u202eMum\u202c' }));
    assert.equal(c.name, 'Mum', 'the name given here never changes');
    assert.equal(suggestionOf(c), '', 'the same as the name given here says nothing new');
    from(A, text({ name: 'Bank', ts: win.time + 10 }));
    assert.equal(suggestionOf(c), 'Bank');
    from(A, text({ name: 'Old', ts: win.time - 10 }));
    assert.equal(suggestionOf(c), 'Bank', 'an older text arriving late does not win');
    from(A, text({ ts: win.time + 20 }));
    assert.equal(suggestionOf(c), '');
  });

  test('a request keeps its suggestion, bounded, for the person deciding on it', () => {
    from(B, text({ name: `Support${'!'.repeat(100)}` }));
    const c = S.data.contacts[B];
    assert.equal(c.request, true);
    assert.equal(c.name, '');
    assert.equal(suggestionOf(c).length, MAX_NAME);
  });
});
