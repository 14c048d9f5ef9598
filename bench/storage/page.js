// Runs inside Chromium: the app's own save path and entering over the
// page's real IndexedDB, for the runner to print side by side. Each account
// lives on its own origin, so each has a database of its own, and entering
// is measured in a page loaded afresh, as the app starts.
import { S } from '../../app/state.js';
import { enter, freshData } from '../../app/account.js';
import { STATE_KEY, loadLatest, persist, saving } from '../../app/persist.js';
import { lock } from '../../app/lock.js';
import { records } from '../../app/records.js';
import { readAccount } from '../../app/ledger.js';
import { netParts, stopNet } from '../../app/net.js';
import { sendText } from '../../app/send.js';
import { changed } from '../../app/changed.js';
import { closeChat, openChat } from '../../app/chats.js';
import { handleIncoming } from '../../app/incoming.js';
import { b64, identityFromSeed, jsonText, seal, te } from '../../core/index.js';
import { startView } from '../../ui/start.js';

startView();

const SEED = new Uint8Array(16).fill(9);
const offline = async () => {
  throw new Error('offline');
};
netParts.http = () => ({ nodes: offline, post: offline });

// Counts what each write transaction puts.
let written = 0;
const write = records.write;
records.write = (puts, dels, still, clear) => {
  for (const [, bytes] of puts) written += bytes.length;
  return write(puts, dels, still, clear);
};

export const idOf = (n) => n.toString(16).padStart(16, '0').padEnd(64, 'c');
const body = (i) => `message ${i}: ${'a few words of an ordinary text '.repeat(2)}`;

function message(c, i, n, now) {
  const ts = now - (n - i) * 60000;
  return i % 2
    ? { id: `o${c}-${i}`, dir: 'out', body: body(i), ts, ttl: 0, exp: 0, status: 'sent' }
    : { id: `i${c}-${i}`, dir: 'in', body: body(i), ts, ttl: 0, read: true, exp: 0 };
}

const contactOf = (c, msgs, now) => ({ id: idOf(c + 1), name: `chat ${c}`, timer: 0, timerAt: 0, since: now - 1e9, request: false, unread: 0, last: now - c, msgs });

/**
 * Chats of `sizes` messages each, the first chats being the given sizes and
 * the rest sharing what is left of `total`.
 */
function history(chats, total, firsts) {
  const now = Date.now();
  const data = freshData();
  data.demo = false;
  const rest = Math.floor((total - firsts.reduce((a, b) => a + b, 0)) / (chats - firsts.length));
  for (let c = 0; c < chats; c++) {
    const n = c < firsts.length ? firsts[c] : rest;
    const msgs = [];
    for (let i = 0; i < n; i++) msgs.push(message(c, i, n, now));
    data.contacts[idOf(c + 1)] = contactOf(c, msgs, now);
  }
  return data;
}

// The accounts compared: 4,000 messages in 200 chats, and 100,000 in 1,000
// chats, one of them 20,000 and one 50.
const SHAPES = {
  small: () => history(200, 4000, [20, 50]),
  large: () => history(1000, 100000, [20000, 50]),
};
export const BIG_ID = idOf(1);
export const FIFTY_ID = idOf(2);
// A chat whose messages are not in memory after entering.
const QUIET_ID = idOf(3);

async function own(data) {
  S.seed = SEED.slice();
  S.identity = await identityFromSeed(SEED);
  S.data = data;
  S.gen += 1;
}

