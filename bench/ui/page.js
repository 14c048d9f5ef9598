// Runs inside Chromium: draws the main screen over a generated account state
// and times each drawing beside one JSON.stringify of the same state.
import { S } from '../../app/state.js';
import { go } from '../../app/router.js';
import { changed } from '../../app/changed.js';
import { saving } from '../../app/persist.js';
import { renderChat, renderSide } from '../../ui/views/main.js';
import { freshData } from '../../app/account.js';
import { identityFromSeed } from '../../core/index.js';

const hexId = (n) => n.toString(16).padStart(64, '0').replace(/^0/, 'f');
const WORDS = 'the quick brown fox jumps over a lazy dog while reading messages late at night'.split(' ');
const body = (i) => Array.from({ length: 4 + (i % 17) }, (_, k) => WORDS[(i + k) % WORDS.length]).join(' ');

function message(i, now) {
  const ts = now - (2000 - i) * 60000;
  if (i % 3 === 0) return { id: `o${i}`, dir: 'out', body: body(i), ts, ttl: i % 5 ? 0 : 3600, exp: i % 5 ? 0 : now + 3600000, status: 'sent' };
  return { id: `i${i}`, dir: 'in', body: body(i), ts, ttl: 0, read: true, exp: 0 };
}

function contactOf(n, msgs, now) {
  return { id: hexId(n), name: n % 4 ? `Contact ${n}` : '', timer: n % 7 ? 0 : 300, timerAt: 0, since: now, request: n % 11 === 0, unread: n % 3, last: now - n * 1000, msgs };
}

/** 200 chats of five messages each, or one chat of 2,000 messages, open. */
export function makeState(kind, now = Date.now()) {
  const data = freshData();
  if (kind === 'list') {
    for (let n = 1; n <= 200; n += 1) data.contacts[hexId(n)] = contactOf(n, Array.from({ length: 5 }, (_, i) => message(i * 7 + n, now)), now);
    return { data, open: null };
  }
  const c = contactOf(1, Array.from({ length: 2000 }, (_, i) => message(i, now)), now);
  data.contacts[c.id] = c;
  return { data, open: c.id };
}

// Includes style and layout: reading a layout value makes the browser do them now.
function timed(fn) {
  const t0 = performance.now();
  fn();
  void document.body.offsetHeight;
  return performance.now() - t0;
}

export async function measure(kind, rounds) {
  S.identity = await identityFromSeed(new Uint8Array(16).fill(7));
  S.seed = new Uint8Array(16);
  S.net = { state: 'ok', hops: 3 };
  const { data, open } = makeState(kind);
  S.data = data;
  S.open = open;
  go('main');
  const out = { draw: [], changed: [], stringify: [] };
  for (let r = 0; r < rounds; r += 1) {
    out.stringify.push(timed(() => JSON.stringify(S.data)));
    out.draw.push(timed(() => (kind === 'list' ? renderSide() : renderChat())));
    out.changed.push(timed(() => changed()));
    // The save that changed() asked for runs before the next round.
    await saving;
  }
  S.data = null;
  return out;
}
