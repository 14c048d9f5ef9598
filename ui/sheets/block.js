// Blocking an account from its chat. As in the delete sheet, the highlighted
// button, and the one with the focus, is the one that changes nothing.
import { btn, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { nameOf } from '../format.js';
import { closeSheet, sheet } from '../sheet.js';
import { block } from '../../app/block.js';

export function sheetBlock(c) {
  // A request goes with its texts; an accepted chat keeps its history.
  const body = c.request ? t('block.req') : t('block.body', { name: nameOf(c) });
  return sheet(
    t('block.title'),
    h('p', { class: 'sub' }, body),
    h(
      'div',
      { class: 'stack' },
      btn('danger', [icon('block', 18), t('block')], () => block(c.id)),
      btn('primary', t('cancel'), closeSheet, { 'data-autofocus': true }),
    ),
  );
}
