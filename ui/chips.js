// The timer chip: a chat's setting in the list, a message's lifetime under
// its bubble.
import { h } from './toolkit.js';
import { icon } from './icons.js';
import { fmtDur } from './format.js';
import { env } from '../app/env.js';

/**
 * With an expiry time `exp` (ms) the label counts down: it carries `data-exp`,
 * which the once-a-second sweep rewrites in place. Without one it shows the
 * full time `ttl`, which does not change.
 */
export function timerChip(ttl, exp) {
  const label = exp > 0
    ? h('span', { 'data-exp': exp }, fmtDur((exp - env.now()) / 1000))
    : h('span', null, fmtDur(ttl));
  return h('span', { class: 'chip-timer' }, icon('clock', 12), label);
}
