// Drives Debian's Chromium through playwright-core against the page bundle,
// served at http://lumrik.localhost/ by request routing: nothing listens on a
// port and no request leaves the browser.
import { after, afterEach, before } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { build } from 'esbuild';
import { readFile, mkdir } from 'node:fs/promises';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const WEB = resolve(ROOT, process.env.LUMRIK_WEB || join('build', 'web'));
export const ORIGIN = 'http://lumrik.localhost';
export const DOCUMENTS = ['/index.html', '/styles.css', '/app.js'];
const OUTPUT = join(ROOT, 'test-output');

// A blank page of the origin, used to prepare the local store before the app
// itself loads.
const SEED_PATH = '/__seed';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS });
}

/**
 * A fresh browser context (its own store, locks and cookies) serving the
 * bundle. `locale` is the system language the page sees; `appJs` replaces the
 * bundled script (see `bundleFixture`); `init` is a script run before the
 * page's own on every load. `requests` lists every URL the context asked for.
 */
export async function newContext(browser, { locale = 'en-US', appJs, init, viewport } = {}) {
  const context = await browser.newContext({ locale, viewport: viewport || { width: 1100, height: 760 } });
  context.requests = [];
  context.on('request', (req) => context.requests.push(req.url()));
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    if (url.pathname === SEED_PATH) {
      return route.fulfill({ status: 200, contentType: TYPES['.html'], body: '<!doctype html><title>seed</title>' });
    }
    const path = url.pathname === '/' ? '/index.html' : url.pathname;
    if (!DOCUMENTS.includes(path)) return route.fulfill({ status: 404, body: '' });
    const body = path === '/app.js' && appJs !== undefined ? appJs : await readFile(join(WEB, path));
    return route.fulfill({ status: 200, contentType: TYPES[extname(path)], body });
  });
  if (init) await context.addInitScript(init);
  return context;
}

/** Writes `entries` (key to text) into the origin's local store. */
export async function seedStore(context, entries) {
  const page = await context.newPage();
  await page.goto(ORIGIN + SEED_PATH);
  await page.evaluate((e) => {
    for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v);
  }, entries);
  await page.close();
}

/**
 * Opens the app in a new page of `context` and waits until the first screen
 * is drawn. `page.logged` collects console messages and uncaught errors.
 */
export async function openApp(context) {
  const page = await context.newPage();
  page.logged = [];
  page.on('console', (m) => page.logged.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => page.logged.push(`error: ${e.message}`));
  await page.goto(ORIGIN + '/');
  await drawn(page);
  return page;
}

/** Waits for a screen in the screen container. */
export function drawn(page) {
  return page.waitForSelector('#app > *', { timeout: 10000 });
}

/** Reads the local store of the page's origin. */
export function storeOf(page) {
  return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
}

/** How many account records the page's database holds (0 when it has none). */
export function recordCount(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const req = indexedDB.open('lumrik');
        req.onupgradeneeded = () => req.result.createObjectStore('records');
        req.onerror = () => reject(req.error);
        req.onsuccess = () => {
          const db = req.result;
          const count = db.transaction('records').objectStore('records').count();
          count.onsuccess = () => {
            db.close();
            resolve(count.result);
          };
        };
      }),
  );
}

export async function shot(page, name) {
  await mkdir(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, `${name}.png`) });
}

/**
 * Bundles a test entry module the way the page is bundled, for tests that
 * drive the toolkit or the router directly; serve it with `newContext`'s
 * `appJs`.
 */
export async function bundleFixture(entry) {
  const out = await build({
    entryPoints: [entry],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
    define: { LUMRIK_BOOTSTRAP: 'null' },
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

/**
 * The shared set-up of a test file that drives a bundled fixture entry: one
 * browser and one bundle for the whole file, and a new context per test.
 * `defaults` are `newContext` options for every context of the file.
 *
 * `suite.fresh(options)` makes a new context and opens the app in it;
 * `suite.newContext(options)` and `suite.openApp()` do the two halves, for a
 * test that sets the context up before the page loads. `suite.context` and
 * `suite.page` are the latest ones made. After each test the latest page must
 * have logged nothing, and the latest context is closed.
 */
export function fixtureSuite(entry, defaults = {}) {
  let browser;
  let appJs;
  const suite = {
    context: null,
    page: null,
    async newContext(options = {}) {
      suite.context = await newContext(browser, { appJs, ...defaults, ...options });
      suite.page = null;
      return suite.context;
    },
    async openApp() {
      suite.page = await openApp(suite.context);
      return suite.page;
    },
    async fresh(options) {
      await suite.newContext(options);
      return suite.openApp();
    },
  };
  before(async () => {
    browser = await launch();
    appJs = await bundleFixture(entry);
  });
  after(() => browser.close());
  afterEach(async () => {
    assert.deepEqual(suite.page.logged, []);
    await suite.context.close();
  });
  return suite;
}
