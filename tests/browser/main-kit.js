// Shared pieces of the main-screen, sheet and layout tests: a known account
// entered from a plain vault record, chats injected into its state with the
// network loop stopped, and texts by key.
import { join } from 'node:path';
import { ROOT, bundleFixture, newContext, openApp, seedStore } from './harness.js';
import { t } from '../../ui/i18n.js';
import { S } from '../../app/state.js';
import { PBKDF2_ITERATIONS } from '../../app/vault.js';
import { b64, identityFromSeed, pbkdf2, rand, seal } from '../../core/index.js';

// The page's own lookup, counts for one included.
export const text = (key, vars, lang = 'en') => {
  S.lang = lang;
  return t(key, vars);
};

export const SEED = Uint8Array.from({ length: 16 }, (_, i) => (i * 53 + 7) & 255);
export const ID = (await identityFromSeed(SEED)).id;
export const plainVault = (seed = SEED) => JSON.stringify({ v: 1, seed: b64(seed) });

/** An account ID made of one repeated hex character (never the test account's). */
export const idOf = (ch) => ch.repeat(64);

const NOW = Date.now();

/** A contact record as the app stores it; `over` only when given. */
export function chat(id, fields = {}) {
  return { id, name: '', timer: 0, timerAt: 0, since: NOW - 3600000, request: false, unread: 0, last: NOW - 3600000, msgs: [], ...fields };
}

let seq = 0;
export const msgIn = (body, fields = {}) => ({ id: `i${(seq += 1)}`, dir: 'in', body, ts: NOW - 60000, ttl: 0, read: true, exp: 0, ...fields });
export const msgOut = (body, fields = {}) => ({ id: `o${(seq += 1)}`, dir: 'out', body, ts: NOW - 60000, ttl: 0, exp: 0, status: 'sent', ...fields });
export const timerNote = (v) => ({ id: `s${(seq += 1)}`, dir: 'sys', v, ts: NOW - 30000 });

let bundled;
export const mainApp = () => (bundled ??= bundleFixture(join(ROOT, 'tests', 'browser', 'fixtures', 'main-app.js')));

/**
 * Opens the app on the main screen of the test account. `contacts` replaces
 * the account's chats (in the given order), `net` the connection status;
 * `demo` sets demo mode; `store` adds entries to the local store first.
 * The network loop is stopped so that nothing changes on its own.
 */
export async function openMain(browser, { viewport, lang = 'en', contacts = [], net = { state: 'ok', hops: 3 }, demo = false, store = {}, init, open } = {}) {
  const context = await newContext(browser, { viewport, appJs: await mainApp(), init });
  await seedStore(context, { 'lumrik.vault': plainVault(), 'lumrik.lang': lang, ...store });
  const page = await openApp(context);
  await page.waitForSelector('#app .main');
  await page.evaluate(
    ({ contacts, net, demo, open }) => {
      const m = window.lumrikMain;
      m.stopNet();
      m.S.data.demo = demo;
      m.S.data.contacts = Object.fromEntries(contacts.map((c) => [c.id, c]));
      m.S.net = net;
      m.S.open = open ?? null;
      m.render();
    },
    { contacts, net, demo, open },
  );
  return { context, page };
}

/** The chat rows as the list shows them. */
export const rows = (page) =>
  page.$$eval('#app .list .row', (els) =>
    els.map((r) => ({
      name: r.querySelector('.row-name').textContent,
      prev: r.querySelector('.row-prev').textContent,
      time: r.querySelector('.row-time').textContent,
      req: r.querySelector('.tag-req')?.textContent ?? null,
      badge: r.querySelector('.badge')?.textContent ?? null,
      chip: r.querySelector('.chip-timer')?.textContent ?? null,
      on: r.classList.contains('on'),
    })),
  );

/** What the open thread shows, in order. */
export const threadItems = (page) =>
  page.$$eval('#app .thread > *', (els) =>
    els.map((el) => ({ cls: el.className, text: el.querySelector('.text')?.textContent ?? el.textContent, meta: el.querySelector('.meta')?.textContent ?? null })),
  );

export const openSettings = (page) => page.click(`#app .side-head [aria-label="${text('settings')}"]`);
/** The settings row's button that shows or hides the recovery phrase. */
export const phraseToggle = (page) => page.locator('#layer .set-row', { hasText: text('set.phrase') }).locator('button');
export const sheetTitle = (page) => page.evaluate(() => document.querySelector('#layer .sheet h2')?.textContent ?? null);
export const sheetCount = (page) => page.evaluate(() => document.querySelectorAll('#layer .scrim').length);

/** A vault record sealed under `pass`, with the count the app writes (the lowest it reads). */
export async function sealedVault(pass, iter = PBKDF2_ITERATIONS, seed = SEED) {
  const salt = rand(16);
  const key = await pbkdf2(pass, salt, iter);
  return JSON.stringify({ v: 1, salt: b64(salt), iter, seed: b64(await seal(key, seed)) });
}

/** Replaces the stored vault record of a running page (the account stays entered). */
export const putVault = (page, record) => page.evaluate((r) => localStorage.setItem('lumrik.vault', r), record);

export const vaultOf = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('lumrik.vault') || 'null'));

/** Makes the device refuse every write while `window.refuse` is set. */
export const refusable = () => {
  const set = Storage.prototype.setItem;
  Storage.prototype.setItem = function setItem(k, v) {
    if (window.refuse) throw new DOMException('full', 'QuotaExceededError');
    return set.call(this, k, v);
  };
};

/** Waits until the sheet's button of `label` is enabled again. */
export const settled = (page, label) =>
  page.waitForFunction((l) => [...document.querySelectorAll('#layer .sheet button')].every((b) => b.textContent !== l || !b.disabled), label);
