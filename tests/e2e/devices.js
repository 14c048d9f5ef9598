// Two people on two devices: isolated browser contexts on the app origin,
// each with its own storage, running the page bundle built with the test
// network's nodes as its built-in list, and the steps a person takes.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { ORIGIN, ROOT } from '../browser/harness.js';
import { mkdir } from 'node:fs/promises';
import { I18N } from '../../ui/i18n.js';

export { ORIGIN };

const DOCUMENTS = { '/index.html': 'text/html; charset=utf-8', '/styles.css': 'text/css; charset=utf-8', '/app.js': 'text/javascript; charset=utf-8' };

// Long enough for a busy machine; these bound waits for an outcome and time nothing.
export const WAIT_MS = 60000;

/** An English text of the app by key. */
export const text = (key, vars) => I18N.en[key].replace(/\{(\w+)\}/g, (whole, name) => (vars && name in vars ? String(vars[name]) : whole));

/** Bundles the page the way a release is bundled, with `urls` as its built-in node list. */
export async function bundle(urls) {
  const dir = mkdtempSync(join(tmpdir(), 'lumrik-e2e-web-'));
  await promisify(execFile)(process.execPath, [join(ROOT, 'scripts', 'bundle.js'), '--out', dir, '--bootstrap', JSON.stringify(urls)]);
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // Chromium's local-network permission check reports a fetch the page
    // aborts (a held fetch ended by locking) as a denied permission; the
    // app's own engine has no such check, so it is off here and every other
    // console line still counts.
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-features=LocalNetworkAccessChecks'],
  });
}

// Runs before the page's own script on every load of a device: system
// notifications are allowed and counted, and the device's storage (its small
// values and its records) refuses writes while `window.refuse` is set.
function deviceInit() {
  const key = 'lumrik.e2e.alerts';
  class CountingNotification {
    static permission = 'granted';
    static requestPermission() { return Promise.resolve('granted'); }
    constructor(title, options) {
      const all = JSON.parse(sessionStorage.getItem(key) || '[]');
      all.push(options?.body ?? '');
      sessionStorage.setItem(key, JSON.stringify(all));
    }
    close() {}
  }
  Object.defineProperty(window, 'Notification', { value: CountingNotification, configurable: true, writable: true });
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function refusingSetItem(k, v) {
    if (this === window.localStorage && window.refuse) throw new DOMException('full', 'QuotaExceededError');
    return setItem.call(this, k, v);
  };
  // The account's records end their write transactions as on a full disk.
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function refusingPut(v, k) {
    const req = put.call(this, v, k);
    if (window.refuse) this.transaction.abort();
    // Counted once committed, so a test can wait for a save to be on disk.
    else this.transaction.addEventListener('complete', () => { window.recordsSaved = (window.recordsSaved ?? 0) + 1; });
    return req;
  };
}

// Runs before the page's own script on a device whose clock is `ms` ahead
// of the real time (behind when negative): everything the page reads of the
// time, `Date.now()` and `new Date()`, says so, as on a computer set wrong.
function clockInit(ms) {
  const Real = Date;
  class Shifted extends Real {
    constructor(...args) {
      if (args.length === 0) super(Real.now() + ms);
      else super(...args);
    }

    static now() {
      return Real.now() + ms;
    }
  }
  globalThis.Date = Shifted;
}

/**
 * One device: a browser context with its own storage that serves the bundle
 * in `web` at the app origin. Requests to anything else leave the browser
 * for real (the relay nodes on loopback). `requests` lists the URLs asked for.
 * `clockAheadMs` sets the device's clock that far off the real time.
 */
export async function device(browser, web, name, { clockAheadMs = 0 } = {}) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 760 } });
  // The app origin is not on this computer's network, so Chromium asks the
  // person before it may reach nodes on loopback; here the answer is yes.
  await context.grantPermissions(['local-network-access'], { origin: ORIGIN });
  const dev = { name, context, page: null, requests: [], logged: [] };
  context.on('request', (r) => dev.requests.push(r.url()));
  await context.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = path === '/' ? '/index.html' : path;
    if (!DOCUMENTS[file]) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: DOCUMENTS[file], body: await readFile(join(web, file)) });
  });
  await context.addInitScript(deviceInit);
  if (clockAheadMs) await context.addInitScript(clockInit, clockAheadMs);
  /** Opens the app (again) in a fresh page, as starting the program does. */
  dev.open = async () => {
    const page = await context.newPage();
    page.on('console', (m) => dev.logged.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => dev.logged.push(`error: ${e.message}`));
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector('#app > *', { timeout: WAIT_MS });
    dev.page = page;
    return page;
  };
  /** Closes the app's window. */
  dev.close = async () => {
    await dev.page?.close();
    dev.page = null;
  };
  dev.alerts = () => dev.page.evaluate(() => JSON.parse(sessionStorage.getItem('lumrik.e2e.alerts') || '[]'));
  return dev;
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: WAIT_MS, polling: 100 });

