// The shell around the probe page (shell/tests/probe/): what the web view
// lets a page of the app origin do, as the page itself reports it to a
// loopback server here. Run by scripts/checks/shell-xvfb.sh, which sets up
// the display: PROBE and DRAG_SOURCE are the programs, WORK a throwaway
// folder, KEEP (optional) where to keep screenshots of a failure.
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep, waitFor, xdotool } from './window.js';

const { PROBE, DRAG_SOURCE, WORK, KEEP } = process.env;
// Where the probe page reports (its app.js and index.html name it).
const PORT = 47391;
const WIDTH = 1100;
const HEIGHT = 760;
const BACKGROUND = '#0A0D12';
const PROBE_BACKGROUND = '#203040';
const UNPAINTED = '#000000';
// Starting WebKit's processes is slow on a busy machine.
const START_WAIT = 90000;

// Every request the probe makes; answered as a relay node would, open to any origin.
let requests = [];
const server = createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    requests.push({ method: req.method, url: req.url, origin: req.headers.origin, body });
    const headers = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' };
    // Node's server sends a Date header with every answer; relayd exposes it.
    if (req.url === '/dated-exposed') headers['access-control-expose-headers'] = 'Date';
    res.writeHead(200, headers);
    res.end();
  });
});
await new Promise((resolve) => server.listen(PORT, '127.0.0.1', resolve));

const reports = (kind) => requests.filter((r) => r.url === `/report/${kind}`).map((r) => JSON.parse(r.body));
const lastReport = (kind) => reports(kind).at(-1);
const requested = (url) => requests.some((r) => r.url === url);

let failures = 0;
async function check(name, fn) {
  let passed = false;
  try {
    passed = await fn();
  } catch (e) {
    console.log(`     ${e.message}`);
  }
  console.log(`${passed ? 'ok  ' : 'FAIL'} probe: ${name}`);
  if (!passed) failures += 1;
  return passed;
}
/** Like waitFor, but false instead of an error when it never comes. */
const eventually = (what, fn, options) => waitFor(what, fn, options).catch(() => false);

// In a bare environment and a throwaway home, in a language whose locale
// this machine may well not have installed.
const home = join(WORK, 'probe-home');
const runtime = join(WORK, 'probe-runtime');
mkdirSync(home, { recursive: true });
mkdirSync(runtime, { mode: 0o700 });
const env = {
  PATH: '/usr/bin:/bin', DISPLAY: process.env.DISPLAY, HOME: home, XDG_RUNTIME_DIR: runtime,
  XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'), XDG_CONFIG_HOME: join(home, '.config'),
  LANG: 'ko_KR.UTF-8',
};
const children = [];
function start(program, args = []) {
  const child = spawn(program, args, { env, stdio: 'ignore' });
  children.push(child);
  return child;
}
async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill();
  await ended;
}

