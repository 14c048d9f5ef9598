// Prints how long the main screen takes to draw a list of 200 chats and a
// chat of 2,000 messages, and one changed() redraw of each, in headless
// Chromium, each beside one JSON.stringify of the same account state timed
// in the same run (medians over the rounds).
//
//   node bench/ui/run.js [--rounds 9]

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const at = process.argv.indexOf('--rounds');
const rounds = at > 0 ? Number(process.argv[at + 1]) : 9;

const here = fileURLToPath(new URL('.', import.meta.url));
const ORIGIN = 'http://bench.localhost';
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const script = (
  await build({
    stdin: { contents: "import { measure } from './page.js'; globalThis.measure = measure;", resolveDir: here },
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

const dir = mkdtempSync(join(tmpdir(), 'lumrik-ui-bench-'));
const context = await chromium.launchPersistentContext(join(dir, 'profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ARGS,
  viewport: { width: 1100, height: 760 },
});
try {
  const page = await context.newPage();
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const file = url.origin === ORIGIN && files[url.pathname];
    return file ? route.fulfill({ status: 200, contentType: file[0], body: file[1] }) : route.abort();
  });
  await page.goto(`${ORIGIN}/`);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`main screen drawing in Chromium, median of ${rounds} rounds (ms; ratio to JSON.stringify of the same state)`);
  for (const [kind, label] of [['list', '200 chats, list'], ['chat', '2,000 messages, open chat']]) {
    const r = await page.evaluate(([k, n]) => globalThis.measure(k, n), [kind, rounds]);
    const base = median(r.stringify);
    const line = (name, xs) => `  ${name.padEnd(22)} ${median(xs).toFixed(2).padStart(8)} ms  ${(median(xs) / base).toFixed(1).padStart(6)}×`;
    console.log(label);
    console.log(line('JSON.stringify', r.stringify));
    console.log(line(kind === 'list' ? 'renderSide' : 'renderChat', r.draw));
    console.log(line('changed()', r.changed));
  }
} finally {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
}
