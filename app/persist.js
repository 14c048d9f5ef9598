// Saving the account state: sealed records on the device, written by what
// changed, one save at a time, and a burst of changes costs at most the
// running save and one more. Reading older chunks and erasing in them run in
// the same chain, so they never meet a save halfway.
import { S } from './state.js';
import { store } from './store.js';
import { records } from './records.js';
import { dueOlder, forget, hasOlder, lastOf, loadOlder, newestOut, plan, recordKey, sealRecord, sweepOlder } from './ledger.js';
import { screen } from './screen.js';

// The first format: Base64 of the sealed JSON of the whole account state,
// in the local store. It is read once and moved into records.
export const STATE_KEY = 'lumrik.state';

// A refused save is tried again this long after the last try.
export const SAVE_RETRY_MS = 10000;

// Waiting for it waits for every save asked for so far; it never rejects.
export let saving = Promise.resolve();
// A save waits in the chain and has not begun reading the state yet.
export let saveQueued = false;
export let saveRetryAt = 0;
// The open account came from the first format, whose value goes once the
// records holding it are committed.
let moving = false;

// Runs `job` in the chain; its result, or undefined when it failed.
function chained(job) {
  const run = saving.then(job);
  saving = run.catch(() => {});
  return run.catch(() => undefined);
}

async function saveNow() {
  saveQueued = false;
  const { identity, gen, data } = S;
  if (!data || !identity) return;
  let p = null;
  try {
    p = plan(data);
    // Writes refused before wait in memory: they go even with nothing new.
    if (p.empty && !records.behind()) return;
    const key = await recordKey(identity.storageKey);
    const puts = await Promise.all(p.puts.map(async ([name, text]) => [name, await sealRecord(key, name, text)]));
    // Locked, erased or entered anew while sealing: this state must not be
    // written over whatever is stored now.
    if (S.gen !== gen) return;
    const ok = await records.write(puts, p.dels, () => S.gen === gen, p.clear);
    if (ok === null) return;
    if (ok) p.apply();
    else p.undo();
    S.saveOk = ok;
    if (ok && moving) {
      moving = false;
      store.del(STATE_KEY);
    }
  } catch {
    if (S.gen !== gen) return;
    p?.undo();
    S.saveOk = false;
  }
  screen.storage();
}

/**
 * Asks for the account state to be saved and returns at once. A waiting
 * save reads the state only when it begins, so it carries this change too.
 */
export function persist() {
  if (saveQueued || !S.data) return;
  saveQueued = true;
  chained(saveNow);
}

/** The sweep's step: a refused save is tried again, at most every 10 s. */
export function retrySave(now) {
  if (S.saveOk || now <= saveRetryAt) return;
  saveRetryAt = now + SAVE_RETRY_MS;
  persist();
}

/**
 * A newly entered account starts with saving in good standing. `from`
 * says where its state came from: "records", "first" (the first format,
 * moved by the next save), or none.
 */
export function resetSaves(from) {
  S.saveOk = true;
  saveRetryAt = 0;
  moving = from === 'first';
}

/** Leaving the account: nothing of it stays in memory here. */
export function dropSaves() {
  moving = false;
  forget();
}

/**
 * Reads chat `c`'s next older chunk into memory, before its other
 * messages. Resolves to whether anything was added.
 */
export function loadEarlier(c) {
  const { identity, gen } = S;
  if (!identity) return Promise.resolve(false);
  return chained(async () => S.gen === gen && (await loadOlder(records.read, await recordKey(identity.storageKey), c))).then(Boolean);
}

/**
 * Reads into memory the newest chunk of each chat of `ids` that has none
 * there, before something changes in it: an arriving text is saved beside
 * the ones before it, a receipt finds the text it names. Resolves once done;
 * a chat that cannot be read stays as it is.
 */
export function loadLatest(ids) {
  const { identity, gen } = S;
  if (!identity) return Promise.resolve();
  return chained(async () => {
    for (const id of new Set(ids)) {
      if (S.gen !== gen) return;
      const c = typeof id === 'string' && Object.hasOwn(S.data.contacts, id) ? S.data.contacts[id] : null;
      if (c && newestOut(c)) await loadOlder(records.read, await recordKey(identity.storageKey), c);
    }
  });
}

/**
 * Erases, in chunks not in memory, the messages whose time ran out by
 * `now`, and saves what changed. Each chunk is asked for once at a time.
 */
export function sweepEarlier(now) {
  const { identity, gen } = S;
  if (!identity) return;
  for (const [c, e] of dueOlder(now)) {
    e.sweeping = true;
    chained(async () => {
      e.sweeping = false;
      if (S.gen !== gen) return;
      const key = await recordKey(identity.storageKey);
      if (!(await sweepOlder(records.read, key, c, e, now))) return;
      // Its last text gone, a row shows the one before it.
      if (!lastOf(c) && hasOlder(c)) await loadOlder(records.read, key, c);
      persist();
      screen.chats();
    });
  }
}
