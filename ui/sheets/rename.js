// The name a chat is shown under on this device.
import { btn, h } from '../toolkit.js';
import { t } from '../i18n.js';
import { closeSheet, sheet } from '../sheet.js';
import { rename } from '../../app/chats.js';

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
  );
}
