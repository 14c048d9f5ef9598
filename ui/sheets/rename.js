// The contact as this device keeps it: its full ID, the name it is shown
// under here, and blocking it (or letting it back), where people look for
// it: behind the contact's name.
import { btn, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { closeChosen, closeSheet, sheet } from '../sheet.js';
import { sheetBlock } from './block.js';
import { onEnter } from '../pass-fields.js';
import { rename } from '../../app/chats.js';
import { MAX_NAME } from '../../app/names.js';
import { isBlocked, unblock } from '../../app/block.js';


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
    rename(c, field.value);
    closeChosen();
  };
  const saveBtn = btn('primary', t('save'), save);
  onEnter(field, saveBtn);
  return sheet(
    t('rename'),
    h('p', { class: 'sub mono wrap' }, c.id),
    h('div', { class: 'form' }, field),
    h('div', { class: 'stack' }, saveBtn, btn('link', t('cancel'), closeSheet)),
    isBlocked(c.id)
      ? btn('ghost block-act', t('unblock'), () => {
          closeSheet();
          unblock(c.id);
        })
      : btn('danger block-act', [icon('block', 18), t('block')], () => sheetBlock(c)),
  );
}
