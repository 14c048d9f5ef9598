// The bar that tells this device that another one restored the account. It
// stands in the side panel, above the own ID, until the person dismisses it:
// from that restore on, texts may reach either device, and a restore nobody
// here made means someone else holds the recovery phrase.
import { btn, h } from './toolkit.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { fmtWhen } from './format.js';
import { S } from '../app/state.js';
import { dismissRestore, otherRestore } from '../app/restored.js';

/** Draws, redraws (the language changed) or takes away the bar of side panel `side`. */
export function restoreBar(side) {
  const at = otherRestore();
  const sig = at === null ? '' : `${at} ${S.lang}`;
  const old = side.querySelector(':scope > .restored');
  if ((old?.dataset.sig ?? '') === sig) return;
  if (!sig) {
    // The keyboard goes on from the own ID's copy button, just below.
    const had = old.contains(document.activeElement);
    old.remove();
    if (had) side.querySelector('.idcard button')?.focus();
    return;
  }
  const text = t('restored.note', { when: fmtWhen(at) });
  const bar = h(
    'div',
    { class: 'restored', role: 'status', 'data-sig': sig },
    h('span', { class: 'restored-ic', 'aria-hidden': 'true' }, icon('warn', 18)),
    h('p', null, text),
    btn('ghost sm', t('restored.dismiss'), dismissRestore, { 'aria-label': `${t('restored.dismiss')}: ${text}` }),
  );
  if (old) old.replaceWith(bar);
  else side.querySelector('.idcard')?.before(bar);
}