const visibleWindows = (name) => {
  try {
    return xdotool('search', '--onlyvisible', '--name', name).split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
const lumrikWindow = () => visibleWindows('^Lumrik$')[0];

// Colours in the window's area, centred on the screen, as #RRGGBB.
function windowColours() {
  const shot = join(WORK, 'frame.png');
  execFileSync('import', ['-window', 'root', shot]);
  const screen = execFileSync('xdotool', ['getdisplaygeometry'], { encoding: 'utf8' }).trim().split(' ').map(Number);
  const crop = `${WIDTH}x${HEIGHT}+${(screen[0] - WIDTH) / 2}+${(screen[1] - HEIGHT) / 2}`;
  const histogram = execFileSync('convert', [shot, '-crop', crop, '-format', '%c', 'histogram:info:-'], { encoding: 'utf8' });
  return new Set(histogram.match(/#[0-9A-F]{6}/g));
}

// From the moment the window shows until the page's own background appears,
// every frame holds only the app background (or nothing painted yet).
async function darkUntilThePageDraws() {
  let dark = 0;
  return waitFor('the page drawing', () => {
    const colours = windowColours();
    if (colours.has(PROBE_BACKGROUND)) return dark > 0 ? true : Promise.reject(new Error('no dark frame first'));
    const other = [...colours].filter((c) => c !== BACKGROUND && c !== UNPAINTED);
    if (other.length > 0) return Promise.reject(new Error(`before the page: ${[...colours].join(' ')}`));
    if (colours.has(BACKGROUND)) dark += 1;
    return false;
  }, { timeout: 30000, every: 250 });
}

// A file dragged from another window and dropped on the page.
async function dragFileOntoPage() {
  const file = join(WORK, 'dropped.txt');
  writeFileSync(file, 'a file\n');
  start(DRAG_SOURCE, [file]);
  const source = await waitFor('the drag source', () => visibleWindows('^drag source$')[0], { timeout: 20000, every: 250 });
  const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', source).split('\n').map((l) => l.split('=')));
  const from = { x: Number(geometry.X) + Number(geometry.WIDTH) / 2, y: Number(geometry.Y) + Number(geometry.HEIGHT) / 2 };
  const to = pageCentre();
  xdotool('mousemove', String(from.x), String(from.y), 'mousedown', '1');
  for (let step = 1; step <= 20; step += 1) {
    xdotool('mousemove', String(Math.round(from.x + ((to.x - from.x) * step) / 20)), String(Math.round(from.y + ((to.y - from.y) * step) / 20)));
    await sleep(100);
  }
  await sleep(500);
  xdotool('mouseup', '1');
  await sleep(2000);
  return true;
}

function pageCentre() {
  const screen = xdotool('getdisplaygeometry').split(' ').map(Number);
  return { x: screen[0] / 2, y: screen[1] / 2 };
}
const clickPage = () => {
  const c = pageCentre();
  xdotool('mousemove', String(c.x), String(c.y), 'click', '1');
};

// The notification question, a window of the program other than the main one.
const dialogWindow = (main) => {
  try {
    return xdotool('search', '--onlyvisible', '--class', 'com.lumrikmessenger.desktop').split('\n').find((w) => w && w !== main);
  } catch {
    return undefined;
  }
};
function clickAllow(dialog) {
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', dialog).split('\n').map((l) => l.split('=')));
  // The answer buttons share the bottom row: "Don't allow", then "Allow".
  xdotool('mousemove', String(Number(g.X) + (Number(g.WIDTH) * 3) / 4), String(Number(g.Y) + Number(g.HEIGHT) - 12), 'click', '1');
}

try {
  let probe = start(PROBE);
  if (!(await check('the window appears', () => eventually('the window', lumrikWindow, { timeout: START_WAIT })))) throw new Error('no window');
  await check('only the background shows until the page draws', darkUntilThePageDraws);
  await check('reports from the app origin', () => eventually('a report', () => lastReport('facts'), { timeout: START_WAIT }));
  const facts = lastReport('facts') ?? {};
  await check('a secure context with X25519, Web Locks and storage', () =>
    facts.origin === 'lumrik://app' && facts.secure && facts.x25519 === 'ok' && facts.locks === 'ok' && facts.runs === 1);
  await check('its requests carry the app origin', () => requests.some((r) => r.origin === 'lumrik://app'));
  await check("a node's Date header reaches the page once exposed, and only then", () =>
    facts.dateExposed === true && facts.dateUnexposed === false);
  await check("the page learns the user's language", () => facts.language?.toLowerCase() === 'ko-kr');
  await check('notifications not yet asked', () => facts.permission === 'default' && facts.query === 'prompt');
  await check('links, window.open and location do not leave the page', () => eventually('still here', () => lastReport('still-here')));
  await check('... nor reach the network', () => !requested('/navigated'));
  await check('... nor open a window', () => !requested('/opened'));
  const main = lumrikWindow();
  await check("the window title stays Lumrik whatever the page's title", () => xdotool('getwindowname', main) === 'Lumrik');

  // The page never gets the file, and stays (the click below still reaches it).
  await check('a file is dragged over the page', dragFileOntoPage);
  await check('... which sees the drag pass', () => reports('dropped').some((d) => d.type === 'dragenter'));
  await check('a dropped file never reaches the page', () => !reports('dropped').some((d) => d.type === 'drop'));

  // The page asks for notifications on a click; the user is asked once.
  clickPage();
  const dialog = await eventually('the question', () => dialogWindow(main), { timeout: 10000, every: 250 });
  await check('asking for notifications asks the user', () => Boolean(dialog));
  if (dialog) clickAllow(dialog);
  await check('the answer reaches the page', () => eventually('the answer', () => lastReport('asked'), { timeout: 5000, every: 250 }));
  await check('granted', () => lastReport('asked')?.answer === 'granted' && lastReport('asked')?.permission === 'granted');

  await stop(probe);
  requests = [];
  probe = start(PROBE);
  await check('after a restart', () => eventually('a report', () => lastReport('facts'), { timeout: START_WAIT }));
  await check('the profile kept the store and the answer', () => {
    const again = lastReport('facts') ?? {};
    return again.runs === 2 && again.permission === 'granted' && again.query === 'granted';
  });
  const mainAgain = lumrikWindow();
  clickPage();
  await check('and the user is not asked again', async () => {
    const asked = await eventually('an answer', () => lastReport('asked'), { timeout: 10000, every: 250 });
    return !dialogWindow(mainAgain) && asked?.answer === 'granted';
  });
} finally {
  await Promise.all(children.map(stop));
  server.close();
  if (failures > 0 && KEEP) {
    for (const f of readdirSync(WORK).filter((n) => n.endsWith('.png'))) copyFileSync(join(WORK, f), join(KEEP, f));
  }
}
process.exit(failures > 0 ? 1 : 0);
