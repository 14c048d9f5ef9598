// The account state's storage, in headless Chromium over its real
// IndexedDB, for an account of 100,000 messages in 1,000 chats (one of
// 20,000, one of 50) beside one of 4,000 messages in 200 chats, side by side
// in one run:
//   frames of the page's thread taken by a send and by an arriving text;
//   bytes written by the save after one send;
//   entering, to the drawn main screen, in a freshly loaded page;
//   the JS heap after entering;
//   opening the 20,000-message chat against opening the 50-message chat;
//   moving a first-format state of about 5 MB.
// With --million, also 1,000,000 messages written through the app's own
// save path (some minutes).
//
//   node bench/storage/run.js [--rounds 5] [--million]

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const at = process.argv.indexOf('--rounds');
const rounds = at > 0 ? Number(process.argv[at + 1]) : 5;
const withMillion = process.argv.includes('--million');

const here = fileURLToPath(new URL('.', import.meta.url));
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Exact heap figures, and a collection before each.
  '--enable-precise-memory-info', '--js-flags=--expose-gc --max-old-space-size=4096',
];

const script = (
  await build({
    stdin: { contents: "import * as bench from './page.js'; globalThis.bench = bench;", resolveDir: here },
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
    define: { LUMRIK_BOOTSTRAP: 'null' },
  })
).outputFiles[0].text;
const css = readFileSync(join(here, '..', '..', 'ui', 'styles.css'), 'utf8');
const html = '<!doctype html><html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="/styles.css"></head>'
  + '<body><div id="app"></div><div id="layer"></div><script src="/bench.js"></script></body></html>';
const files = { '/': ['text/html', html], '/styles.css': ['text/css', css], '/bench.js': ['text/javascript', script] };

const dir = mkdtempSync(join(tmpdir(), 'lumrik-storage-bench-'));
const context = await chromium.launchPersistentContext(join(dir, 'profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ARGS,
  viewport: { width: 1100, height: 760 },
});
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  // Every origin under bench.localhost serves the bench page; each has its own database.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const file = url.hostname.endsWith('.bench.localhost') && files[url.pathname];
    return file ? route.fulfill({ status: 200, contentType: file[0], body: file[1] }) : route.abort();
  });
  // A fresh page on the origin of `name`, then `fn` of the bench in it. Each
  // is a tab of its own, so that nothing a page before it left in the same
  // renderer counts in its heap.
  let page = null;
  const on = async (name, fn, ...args) => {
    await page?.close();
    page = await context.newPage();
    await page.goto(`http://${name}.bench.localhost/`);
    return page.evaluate(([f, a]) => globalThis.bench[f](...a), [fn, args]);
  };

  for (const shape of ['large']) {
    await on(shape, 'fill', shape);
    await page?.close();
    page = await context.newPage();
    await page.goto(`http://${shape}.bench.localhost/`);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
    console.log(await page.evaluate(() => globalThis.bench.entering()));
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const dt = profile.timeDeltas; 
    for (let k = 0; k < profile.samples.length; k++) {
      const n = byId.get(profile.samples[k]);
      const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      self.set(key, (self.get(key) || 0) + (dt[k] || 0));
    }
    for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log((v / 1000).toFixed(1), k);
  }
} finally {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
}
