// Runs inside Chromium: the main screen over a generated account of 200
// chats, one of them 2,000 messages long and one 50, and the measurements
// the runner prints side by side.
import { S } from '../../app/state.js';
import { go } from '../../app/router.js';
import { changed } from '../../app/changed.js';
import { saving } from '../../app/persist.js';
import { freshData } from '../../app/account.js';
import { closeChat, openChat } from '../../app/chats.js';
import { sendText } from '../../app/send.js';
import { handleIncoming } from '../../app/incoming.js';
import { identityFromSeed } from '../../core/index.js';
import { checkedId } from '../../app/safety.js';
import { startView } from '../../ui/start.js';

startView();

const CHATS = 200;
export const LONG = 2000;
export const SHORT = 50;

const hexId = (n) => n.toString(16).padStart(64, '0').replace(/^0/, 'f');
const WORDS = 'the quick brown fox jumps over a lazy dog while reading messages late at night'.split(' ');
const body = (i) => Array.from({ length: 4 + (i % 17) }, (_, k) => WORDS[(i + k) % WORDS.length]).join(' ');

function message(i, n, now) {
  const ts = now - (n - i) * 60000;
  if (i % 3 === 0) return { id: `o${i}`, dir: 'out', body: body(i), ts, ttl: i % 5 ? 0 : 3600, exp: i % 5 ? 0 : now + 3600000, status: 'sent' };
  return { id: `i${i}`, dir: 'in', body: body(i), ts, ttl: 0, read: true, exp: 0 };
}

const messages = (n, now) => Array.from({ length: n }, (_, i) => message(i, n, now));

function contactOf(n, msgs, now) {
  return { id: hexId(n), name: n % 4 ? `Contact ${n}` : '', timer: n % 7 ? 0 : 300, timerAt: 0, since: now, request: n % 11 === 0, unread: n % 3, last: now - n * 1000, msgs };
}

/** 200 chats: the first 2,000 messages long, the second 50, the rest five each. */
export function makeState(now = Date.now()) {
  const data = freshData();
  for (let n = 1; n <= CHATS; n += 1) {
    const len = n === 1 ? LONG : n === 2 ? SHORT : 5;
    const c = contactOf(n, messages(len, now), now);
    if (n <= 2) c.request = false;
    data.contacts[c.id] = c;
  }
  return data;
}

export const LONG_ID = hexId(1);
export const SHORT_ID = hexId(2);

// Includes style and layout: reading a layout value makes the browser do them now.
function timed(fn) {
  const t0 = performance.now();
  fn();
  void document.body.offsetHeight;
  return performance.now() - t0;
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// From the start of a frame to the start of the frame after `fn`: one frame
// when `fn` left the page free to draw its change in time.
async function frameSpan(fn) {
  await frame();
  const t0 = performance.now();
  await fn();
  await frame();
  return performance.now() - t0;
}

let seq = 0;
function arrival() {
  seq += 1;
  handleIncoming({ sender: LONG_ID, payload: { t: 'msg', id: `bench-${seq}`, ts: Date.now(), body: body(seq) } });
  changed();
}

/** Each measurement, `rounds` times, interleaved so that the machine's mood falls on all alike. */
export async function measure(rounds) {
  S.identity = await identityFromSeed(new Uint8Array(16).fill(7));
  S.checkedId = await checkedId(S.identity.id);
  S.seed = new Uint8Array(16);
  S.net = { state: 'ok', hops: 3 };
  // A relay client whose sends are still on their way when the frame ends, as over a real network.
  S.client = { send: () => new Promise(() => {}) };
  S.data = makeState();
  S.open = null;
  go('main');
  const out = { stringify: [], openLong: [], openShort: [], idle: [], send: [], arrival: [], listChange: [] };
  for (let r = 0; r < rounds; r += 1) {
    out.stringify.push(timed(() => JSON.stringify(S.data)));
    closeChat();
    out.openShort.push(timed(() => openChat(SHORT_ID)));
    closeChat();
    out.openLong.push(timed(() => openChat(LONG_ID)));
    out.idle.push(await frameSpan(() => {}));
    out.send.push(await frameSpan(() => sendText(`bench ${r}`)));
    out.arrival.push(await frameSpan(arrival));
    closeChat();
    // One chat gets a new unread text: its row moves to the top.
    const c = S.data.contacts[hexId(100 + r)];
    out.listChange.push(timed(() => {
      c.unread += 1;
      c.last = Date.now();
      changed();
    }));
    // The saves that the changes asked for run before the next round.
    await saving;
  }
  S.data = null;
  S.client = null;
  return out;
}
