// Runs a page-side benchmark in headless Chromium: `entry` (a module beside
// the caller, exporting `measure`) is bundled with the app's styles into a
// page served by request routing, and `measure(arg)` is awaited there. The
// page may call `benchTasks(true)` to start watching its main thread's tasks
// and `benchTasks(false)` to stop and learn the longest of them.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const ORIGIN = 'http://bench.localhost';
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // A collection on request, so that what a set-up left behind is not collected during a measurement.
  '--js-flags=--expose-gc',
];
const CSS = fileURLToPath(new URL('../ui/styles.css', import.meta.url));

// The browser's own record of the page's tasks, from its trace: each task on
// the page's main thread with its time on the clock and the time the thread
// ran (which the other processes of a busy machine do not lengthen), the
// longest of all, and in thread time the longest of the collector's tasks
// and of the others.
function taskWatch(cdp) {
  let events = [];
  let ended = null;
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  cdp.on('Tracing.tracingComplete', () => ended?.());
  return async (on) => {
    if (on) {
      events = [];
      await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['toplevel'] }, transferMode: 'ReportEvents' });
      return null;
    }
    const done = new Promise((resolve) => (ended = resolve));
    await cdp.send('Tracing.end');
    await done;
    const main = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid} ${e.tid}`));
    const tasks = events.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && main.has(`${e.pid} ${e.tid}`));
    // The collector's own tasks (sweeping, weak callbacks), told by where they were posted from.
    const collector = (e) => /v8\/src\/(heap|handles)\//.test(e.args?.src_file ?? '');
    const longest = (k, which) => tasks.filter(which).reduce((a, e) => Math.max(a, (e[k] ?? 0) / 1000), 0);
    const all = () => true;
    return { wall: longest('dur', all), cpu: longest('tdur', all), script: longest('tdur', (e) => !collector(e)), gc: longest('tdur', collector) };
  };
}

export async function inChromium(dir, entry, arg) {
  const script = (
    await build({
      stdin: { contents: `import { measure } from './${entry}'; globalThis.measure = measure;`, resolveDir: dir },
      bundle: true,
      format: 'iife',
      target: 'es2022',
      write: false,
      define: { LUMRIK_BOOTSTRAP: 'null' },
    })
  ).outputFiles[0].text;
  const css = readFileSync(CSS, 'utf8');
  const html = '<!doctype html><html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="/styles.css"></head>'
    + '<body><div id="app"></div><div id="layer"></div><script src="/bench.js"></script></body></html>';
  const files = { '/': ['text/html', html], '/styles.css': ['text/css', css], '/bench.js': ['text/javascript', script] };
  const profile = mkdtempSync(join(tmpdir(), 'lumrik-bench-'));
  const context = await chromium.launchPersistentContext(join(profile, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ARGS,
    viewport: { width: 1100, height: 760 },
  });
  try {
    const page = await context.newPage();
    await page.exposeFunction('benchTasks', taskWatch(await context.newCDPSession(page)));
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      const file = url.origin === ORIGIN && files[url.pathname];
      return file ? route.fulfill({ status: 200, contentType: file[0], body: file[1] }) : route.abort();
    });
    await page.goto(`${ORIGIN}/`);
    return await page.evaluate((a) => globalThis.measure(a), arg);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