/** Screenshots of the devices' windows after test `name`, for reading a failure. */
export async function shots(name, devs) {
  const dir = join(ROOT, 'test-output', 'e2e');
  await mkdir(dir, { recursive: true });
  const file = name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60);
  for (const dev of devs) {
    if (dev?.page) await dev.page.screenshot({ path: join(dir, `${file}-${dev.name}.png`) }).catch(() => {});
  }
}

/** Welcome → create without a lock → the phrase → the main screen. */
export async function createAccount(page) {
  await page.click('#app .stack .btn.primary');
  await until(page, (h) => document.querySelector('#app h1')?.textContent === h, text('pass.title'));
  await page.click('#app .stack .btn.ghost');
  await page.waitForSelector('#app .words');
  await page.check('#app .check input');
  await page.click('#app .stack .btn.primary');
  await page.waitForSelector('#app .main .idcard', { timeout: WAIT_MS });
}

/** Welcome → restore from `phrase` with app-lock password `pass` → the main screen. */
export async function restoreAccount(page, phrase, pass) {
  await page.click('#app .stack .btn.ghost');
  await page.fill('#app textarea', phrase);
  await page.click('#app .stack .btn.primary');
  await until(page, (h) => document.querySelector('#app h1')?.textContent === h, text('pass.title'));
  const [first, second] = await page.locator('#app input[type=password]').all();
  await first.fill(pass);
  await second.fill(pass);
  await second.press('Enter');
  await page.waitForSelector('#app .main .idcard', { timeout: WAIT_MS });
}

/** The status line says the device reaches the network over three hops. */
export const connected = (page) =>
  until(page, (want) => document.querySelector('#app .status')?.textContent === want, text('net.ok', { n: 3 }));

export const statusLine = (page) => page.locator('#app .status').textContent();

/** New chat → the other side's ID → the chat opens. */
export async function startChat(page, id) {
  await page.click('#app .btn.new');
  await page.fill('#layer .sheet textarea', id);
  await page.click('#layer .sheet .stack .btn.primary');
  await page.waitForSelector('#app .composer textarea');
}

/** Types `body` into the composer and presses Enter. */
export async function say(page, body) {
  await page.fill('#app .composer textarea', body);
  await page.press('#app .composer textarea', 'Enter');
}

/** Opens the chat of the list's row `index` (the first by default). */
export async function openRow(page, index = 0) {
  await page.locator('#app .list .row').nth(index).click();
  await page.waitForSelector('#app .thread');
}

/** The open thread's bubbles: direction, text, and what the end of the line says. */
export const bubbles = (page) =>
  page.$$eval('#app .thread .bubble', (els) =>
    els.map((b) => ({
      dir: b.classList.contains('out') ? 'out' : 'in',
      text: b.querySelector('.text').textContent,
      end: b.querySelector('.meta')?.lastElementChild?.textContent ?? '',
      failed: b.classList.contains('failed'),
      chip: b.querySelector('.meta .chip-timer')?.textContent ?? null,
    })),
  );

/** Waits until the open thread shows every text of `bodies`; `timeout` in ms. */
export const shows = (page, bodies, timeout = WAIT_MS) =>
  page.waitForFunction((want) => {
    const have = [...document.querySelectorAll('#app .thread .bubble .text')].map((e) => e.textContent);
    return want.every((b) => have.includes(b));
  }, bodies, { timeout, polling: 100 });

/** Waits until every outgoing bubble of the open thread shows neither "sending" nor the failure line. */
export const allSent = (page) =>
  until(page, ([sending, failed]) => {
    const outs = [...document.querySelectorAll('#app .thread .bubble.out')];
    return outs.length > 0 && outs.every((b) => {
      const end = b.querySelector('.meta').lastElementChild.textContent;
      return end !== sending && end !== failed;
    });
  }, [text('sending'), text('failed')]);

/** The chat rows as the list shows them. */
export const rows = (page) =>
  page.$$eval('#app .list .row', (els) =>
    els.map((r) => ({
      prev: r.querySelector('.row-prev').textContent,
      req: r.querySelector('.tag-req')?.textContent ?? null,
      badge: r.querySelector('.badge')?.textContent ?? null,
      chip: r.querySelector('.chip-timer')?.textContent ?? null,
    })),
  );

export { until };

/**
 * The page's uncaught errors and anything it logged, apart from the browser's
 * own lines: failed requests to stopped nodes and its hints about the markup.
 */
export const pageNoise = (dev) =>
  dev.logged.filter((l) => !l.startsWith('verbose:') && !/Failed to load resource|net::ERR_/.test(l));
