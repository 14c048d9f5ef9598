// The wait before the next app-lock password try, counted down on screen
// wherever a password is checked. What was typed stays in its field: a try
// made during the wait is only held back until the wait is over.
import { h } from './toolkit.js';
import { t } from './i18n.js';
import { waitLeft } from '../app/fails.js';
import { env } from '../app/env.js';

const timers = new WeakMap();

/** Shows in `el` how long the next try still waits, and keeps it up to date until the wait ends. */
export function countDown(el) {
  clearTimeout(timers.get(el));
  const left = waitLeft(env.now());
  el.textContent = left > 0 ? t('unlock.wait', { n: Math.ceil(left / 1000) }) : '';
  // Again when the whole seconds shown change; the longest wait is 8 s.
  if (left > 0) timers.set(el, setTimeout(() => countDown(el), left % 1000 || 1000));
}

/** A line counting down the wait before the next try (empty while there is none). */
export function waitNote() {
  const el = h('p', { class: 'wait' });
  countDown(el);
  return el;
}
