// The small marks beside names and times: the timer chip (a chat's setting
// in the list, a message's lifetime under its bubble) and the mark of a
// verified contact.
import { h } from './toolkit.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { fmtDur } from './format.js';
import { env } from '../app/env.js';

/**
 * With an expiry time `exp` (ms) the label counts down: it carries `data-exp`,
 * which the once-a-second sweep rewrites in place. Without one it shows the
 * full time `ttl`, which does not change.
 */
// Every element that shows a countdown carries its expiry time in ms.
const COUNTDOWN = '[data-exp]';

/** Moves every countdown on; in place, since redrawing the screen every second would cost far more. */
export function tickCountdowns(now) {
  for (const el of document.querySelectorAll(COUNTDOWN)) {
    const exp = Number(el.getAttribute('data-exp'));
    if (Number.isFinite(exp)) el.textContent = fmtDur((exp - now) / 1000);
  }
}

export function timerChip(ttl, exp) {
  const label = exp > 0
    ? h('span', { 'data-exp': exp }, fmtDur((exp - env.now()) / 1000))
    : h('span', null, fmtDur(ttl));
  return h('span', { class: 'chip-timer' }, icon('clock', 12), label);
}

/** A verified contact's mark, named in words for assistive technology. */
export function verifiedMark() {
  return h('span', { class: 'verified', role: 'img', 'aria-label': t('verified'), 'data-tip': t('verified') }, icon('shield', 14));
}
