// What the program leaves for the computer's other users, after the
// conversation (shell-flow.js) has run in its window: every folder of the
// profile is 0700 and every file 0600 though the program was started under
// umask 022, and once an app-lock password is set and the window closed, no
// file of the profile holds the account's seed, raw, in hex or in Base64.
// Run by scripts/checks/e2e-shell.sh: WINDOW is the program's X window,
// PROFILE_HOME its home, CLOSE_WINDOW the tool that closes a window.
import { execFileSync } from 'node:child_process';
import { lstatSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { bundle, createAccount, device, launch, text } from './devices.js';
import { press as pressIn, type, waitFor, xdotool } from './window.js';

const WINDOW = process.env.WINDOW;
const NODES = JSON.parse(process.env.NODES);
const HOME = process.env.PROFILE_HOME;
const PROFILE = ['.local/share', '.cache'].map((d) => join(HOME, d, 'com.lumrikmessenger.desktop'));
const PASS = 'Window-pass-42';

function ok(what) {
  console.log(`ok   ${what}`);
}

/** Every folder and file under `dir`, with its path and lstat. */
function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const stat = lstatSync(path);
    out.push({ path, stat });
    if (stat.isDirectory()) walk(path, out);
  }
  return out;
}
const entries = () => PROFILE.flatMap((dir) => [{ path: dir, stat: lstatSync(dir) }, ...walk(dir)]);

function notPrivate() {
  return entries()
    .filter(({ stat }) => (stat.isDirectory() && (stat.mode & 0o777) !== 0o700) || (stat.isFile() && (stat.mode & 0o777) !== 0o600))
    .map(({ path, stat }) => `${path} ${(stat.mode & 0o777).toString(8)}`);
}

function assertPrivate(when) {
  const loose = notPrivate();
  if (loose.length > 0) throw new Error(`readable by others ${when}:\n${loose.join('\n')}`);
  ok(`every folder of the profile is 0700 and every file 0600 ${when}`);
}

// The forms a stored value may take on disk: text as UTF-8 (or Latin-1) and UTF-16.
const forms = (s) => [Buffer.from(s, 'latin1'), Buffer.from(s, 'utf16le')];
const files = () => entries().filter(({ stat }) => stat.isFile()).map(({ path }) => ({ path, bytes: readFileSync(path) }));

/** The seed of the plain vault record the profile holds, as Base64; none when there is none. */
function plainSeed() {
  const record = /\{"v":1,"seed":"([A-Za-z0-9+/]{22}==)"\}/;
  for (const { bytes } of files()) {
    const hit = record.exec(bytes.toString('latin1')) ?? record.exec(bytes.toString('utf16le'));
    if (hit) return hit[1];
  }
  return null;
}

/** The files of the profile that hold `seed` in any of its forms. */
function holding(seed) {
  const hex = seed.toString('hex');
  const needles = [seed, ...[hex, hex.toUpperCase(), seed.toString('base64'), seed.toString('base64url')].flatMap(forms)];
  return files().filter(({ bytes }) => needles.some((n) => bytes.includes(n))).map(({ path }) => path);
}

const web = await bundle(NODES);
const browser = await launch();
try {
  assertPrivate('while the program runs');
  const found = plainSeed();
  if (!found) throw new Error('the profile holds no plain vault record: the search cannot see the seed');
  const seed = Buffer.from(found, 'base64');
  if (holding(seed).length === 0) throw new Error('the seed search does not find a seed that is there');
  ok('the profile holds the plain record of the account without a password (the search sees it)');

  const twin = await device(browser, web.dir, 'twin');
  await twin.open();
  await createAccount(twin.page);
  await pressIn(WINDOW, twin.page, `#app .side-head [aria-label="${text('lock')}"]`);
  type(PASS);
  xdotool('key', 'Tab');
  type(PASS);
  xdotool('key', 'Return');
  // The plain record may linger beside it until the program ends.
  await waitFor('the sealed record in the profile', () => files().some(({ bytes }) =>
    forms('"salt":"').some((n) => bytes.includes(n))));
  ok('an app-lock password set in the window seals the record');

  const pid = Number(/= (\d+)/.exec(execFileSync('xprop', ['-id', WINDOW, '_NET_WM_PID'], { encoding: 'utf8' }))[1]);
  execFileSync(process.env.CLOSE_WINDOW, [WINDOW]);
  const gone = () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  };
  await waitFor('the program ending after its window was closed', gone);
  ok('closing the window ends the program');

  const left = holding(seed);
  if (left.length > 0) throw new Error(`the former plain seed outlives the password in:\n${left.join('\n')}`);
  ok('no file of the profile holds the seed, raw, in hex or in Base64');
  assertPrivate('after the program ended');
} finally {
  await browser.close();
  web.remove();
}
