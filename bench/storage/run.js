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
  // The same tab loaded afresh, then `fn` of the bench in it: the local
  // store's writes are the renderer's until it hands them on.
  const again = async (fn) => {
    await page.reload();
    return page.evaluate((f) => globalThis.bench[f](), fn);
  };

  const r = {};
  for (const shape of ['small', 'large']) {
    const filled = await on(shape, 'fill', shape);
    if (!filled.ok) throw new Error(`the ${shape} account was refused`);
    const enters = [];
    const reads = [];
    for (let i = 0; i < rounds; i++) {
      enters.push(await on(shape, 'entering'));
      reads.push(await on(shape, 'reading'));
    }
    const sa = await on(shape, 'sendAndArrive', rounds);
    r[shape] = {
      enter: median(enters.map((e) => e.ms)),
      heap: median(enters.map((e) => e.heap)),
      read: median(reads.map((e) => e.ms)),
      readHeap: median(reads.map((e) => e.heap)),
      interval: sa.interval,
      ...Object.fromEntries(['send', 'sendSpan', 'sendDraw', 'arrive', 'arriveSpan', 'bytes'].map((k) => [k, median(sa[k])])),
    };
  }
  const opens = await on('large', 'opening', rounds);

  const { small, large } = r;
  const row = (name, a, b, unit, target) => {
    const ratio = b / a;
    const verdict = target === undefined ? '' : ratio <= target ? `  (at most ${target}: ok)` : `  (at most ${target}: OVER)`;
    console.log(`  ${name.padEnd(36)} ${a.toFixed(1).padStart(9)} ${b.toFixed(1).padStart(9)} ${unit.padEnd(6)} ratio ${ratio.toFixed(2)}${verdict}`);
  };
  const abs = (name, a, b, unit, most) => {
    const verdict = most === undefined ? '' : b <= most && a <= most ? `  (at most ${most}: ok)` : `  (at most ${most}: OVER)`;
    console.log(`  ${name.padEnd(36)} ${a.toFixed(1).padStart(9)} ${b.toFixed(1).padStart(9)} ${unit}${verdict}`);
  };
  console.log(`storage in Chromium over IndexedDB, median of ${rounds} rounds`);
  console.log(`  ${''.padEnd(36)} ${'4,000'.padStart(9)} ${'100,000'.padStart(9)}`);
  abs('send: frames the thread took', small.send, large.send, 'frames', 3);
  abs('send: frames until drawn and saved', small.sendSpan, large.sendSpan, 'frames');
  row('send: its first turn, drawn (ms)', small.sendDraw, large.sendDraw, 'ms');
  abs('arriving text: frames the thread took', small.arrive, large.arrive, 'frames', 3);
  abs('arriving text: frames until saved', small.arriveSpan, large.arriveSpan, 'frames');
  abs('bytes the save after a send wrote', small.bytes / 1024, large.bytes / 1024, 'KB', 64);
  row('entering to the main screen', small.enter, large.enter, 'ms', 1.5);
  row('  of which reading the account', small.read, large.read, 'ms');
  row('JS heap after entering', small.heap / 1e6, large.heap / 1e6, 'MB', 1.5);
  row('  of which the account as read', small.readHeap / 1e6, large.readHeap / 1e6, 'MB');
  console.log(`  frame interval ${large.interval.toFixed(1)} ms`);
  console.log('opening a chat right after entering, in the 100,000-message account');
  row('50 messages, then 20,000', median(opens.fifty), median(opens.big), 'ms', 1.5);

  const first = await on('move', 'firstFormat');
  const moved = await again('move');
  console.log(`first format of ${(first.chars / 1e6).toFixed(1)} MB: the move (entering included) ${moved.ms.toFixed(0)} ms`
    + ` (at most 2000: ${moved.ms <= 2000 && moved.moved ? 'ok' : 'OVER'}${moved.moved ? '' : ', NOT moved'}),`
    + ` ${(moved.ms / first.wholeSave).toFixed(2)} times one whole save of it (${first.wholeSave.toFixed(0)} ms)`);

  if (withMillion) {
    const m = await on('million', 'million');
    const enter = await on('million', 'entering');
    console.log(`1,000,000 messages in 1,000 chats through the save path: ${m.saves} saves, ${m.refused} refused, ${(m.ms / 1000).toFixed(0)} s,`
      + ` ${(m.usage / 1e6).toFixed(0)} MB on the device; entering it ${enter.ms.toFixed(0)} ms (${(enter.ms / small.enter).toFixed(2)} times the 4,000)`);
  }
} finally {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
}
