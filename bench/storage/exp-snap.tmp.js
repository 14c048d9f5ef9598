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

const here = '/work/wt/storage/bench/storage/';
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Exact heap figures, and a collection before each.
  '--enable-precise-memory-info', '--js-flags=--expose-gc --max-old-space-size=4096',
];

const script = (
  await build({
    stdin: { contents: "import * as bench from '/tmp/exp/anat.js'; globalThis.bench = bench;", resolveDir: here },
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
  const page = await context.newPage();
  // Every origin under bench.localhost serves the bench page; each has its own database.
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const file = url.hostname.endsWith('.bench.localhost') && files[url.pathname];
    return file ? route.fulfill({ status: 200, contentType: file[0], body: file[1] }) : route.abort();
  });
  // A fresh page on the origin of `name`, then `fn` of the bench in it.
  const on = async (name, fn, ...args) => {
    await page.goto(`http://${name}.bench.localhost/`);
    return page.evaluate(([f, a]) => globalThis.bench[f](...a), [fn, args]);
  };

  const agg = async (name) => {
    await on(name, 'fill', name);
    await page.goto(`http://${name}.bench.localhost/`);
    await page.evaluate(() => globalThis.bench.entering());
    const cdp = await context.newCDPSession(page);
    let chunks = [];
    cdp.on('HeapProfiler.addHeapSnapshotChunk', (e) => chunks.push(e.chunk));
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    const snap = JSON.parse(chunks.join(''));
    chunks = null;
    const f = snap.snapshot.meta.node_fields;
    const types = snap.snapshot.meta.node_types[0];
    const N = f.length;
    const by = new Map();
    let total = 0;
    for (let i = 0; i < snap.nodes.length; i += N) {
      const type = types[snap.nodes[i + f.indexOf('type')]];
      let nm = snap.strings[snap.nodes[i + f.indexOf('name')]];
      const size = snap.nodes[i + f.indexOf('self_size')];
      if (type === 'string' || type === 'concatenated string' || type === 'sliced string') nm = 'STRING';
      const k = type + ':' + nm.slice(0, 40);
      const o = by.get(k) || [0, 0];
      o[0] += size; o[1] += 1;
      by.set(k, o);
      total += size;
    }
    await cdp.detach();
    return { total, by };
  };
  const a = await agg('small');
  const b = await agg('large');
  console.log('total', a.total, b.total);
  const keys = new Set([...a.by.keys(), ...b.by.keys()]);
  const diffs = [...keys].map((k) => [k, (b.by.get(k)?.[0] ?? 0) - (a.by.get(k)?.[0] ?? 0), a.by.get(k)?.[1] ?? 0, b.by.get(k)?.[1] ?? 0]).sort((x, y) => y[1] - x[1]);
  for (const d of diffs.slice(0, 30)) console.log(d.join('  '));
} finally {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
}
