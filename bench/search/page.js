// Runs inside Chromium: an account is saved to the page's IndexedDB and
// entered as the app enters it (each chat's newest chunk in memory, the
// rest on the device), then searched through the side panel's field as a
// person types, while a frame counter runs.
import { S } from '../../app/state.js';
import { go } from '../../app/router.js';
import { persist, saving } from '../../app/persist.js';
import { records } from '../../app/records.js';
import { forget, install, readAccount } from '../../app/ledger.js';
import { freshData } from '../../app/account.js';
import { checkedId } from '../../app/safety.js';
import { identityFromSeed } from '../../core/index.js';
import { startView } from '../../ui/start.js';
import { t } from '../../ui/i18n.js';

startView();

/** About one text in this many, spread over every chat and time, holds the rare word; none holds the missing one. */
export const RARE_EVERY = 97;
const RARE = 'lantern';
const MISSING = 'zeppelin';
const body = (i, c) => `message ${i}: a few words of an ordinary text${(i + c * 7) % RARE_EVERY === 0 ? ` by the ${RARE}` : ''}`;

const T0 = Date.now();
const idOf = (n) => n.toString(16).padStart(16, '0').padEnd(64, 'c');

// The storage benchmark's account shapes: `chats` chats holding `total`
// texts a minute apart, the first `big` long.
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
        ? { id: `o${c}-${i}`, dir: 'out', body: body(i, c), ts, ttl: 0, exp: 0, status: 'sent' }
        : { id: `i${c}-${i}`, dir: 'in', body: body(i, c), ts, ttl: 0, read: true, exp: 0 });
    }
    data.contacts[id] = { id, name: `chat ${c}`, timer: 0, timerAt: 0, since: T0 - 1e9, request: false, unread: 0, last: T0 - c, msgs };
  }
  return data;
}

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

/** A frame slot at 60 Hz, in milliseconds. */
const SLOT = 1000 / 60;

// Watches frames until stopped: how many 60 Hz slots went by with no frame
// drawn, and the longest time between two frames.
function frames() {
  let last = null;
  let dropped = 0;
  let longest = 0;
  let on = true;
  const tick = (t) => {
    if (last !== null) {
      dropped += Math.max(0, Math.round((t - last) / SLOT) - 1);
      longest = Math.max(longest, t - last);
    }
    last = t;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return async () => {
    await frame();
    on = false;
    return { dropped, longest };
  };
}

// The same watch over 30 frames of a page left alone.
async function idle() {
  const stop = frames();
  for (let i = 0; i < 30; i += 1) await frame();
  return stop();
}

async function enterAccount(chats, total, big) {
  S.seed = new Uint8Array(16).fill(5);
  S.identity = await identityFromSeed(S.seed);
  S.checkedId = await checkedId(S.identity.id);
  S.net = { state: 'ok', hops: 3 };
  S.data = history(chats, total, big);
  await records.erase();
  forget();
  S.gen += 1;
  persist();
  await saving;
  const { data, ledger } = await readAccount(records.read, S.identity.storageKey, freshData());
  install(ledger);
  S.data = data;
  S.gen += 1;
  S.open = null;
  go('main');
  // The account as written is garbage now: collected here, not while
  // searching. The second collection finishes the sweeping the first left
  // for later; the frames give the tasks a collection leaves behind their turn.
  for (let n = 0; n < 2; n += 1) {
    globalThis.gc?.();
    for (let i = 0; i < 10; i += 1) await frame();
  }
}

// Types `q` into the field; resolves once `ready(results)` holds, with the time it took.
function typed(q, ready) {
  const field = document.querySelector('#app .search-input');
  const box = document.querySelector('#app .results');
  return new Promise((resolve) => {
    const t0 = performance.now();
    const seen = new MutationObserver(() => {
      if (!ready(box)) return;
      seen.disconnect();
      resolve(performance.now() - t0);
    });
    seen.observe(box, { childList: true, subtree: true, characterData: true });
    field.value = q;
    field.dispatchEvent(new Event('input'));
  });
}

// Milliseconds from now to the next frame.
const sinceFrame = () => {
  const t0 = performance.now();
  return frame().then(() => performance.now() - t0);
};

const clear = async () => {
  const field = document.querySelector('#app .search-input');
  field.value = '';
  field.dispatchEvent(new Event('input'));
  await frame();
};

const firstHit = (box) => box.querySelector('.row') !== null;
// The search is over: its note gone, or saying it found nothing.
const over = (box) => {
  const note = box.querySelector('.results-note');
  return !note || note.textContent !== t('search.busy');
};

/** The figures for one account, `rounds` times each. */
async function measureAccount(chats, total, big, rounds) {
  await enterAccount(chats, total, big);
  await saving;
  const out = { first: [], scan: [], dropped: [], longest: [], idle: [], task: [] };
  for (let r = 0; r < rounds; r += 1) {
    out.idle.push((await idle()).longest);
    await globalThis.benchTasks(true);
    // Until the frame that draws it begins.
    out.first.push(await typed(RARE, firstHit) + await sinceFrame());
    await typed(RARE, over);
    await clear();
    const stop = frames();
    out.scan.push(await typed(MISSING, over));
    const f = await stop();
    out.dropped.push(f.dropped);
    out.longest.push(f.longest);
    out.task.push(await globalThis.benchTasks(false));
    await clear();
  }
  S.data = null;
  S.gen += 1;
  return out;
}

export async function measure(rounds) {
  const small = await measureAccount(200, 4000, 20, rounds);
  const large = await measureAccount(1000, 100000, 20000, rounds);
  return { small, large };
}