/** Writes the account of `shape` through the app's own save path. */
export async function fill(shape) {
  await own(SHAPES[shape]());
  persist();
  await saving;
  const ok = S.saveOk;
  lock();
  return { ok };
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// The page's frame interval, from idle frames.
async function idleFrame() {
  const gaps = [];
  await frame();
  let t = performance.now();
  for (let i = 0; i < 30; i++) {
    await frame();
    const now = performance.now();
    gaps.push(now - t);
    t = now;
  }
  return gaps.sort((a, b) => a - b)[15];
}

/**
 * From a frame's start until `job` is done and drawn: how many frames the
 * page's thread was taken from drawing (1 when every frame after the first
 * came in time), and the whole span in frames.
 */
async function frames(job, interval) {
  let ticks = 0;
  let running = true;
  const loop = () => {
    if (!running) return;
    ticks += 1;
    requestAnimationFrame(loop);
  };
  await frame();
  const t0 = performance.now();
  requestAnimationFrame(loop);
  await job();
  await frame();
  running = false;
  const span = Math.round((performance.now() - t0) / interval);
  return { busy: Math.max(1, span - ticks + 1), span };
}

// The live heap: collected, with a turn of the page after each collection
// for its sweeping to end (pages not yet swept count as full), until a
// collection frees no more; at most ten times.
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
async function heap() {
  let size = Infinity;
  for (let i = 0; i < 10; i++) {
    globalThis.gc?.();
    await turn();
    const now = performance.memory?.usedJSHeapSize ?? 0;
    if (now >= size) return now;
    size = now;
  }
  return size;
}

/** Entering the account on this origin, in this freshly loaded page, to the drawn main screen. */
export async function entering() {
  const before = await heap();
  const t0 = performance.now();
  await enter(SEED.slice());
  await frame();
  const ms = performance.now() - t0;
  return { ms, heap: await heap(), before };
}

let seq = 0;
// A text arriving over the network loop for a chat whose messages are not
// in memory: read first, handled, saved.
async function arrival(id) {
  await loadLatest([id]);
  seq += 1;
  handleIncoming({ sender: id, payload: { t: 'msg', id: `bench-${seq}`, ts: Date.now(), body: body(seq) } });
  changed();
  await saving;
}

// Opens chat `id` and waits until its newest messages are drawn.
async function opened(id) {
  openChat(id);
  await saving;
  await Promise.resolve();
  await saving;
  await frame();
}

/**
 * In an entered account, `rounds` times: the frames of a send in the
 * biggest chat and of a text arriving for a chat whose messages are not in
 * memory, and the bytes the save after each send wrote.
 */
export async function sendAndArrive(rounds) {
  await enter(SEED.slice());
  // A relay client whose sends are still on their way when the frame ends,
  // as over a real network: a send here fails at once for want of nodes.
  stopNet();
  S.client = { send: () => new Promise(() => {}), close() {} };
  S.net = { state: 'ok', hops: 3 };
  const interval = await idleFrame();
  await opened(BIG_ID);
  const out = { interval, send: [], sendSpan: [], sendDraw: [], arrive: [], arriveSpan: [], bytes: [] };
  for (let r = 0; r < rounds; r++) {
    written = 0;
    const send = await frames(async () => {
      // The send's own turn of the page: the state changed and drawn.
      const t0 = performance.now();
      sendText(`one more ${r}`);
      void document.body.offsetHeight;
      out.sendDraw.push(performance.now() - t0);
      await saving;
    }, interval);
    out.bytes.push(written);
    const arrive = await frames(() => arrival(idOf(3 + r)), interval);
    out.send.push(send.busy);
    out.sendSpan.push(send.span);
    out.arrive.push(arrive.busy);
    out.arriveSpan.push(arrive.span);
  }
  closeChat();
  await saving;
  return out;
}

/** The account as read from the device, without drawing anything: its time and what it adds to the heap. */
export async function reading() {
  const before = await heap();
  const t0 = performance.now();
  const identity = await identityFromSeed(SEED);
  const held = await readAccount(records.read, identity.storageKey, freshData());
  const ms = performance.now() - t0;
  const grew = (await heap()) - before;
  return { ms, heap: held ? grew : 0 };
}

/** Opening the biggest chat and the 50-message chat, each right after entering, `rounds` times. */
export async function opening(rounds) {
  const out = { big: [], fifty: [] };
  for (let r = 0; r < rounds; r++) {
    for (const [key, id] of [['big', BIG_ID], ['fifty', FIFTY_ID]]) {
      lock();
      await enter(SEED.slice());
      closeChat();
      await saving;
      await frame();
      const t0 = performance.now();
      await opened(id);
      out[key].push(performance.now() - t0);
    }
  }
  lock();
  return out;
}

/** A first-format state of about `mb` MB in the local store, and one whole save of it then. */
export async function firstFormat() {
  const data = history(110, 22000, [2000]);
  const identity = await identityFromSeed(SEED);
  const t0 = performance.now();
  const old = b64(await seal(identity.storageKey, te(jsonText(data))));
  const wholeSave = performance.now() - t0;
  localStorage.setItem(STATE_KEY, old);
  return { chars: old.length, wholeSave };
}

/** Entering over the first format: the move, until its records are committed and the old value is gone. */
export async function move() {
  if (localStorage.getItem(STATE_KEY) === null) return { ms: 0, moved: false };
  const t0 = performance.now();
  await enter(SEED.slice());
  await saving;
  const ms = performance.now() - t0;
  const moved = localStorage.getItem(STATE_KEY) === null;
  lock();
  return { ms, moved };
}

/**
 * 1,000,000 messages in 1,000 chats, written through the app's own save
 * path ten chats at a time: every save must be committed.
 */
export async function million() {
  const now = Date.now();
  const data = freshData();
  data.demo = false;
  await own(data);
  let refused = 0;
  let saves = 0;
  const t0 = performance.now();
  for (let c = 0; c < 1000; c++) {
    const msgs = [];
    for (let i = 0; i < 1000; i++) msgs.push(message(c, i, 1000, now));
    S.data.contacts[idOf(c + 1)] = contactOf(c, msgs, now);
    if (c % 10 === 9) {
      persist();
      await saving;
      saves += 1;
      if (!S.saveOk) refused += 1;
    }
  }
  const ms = performance.now() - t0;
  lock();
  const { usage } = await navigator.storage.estimate();
  return { saves, refused, ms, usage };
}

