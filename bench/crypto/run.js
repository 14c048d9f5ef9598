// Prints the core's operations per second in Node and in headless Chromium,
// each beside this machine's `openssl speed` X25519 rate measured in the same
// run: the ratio shows how far each WebCrypto-based operation is from the
// cost of one raw key agreement.
//
//   node bench/crypto/run.js [--budget-ms 700] [--rounds 3]

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { measure } from './ops.js';

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const budgetMs = option('--budget-ms', 700);
const rounds = option('--rounds', 3);

// OpenSSL 3.0 names the test ecdhx25519; later versions also accept x25519.
function opensslX25519() {
  for (const name of ['ecdhx25519', 'x25519']) {
    try {
      const out = execFileSync('openssl', ['speed', '-seconds', '2', name], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      const m = out.match(/\(X25519\)\s+[\d.]+s\s+([\d.]+)/);
      if (m) return Number(m[1]);
    } catch {
      // try the other name
    }
  }
  throw new Error('openssl speed gave no X25519 figure');
}

const ORIGIN = 'http://bench.localhost';
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// One headless Chromium page holding the bundled operations, kept open across
// rounds; close() ends it.
async function chromiumPage(dir) {
  const bundled = await build({
    stdin: { contents: "import { measure } from './ops.js'; globalThis.measure = measure;", resolveDir: fileURLToPath(new URL('.', import.meta.url)) },
    bundle: true,
    format: 'iife',
    write: false,
  });
  const script = bundled.outputFiles[0].text;
  const context = await chromium.launchPersistentContext(join(dir, 'profile'), { executablePath: '/usr/bin/chromium', headless: true, args: ARGS });
  const page = await context.newPage();
  // A localhost origin is a secure context, which WebCrypto needs.
  await page.route('**/*', (route) =>
    new URL(route.request().url()).origin === ORIGIN
      ? route.fulfill({ status: 200, contentType: 'text/html', body: `<!doctype html><script>${script}</script>` })
      : route.abort(),
  );
  await page.goto(`${ORIGIN}/`);
  return {
    measure: () => page.evaluate((ms) => globalThis.measure({ budgetMs: ms }), budgetMs),
    close: () => context.close(),
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The machine is shared, so the three measurements are interleaved round by
// round and each figure is the median of its rounds.
const dir = mkdtempSync(join(tmpdir(), 'lumrik-bench-'));
const samples = { openssl: [], node: [], chromium: [] };
try {
  const page = await chromiumPage(dir);
  try {
    for (let round = 0; round < rounds; round++) {
      samples.openssl.push(opensslX25519());
      samples.node.push(await measure({ budgetMs }));
      samples.chromium.push(await page.measure());
    }
  } finally {
    await page.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

const reference = median(samples.openssl);
const ops = Object.keys(samples.node[0]);
const figure = (side, name) => median(samples[side].map((r) => r[name]));
const fmt = (n) => (n >= 100 ? n.toFixed(0) : n.toFixed(2));
// ratio: ops/s relative to openssl's X25519 ops/s; cost: how many raw
// X25519 agreements fit in the time of one operation.
const cols = (n) => `${fmt(n).padStart(10)} ${(n / reference).toFixed(4).padStart(8)} ${fmt(reference / n).padStart(9)}`;
console.log(`openssl speed X25519: ${fmt(reference)} ops/s (median of ${samples.openssl.map(fmt).join(', ')})`);
console.log(`${''.padEnd(28)} ${'--------- Node ---------'.padStart(29)}  ${'------- Chromium -------'.padStart(29)}`);
console.log(`${'operation'.padEnd(28)} ${'ops/s'.padStart(10)} ${'ratio'.padStart(8)} ${'cost'.padStart(9)}  ${'ops/s'.padStart(10)} ${'ratio'.padStart(8)} ${'cost'.padStart(9)}`);
for (const name of ops) console.log(`${name.padEnd(28)} ${cols(figure('node', name))}  ${cols(figure('chromium', name))}`);
