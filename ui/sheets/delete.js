// Deleting a chat. The highlighted button, and the one with the focus, is the
// one that deletes nothing.
import { btn, busy, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { nameOf } from '../format.js';
import { closeSheet, sheet } from '../sheet.js';
import { deleteChat } from '../../app/send.js';

export function sheetDelete(c) {
  // On failure deleting says so itself and the sheet stays.
  const both = btn('danger', [icon('trash', 18), t('del.both')], () => busy(both, () => deleteChat(c, true)));
  return sheet(
    t('del.title'),
    h('p', { class: 'sub' }, t('del.body', { name: nameOf(c) })),
    h(
      'div',
      { class: 'stack' },
      both,
      btn('ghost', t('del.me'), () => deleteChat(c, false)),
      btn('primary', t('cancel'), closeSheet, { 'data-autofocus': true }),
    ),
    h('p', { class: 'note' }, t('del.note')),
  );
}
