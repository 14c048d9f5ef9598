// Prints the core's operations per second in Node and in headless Chromium,
// each beside this machine's `openssl speed` X25519 rate measured in the same
// run: the ratio shows how far each WebCrypto-based operation is from the
// cost of one raw key agreement.
//
//   node bench/crypto/run.js [--budget-ms 1500]

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { measure } from './ops.js';

const budgetArg = process.argv.indexOf('--budget-ms');
const budgetMs = budgetArg > 0 ? Number(process.argv[budgetArg + 1]) : 1500;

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

async function inChromium() {
  const dir = mkdtempSync(join(tmpdir(), 'lumrik-bench-'));
  try {
    const bundled = await build({
      stdin: { contents: "import { measure } from './ops.js'; globalThis.measure = measure;", resolveDir: fileURLToPath(new URL('.', import.meta.url)) },
      bundle: true,
      format: 'iife',
      write: false,
    });
    const script = bundled.outputFiles[0].text;
    const browser = await chromium.launchPersistentContext(join(dir, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ARGS,
    });
    try {
      const page = await browser.newPage();
      // A localhost origin is a secure context, which WebCrypto needs.
      await page.route('**/*', (route) =>
        new URL(route.request().url()).origin === ORIGIN
          ? route.fulfill({ status: 200, contentType: 'text/html', body: `<!doctype html><script>${script}</script>` })
          : route.abort(),
      );
      await page.goto(`${ORIGIN}/`);
      return await page.evaluate((ms) => globalThis.measure({ budgetMs: ms }), budgetMs);
    } finally {
      await browser.close();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const before = opensslX25519();
const node = await measure({ budgetMs });
const page = await inChromium();
const after = opensslX25519();
const reference = (before + after) / 2;

const fmt = (n) => (n >= 100 ? n.toFixed(0) : n.toFixed(2)).padStart(9);
const ratio = (n) => (n / reference).toFixed(4).padStart(8);
console.log(`openssl speed X25519: ${before.toFixed(0)} ops/s before, ${after.toFixed(0)} after; ratios below are against their mean ${reference.toFixed(0)}`);
console.log(`${'operation'.padEnd(28)} ${'Node ops/s'.padStart(10)} ${'ratio'.padStart(8)}   ${'Chromium'.padStart(10)} ${'ratio'.padStart(8)}`);
for (const name of Object.keys(node)) {
  console.log(`${name.padEnd(28)} ${fmt(node[name]).padStart(10)} ${ratio(node[name])}   ${fmt(page[name]).padStart(10)} ${ratio(page[name])}`);
}
