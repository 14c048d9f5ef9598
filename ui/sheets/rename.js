// The contact as this device keeps it: its full ID, the name it is shown
// under here, and blocking it (or letting it back), where people look for
// it: behind the contact's name.
import { btn, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { closeSheet, sheet } from '../sheet.js';
import { sheetBlock } from './block.js';
import { rename } from '../../app/chats.js';
import { isBlocked, unblock } from '../../app/block.js';

/** The longest name a field takes, in UTF-16 code units. */
export const MAX_NAME = 40;

export function sheetRename(c) {
  const field = h('input', {
    type: 'text',
    maxlength: MAX_NAME,
    autocomplete: 'off',
    placeholder: t('new.name'),
    'aria-label': t('new.name'),
    'data-autofocus': true,
  });
  field.value = c.name;
  // An empty name shows the short ID again.
  const save = () => {
    closeSheet();
    rename(c, field.value);
  };
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    save();
  });
  return sheet(
    t('rename'),
    h('p', { class: 'sub mono wrap' }, c.id),
    h('div', { class: 'form' }, field),
    h('div', { class: 'stack' }, btn('primary', t('save'), save), btn('link', t('cancel'), closeSheet)),
    isBlocked(c.id)
      ? btn('ghost block-act', t('unblock'), () => {
          closeSheet();
          unblock(c.id);
        })
      : btn('danger block-act', [icon('block', 18), t('block')], () => sheetBlock(c)),
  );
}
