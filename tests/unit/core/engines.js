// Runs the core's conformance checks (conformance.js, against the shared
// vectors) inside the browser engines the page meets: headless Chromium and
// WebKitGTK's MiniBrowser under Xvfb. Exits non-zero on any failure.
//
//   node tests/unit/core/engines.js [chromium] [webkit]

import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
const WEBKIT_TIMEOUT_MS = 120_000;

const ENTRY = `
import { conformance } from './conformance.js';
import primitives from '../../vectors/primitives.json';
import identity from '../../vectors/identity.json';
import envelope from '../../vectors/envelope.json';
import onion from '../../vectors/onion.json';
import auth from '../../vectors/auth.json';
import swarm from '../../vectors/swarm.json';
globalThis.runConformance = async () => {
  try {
    if (!globalThis.crypto || !crypto.subtle) return { failures: ['no WebCrypto in this context'] };
    return { failures: await conformance({ primitives, identity, envelope, onion, auth, swarm }) };
  } catch (e) {
    return { failures: ['crashed: ' + e.message] };
  }
};
if (location.search === '?report') {
  runConformance().then((r) => fetch('/result', { method: 'POST', body: JSON.stringify({ ...r, agent: navigator.userAgent }) }));
}
`;

async function page() {
  const out = await build({ stdin: { contents: ENTRY, resolveDir: HERE }, bundle: true, format: 'iife', write: false });
  return `<!doctype html><meta charset="utf-8"><title>core</title><script>${out.outputFiles[0].text}</script>`;
}

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

async function inChromium(html, dir) {
  const ORIGIN = 'http://core.localhost';
  const context = await chromium.launchPersistentContext(join(dir, 'chromium'), { executablePath: '/usr/bin/chromium', headless: true, args: ARGS });
  try {
    const tab = await context.newPage();
    await tab.route('**/*', (route) =>
      new URL(route.request().url()).origin === ORIGIN ? route.fulfill({ status: 200, contentType: 'text/html', body: html }) : route.abort(),
    );
    await tab.goto(`${ORIGIN}/`);
    const result = await tab.evaluate(() => globalThis.runConformance());
    return { ...result, agent: `Chromium ${context.browser()?.version() ?? ''}`.trim() };
  } finally {
    await context.close();
  }
}

// MiniBrowser cannot be driven, so the page posts its result back to a
// loopback server (127.0.0.1 is a secure context, as WebCrypto needs).
async function inWebKit(html, dir) {
  if (!existsSync(MINIBROWSER)) return { failures: [`${MINIBROWSER} not installed`], agent: 'WebKitGTK' };
  let settle;
  const result = new Promise((resolve) => (settle = resolve));
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/result') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.end();
        settle(JSON.parse(body));
      });
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(html);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/?report`;
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'), XDG_CONFIG_HOME: join(dir, 'config') };
  const browser = spawn('xvfb-run', ['-a', MINIBROWSER, '--private', url], { env, detached: true, stdio: 'ignore' });
  const timer = setTimeout(() => settle({ failures: [`no result within ${WEBKIT_TIMEOUT_MS} ms`] }), WEBKIT_TIMEOUT_MS);
  try {
    return { agent: 'WebKitGTK', ...(await result) };
  } finally {
    clearTimeout(timer);
    try {
      process.kill(-browser.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    server.close();
  }
}

const wanted = process.argv.slice(2);
const engines = { chromium: inChromium, webkit: inWebKit };
const html = await page();
const dir = mkdtempSync(join(tmpdir(), 'lumrik-core-engines-'));
let failed = false;
try {
  for (const [name, run] of Object.entries(engines)) {
    if (wanted.length && !wanted.includes(name)) continue;
    const { agent, failures } = await run(html, dir);
    if (failures.length) {
      failed = true;
      console.log(`${name} (${agent}): ${failures.length} failures`);
      for (const f of failures) console.log(`  ${f}`);
    } else console.log(`${name} (${agent}): all core checks pass`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
