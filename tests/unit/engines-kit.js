// Runs a bundled page of checks inside the browser engines the app meets:
// headless Chromium and WebKitGTK's MiniBrowser under Xvfb. The page defines
// `globalThis.runChecks()`, resolving to `{ failures, notes }`, and reports
// it itself when loaded with `?report`. Shared by the core's and the
// storage layer's engine checks.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
// A measurement may ask for longer through ENGINE_TIMEOUT_MS.
const WEBKIT_TIMEOUT_MS = Number(process.env.ENGINE_TIMEOUT_MS) || 120_000;

/** The line a page's entry ends with: it reports itself when asked to. */
export const REPORT = `
if (location.search === '?report') {
  runChecks().then((r) => fetch('/result', { method: 'POST', body: JSON.stringify({ ...r, agent: navigator.userAgent }) }));
}
`;

async function page(entry, resolveDir) {
  const out = await build({ stdin: { contents: entry + REPORT, resolveDir }, bundle: true, format: 'iife', write: false });
  return `<!doctype html><meta charset="utf-8"><title>checks</title><script>${out.outputFiles[0].text}</script>`;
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
    const result = await tab.evaluate(() => globalThis.runChecks());
    return { ...result, agent: `Chromium ${context.browser()?.version() ?? ''}`.trim() };
  } finally {
    await context.close();
  }
}

// `keep` runs MiniBrowser with a profile of its own in `dir` rather than in
// private mode, for checks of what the engine stores on disk.
// MiniBrowser cannot be driven, so the page posts its result back to a
// loopback server (127.0.0.1 is a secure context, as WebCrypto needs).
async function inWebKit(html, dir, { keep = false } = {}) {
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
  const browser = spawn('xvfb-run', ['-a', MINIBROWSER, ...(keep ? [] : ['--private']), url], { env, detached: true, stdio: 'ignore' });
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

/**
 * Runs `entry` (module text resolved from `resolveDir`) in the engines named
 * on the command line, or in both; prints each one's failures and notes and
 * sets the exit code. `what` names the checks in the summary line; `opts`
 * goes to the engines (`keep`: a stored profile for WebKitGTK).
 */
export async function runInEngines(entry, resolveDir, what, opts = {}) {
  const wanted = process.argv.slice(2);
  const engines = { chromium: inChromium, webkit: inWebKit };
  const html = await page(entry, resolveDir);
  const dir = mkdtempSync(join(tmpdir(), 'lumrik-engines-'));
  let failed = false;
  try {
    for (const [name, run] of Object.entries(engines)) {
      if (wanted.length && !wanted.includes(name)) continue;
      const { agent, failures, notes = [] } = await run(html, dir, opts);
      for (const n of notes) console.log(`${name}: ${n}`);
      if (failures.length) {
        failed = true;
        console.log(`${name} (${agent}): ${failures.length} failures`);
        for (const f of failures) console.log(`  ${f}`);
      } else console.log(`${name} (${agent}): all ${what} pass`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  process.exitCode = failed ? 1 : 0;
}
