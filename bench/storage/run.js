// The account state's save path and entering, for a long history beside a
// short one, measured side by side in one run: bytes written by the save
// after one send, that save's time, entering, and the heap after entering.
// Also the move of a first-format state of about 5 MB against sealing that
// whole state once, as every save did before. Runs the app's own code in
// Node, with the real WebCrypto and an in-memory IndexedDB; the page's
// engine is not involved, so figures are for the logic, not for frames.
//
//   node --expose-gc bench/storage/run.js
import { IDBFactory } from 'fake-indexeddb';
import { S } from '../../app/state.js';
import { enter, freshData } from '../../app/account.js';
import { STATE_KEY, persist, saving } from '../../app/persist.js';
import { lock } from '../../app/lock.js';
import { records } from '../../app/records.js';
import { netParts } from '../../app/net.js';
import { sendText } from '../../app/send.js';
import { b64, identityFromSeed, jsonText, seal, te } from '../../core/index.js';

if (typeof globalThis.gc !== 'function') {
  process.stderr.write('run with: node --expose-gc bench/storage/run.js\n');
  process.exit(2);
}

const T0 = 1_800_000_000_000;
const SEED = new Uint8Array(16).fill(9);
const identity = await identityFromSeed(SEED);
const offline = async () => {
  throw new Error('offline');
};
netParts.http = () => ({ nodes: offline, post: offline });

const local = new Map();
globalThis.localStorage = {
  getItem: (k) => (local.has(k) ? local.get(k) : null),
  setItem: (k, v) => local.set(k, String(v)),
  removeItem: (k) => local.delete(k),
};

// Counts what each write transaction puts.
let written = 0;
function device() {
  const idb = new IDBFactory();
  globalThis.indexedDB = idb;
  records.erase();
  return idb;
}
const write = records.write;
records.write = (puts, dels, still, clear) => {
  for (const [, bytes] of puts) written += bytes.length;
  return write(puts, dels, still, clear);
};

const idOf = (n) => n.toString(16).padStart(16, '0').padEnd(64, 'c');
const body = (i) => `message ${i}: ${'a few words of an ordinary text '.repeat(2)}`;

// An account state of `chats` chats holding `total` messages, one of them `big`.
function history(chats, total, big) {
  const data = freshData();
  const rest = Math.floor((total - big) / (chats - 1));
  for (let c = 0; c < chats; c++) {
    const id = idOf(c + 1);
    const n = c === 0 ? big : rest;
    const msgs = [];
    for (let i = 0; i < n; i++) {
      const ts = T0 - (n - i) * 60000;
      msgs.push(i % 2
        ? { id: `o${c}-${i}`, dir: 'out', body: body(i), ts, ttl: 0, exp: 0, status: 'sent' }
        : { id: `i${c}-${i}`, dir: 'in', body: body(i), ts, ttl: 0, read: true, exp: 0 });
    }
    data.contacts[id] = { id, name: `chat ${c}`, timer: 0, timerAt: 0, since: T0 - 1e9, request: false, unread: 0, last: T0 - c, msgs };
  }
  return data;
}

const heap = () => {
  for (let i = 0; i < 4; i++) globalThis.gc();
  return process.memoryUsage().heapUsed;
};

async function measure(label, chats, total, big) {
  device();
  S.seed = SEED.slice();
  S.identity = identity;
  S.data = history(chats, total, big);
  S.gen += 1;
  persist();
  await saving;
  lock();
  const base = heap();
  let t = performance.now();
  await enter(SEED.slice());
  const entering = performance.now() - t;
  const after = heap() - base;
  // One send in the biggest chat, then its save.
  S.open = idOf(1);
  written = 0;
  t = performance.now();
  sendText('one more');
  await saving;
  const save = performance.now() - t;
  const bytes = written;
  lock();
  return { label, entering, after, save, bytes };
}

const small = await measure('4,000 messages in 200 chats', 200, 4000, 20);
const large = await measure('100,000 messages in 1,000 chats, one of 20,000', 1000, 100000, 20000);

const row = (name, a, b, unit) => console.log(`${name.padEnd(28)} ${a.toFixed(1).padStart(10)} ${b.toFixed(1).padStart(10)} ${unit.padEnd(4)} ratio ${(b / a).toFixed(2)}`);
console.log(`${''.padEnd(28)} ${'small'.padStart(10)} ${'large'.padStart(10)}`);
row('entering', small.entering, large.entering, 'ms');
row('heap after entering', small.after / 1e6, large.after / 1e6, 'MB');
row('save after one send', small.save, large.save, 'ms');
row('bytes that save wrote', small.bytes / 1024, large.bytes / 1024, 'KB');

// A first-format state of about 5 MB: moved once, against one whole save of it.
const five = history(110, 22000, 2000);
const text = jsonText(five);
let t = performance.now();
const old = b64(await seal(identity.storageKey, te(text)));
const wholeSave = performance.now() - t;
device();
local.set(STATE_KEY, old);
t = performance.now();
await enter(SEED.slice());
await saving;
const move = performance.now() - t;
const moved = local.get(STATE_KEY) === undefined;
lock();
console.log(`first format of ${(old.length / 1e6).toFixed(1)} MB: one whole save ${wholeSave.toFixed(0)} ms, the move (entering included) ${move.toFixed(0)} ms, ratio ${(move / wholeSave).toFixed(2)}${moved ? '' : ' (NOT moved)'}`);
process.exit(0);
