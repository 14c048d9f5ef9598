// The real program's window under a virtual X display, for the checks that
// drive it: one wait helper, what the window shows (read from its pixels),
// and clicks placed where a twin of the page in Chromium, at the window's
// size, shows the same control.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

/**
 * Waits until `fn` (sync or async) gives something truthy and returns it;
 * asks again every `every` ms and fails naming `what` after `timeout` ms.
 * The bound limits a wait for an outcome; it times nothing.
 */
export async function waitFor(what, fn, { timeout = 120000, every = 500 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`never saw ${what}`);
    await sleep(every);
  }
}

function origin(window) {
  const out = xdotool('getwindowgeometry', window);
  const [x, y] = /Position: (\d+),(\d+)/.exec(out).slice(1).map(Number);
  return { x, y };
}

/** Pixels of `colour` in `window`, inside `box` (page coordinates) when given; `work` holds the screenshot. */
export function pixels(window, work, colour, box) {
  const file = join(work, 'shot.png');
  execFileSync('import', ['-window', window, file]);
  const crop = box ? ['-crop', `${Math.round(box.width)}x${Math.round(box.height)}+${Math.round(box.x)}+${Math.round(box.y)}`] : [];
  const n = execFileSync('convert', [file, ...crop, '-fill', 'white', '-opaque', colour, '-fill', 'black', '+opaque', 'white',
    '-format', '%[fx:round(mean*w*h)]', 'info:'], { encoding: 'utf8' });
  return Number(n);
}

/** Clicks the control of `selector` in `window` where the `twin` page shows it, then in the twin. */
export async function press(window, twin, selector) {
  const box = await twin.locator(selector).first().boundingBox();
  const at = origin(window);
  xdotool('mousemove', '--sync', String(Math.round(at.x + box.x + box.width / 2)), String(Math.round(at.y + box.y + box.height / 2)));
  xdotool('click', '1');
  await twin.locator(selector).first().click();
  await sleep(1500);
}

/**
 * Types `s` into whatever has the keyboard focus in the display, slowly
 * enough that a busy machine's web view loses no key.
 */
export const type = (s) => xdotool('type', '--delay', '120', s);
