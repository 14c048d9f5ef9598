// The conversation once through the real executable: account A lives in the
// program's window under a virtual display and is driven with xdotool;
// account B runs the same page in Chromium. A twin of A's page in Chromium,
// at the window's size, goes through the same screens to tell where each
// control is; what A's window shows is read from its pixels.
// Run by scripts/checks/e2e-shell.sh, which sets up the display, the nodes
// and the program; WINDOW is the program's X window.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { allSent, bundle, connected, device, launch, openRow, say, shows, text, WAIT_MS } from './devices.js';
import { pixels, press as pressIn, sleep, type, waitFor, xdotool } from './window.js';
import { identityFromSeed, newSeed, seedToPhrase } from '../../core/index.js';

const WINDOW = process.env.WINDOW;
const NODES = JSON.parse(process.env.NODES);
const OK_DOT = '#74DFA8';
const THEIR_BUBBLE = '#171C26';

const work = mkdtempSync(join(tmpdir(), 'lumrik-e2e-shell-'));
const until = (what, fn) => waitFor(`the window showing ${what}`, fn, { timeout: 2 * WAIT_MS, every: 1000 });
const seen = (colour, box) => pixels(WINDOW, work, colour, box);

let step = 0;
function ok(what) {
  step += 1;
  console.log(`ok   ${what}`);
}

const web = await bundle(NODES);
const browser = await launch();
try {
  const twin = await device(browser, web.dir, 'twin');
  await twin.open();
  const press = (selector) => pressIn(WINDOW, twin.page, selector);

  await until('the welcome screen', () => seen('#F6E88F') > 100);
  await press('#app .stack .btn.primary');
  await press('#app .stack .btn.ghost');
  await twin.page.waitForSelector('#app .words');
  await sleep(2000);
  await press('#app .check input');
  await press('#app .stack .btn.primary');
  await twin.page.waitForSelector('#app .main .idcard', { timeout: WAIT_MS });
  ok('an account created in the window, no setting changed');
  await until('the connected status', () => seen(OK_DOT) > 10);
  await connected(twin.page);
  ok(`the window shows "${text('net.ok', { n: 3 })}" (the twin says the same)`);

  const bSeed = newSeed();
  const bId = (await identityFromSeed(bSeed)).id;
  const b = await device(browser, web.dir, 'B');
  await b.open();
  await b.page.click('#app .stack .btn.ghost');
  await b.page.fill('#app textarea', await seedToPhrase(bSeed));
  await b.page.click('#app .stack .btn.primary');
  await b.page.click('#app .stack .btn.ghost');
  await b.page.waitForSelector('#app .main .idcard', { timeout: WAIT_MS });

  await press('#app .btn.new');
  type(bId);
  await twin.page.fill('#layer .sheet textarea', bId);
  await press('#layer .sheet .stack .btn.primary');
  type('Hello from the window');
  xdotool('key', 'Return');
  await until('B getting the text', () => b.page.$('#app .list .row .tag-req'));
  await openRow(b.page);
  await shows(b.page, ['Hello from the window']);
  ok('B received the text typed into the window, as a request');
  await b.page.click('#app .req .btn.primary');
  const thread = await twin.page.locator('#app .thread').boundingBox();
  const before = seen(THEIR_BUBBLE, thread);
  await say(b.page, 'Hello back from Chromium');
  await allSent(b.page);
  ok('B answered and sees the answer sent');
  await until('the answer', () => seen(THEIR_BUBBLE, thread) > before + 200);
  ok('the window shows the answer in the chat');
  if (step !== 5) throw new Error('steps missing');
} finally {
  await browser.close();
  web.remove();
  rmSync(work, { recursive: true, force: true });
}
