// Shared pieces of the account tests: a known account, texts by key, records
// as the app stores them, and the steps a person takes through the screens.
import { join } from 'node:path';
import { ROOT, bundleFixture } from './harness.js';
import { t } from '../../ui/i18n.js';
import { S } from '../../app/state.js';
import { shortId } from '../../ui/format.js';
import { checkedId } from '../../app/safety.js';
import { PBKDF2_ITERATIONS } from '../../app/vault.js';
import { b64, hex, identityFromSeed, pbkdf2, rand, seal, seedToPhrase } from '../../core/index.js';

// The page's own lookup, counts for one included.
export const text = (key, vars, lang = 'en') => {
  S.lang = lang;
  return t(key, vars);
};

export const SEED = Uint8Array.from({ length: 16 }, (_, i) => (i * 37 + 11) & 255);
export const PHRASE = await seedToPhrase(SEED);
export const ID = (await identityFromSeed(SEED)).id;
export const PASS = 'Correct-horse-7';

export { shortId };

/** How the ID card shows account `id`: its checked form, shortened. */
export const shortChecked = async (id) => shortId(await checkedId(id));

/** A vault record sealed under `pass` as the app writes it. */
export async function sealedVault(pass = PASS, seed = SEED, iter = PBKDF2_ITERATIONS) {
  const salt = rand(16);
  const key = await pbkdf2(pass, salt, iter);
  return JSON.stringify({ v: 1, salt: b64(salt), iter, seed: b64(await seal(key, seed)) });
}

export const plainVault = (seed = SEED) => JSON.stringify({ v: 1, seed: b64(seed) });

/** The forms a seed takes as text: hex, Base64, and its phrase with every word of it. */
export const seedForms = (seed, phrase) => [hex(seed), b64(seed), phrase, ...phrase.split(' ')];

/**
 * The page's entry with a handle for what a person cannot reach from the
 * bare main screen yet: a change of the account state, and the language.
 */
export const testApp = () => bundleFixture(join(ROOT, 'tests', 'browser', 'fixtures', 'accounts-app.js'));

/** What the current screen shows. */
export const screen = (page) =>
  page.evaluate(() => ({
    step: document.querySelector('#app .step')?.textContent ?? null,
    heading: document.querySelector('#app h1')?.textContent ?? null,
    err: document.querySelector('#app .err')?.textContent ?? null,
    main: Boolean(document.querySelector('#app .main')),
    notice: document.querySelector('#app .warn[role=alert]')?.textContent ?? null,
    feats: document.querySelectorAll('#app .feats li').length,
    focused: document.activeElement?.getAttribute('aria-label') ?? null,
  }));

export const onScreen = (page, heading) =>
  page.waitForFunction((h) => document.querySelector('#app h1')?.textContent === h, heading);

export const mainShown = (page) => page.waitForSelector('#app .main .idcard');

/** Password screen: fills both fields and presses Enter in the second. */
export async function enterPasswords(page, first, second = first) {
  const [a, b] = await page.locator('#app input[type=password]').all();
  await a.fill(first);
  await b.fill(second);
  await b.press('Enter');
}

/** Welcome → create → password (or none) → the phrase screen; returns the phrase. */
export async function toPhrase(page, pass) {
  await page.click('#app .stack .btn.primary');
  await onScreen(page, text('pass.title'));
  if (pass) {
    await enterPasswords(page, pass);
  } else {
    await page.click('#app .stack .btn.ghost');
  }
  await page.waitForSelector('#app .words');
  return page.evaluate(() =>
    [...document.querySelectorAll('#app .words li')].map((li) => li.lastChild.textContent).join(' '),
  );
}

/** Welcome → restore → `typed` sent → the password screen. */
export async function restoreToPass(page, typed) {
  await page.click('#app .stack .btn.ghost');
  await page.fill('#app textarea', typed);
  await page.click('#app .stack .btn.primary');
  await onScreen(page, text('pass.title'));
}

/** From the phrase screen into the account. */
export async function start(page) {
  await page.check('#app .check input');
  await page.click('#app .stack .btn.primary');
  await mainShown(page);
}

/** Unlock screen: types `pass` and presses the button; waits until the check is over. */
export async function unlockWith(page, pass) {
  await page.fill('#app input[type=password]', pass);
  await page.click('#app .stack .btn.primary');
  await page.waitForFunction(() => {
    const b = document.querySelector('#app .stack .btn.primary');
    return !b || !b.disabled;
  });
}

export const shownId = (page) => page.locator('#app .idcard .mono').textContent();

/** Logged lines that mention any form of a secret. */
export const leaks = (page, secrets) => page.logged.filter((line) => secrets.some((s) => line.includes(s)));

/** The page's own failures (uncaught errors), apart from what the browser says about its requests. */
export const pageErrors = (page) =>
  page.logged.filter((line) => line.startsWith('error:') && !line.includes('Failed to load resource'));

/** Markup, title and visible text of the page: where a secret must never be. */
export const surface = (page) =>
  page.evaluate(() => ({
    html: document.documentElement.outerHTML,
    title: document.title,
    text: document.body.innerText,
    values: [...document.querySelectorAll('input, textarea')].map((el) => el.value),
  }));
