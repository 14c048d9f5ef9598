// Starting a chat with an account ID the user got from the other side.
import { btn, busy, h } from '../toolkit.js';
import { t } from '../i18n.js';
import { closeSheet, sheet } from '../sheet.js';
import { onEnter } from '../pass-fields.js';
import { S } from '../../app/state.js';
import { startChat } from '../../app/chats.js';
import { MAX_NAME } from '../../app/names.js';

/** The name the demo fill gives the echo contact. */
export const ECHO_NAME = 'Echo';

export function sheetNew() {
  const idField = h('textarea', {
    class: 'mono',
    rows: 3,
    spellcheck: 'false',
    autocapitalize: 'off',
    autocomplete: 'off',
    autocorrect: 'off',
    placeholder: t('new.id'),
    'aria-label': t('new.id'),
    'data-autofocus': true,
  });
  const nameField = h('input', {
    type: 'text',
    maxlength: MAX_NAME,
    autocomplete: 'off',
    placeholder: t('new.name'),
    'aria-label': t('new.name'),
  });
  const err = h('p', { class: 'err', role: 'alert' });

  const start = async () => {
    const problem = await startChat(idField.value, nameField.value);
    if (problem) err.textContent = t(problem);
  };
  const go = btn('primary', t('new.go'), () => busy(go, start));
  // An ID holds no line breaks, so Enter starts the chat from either field.
  onEnter(idField, go);
  onEnter(nameField, go);

  const demoFill = () => {
    if (!S.bot) return;
    idField.value = S.bot.id;
    if (!nameField.value) nameField.value = ECHO_NAME;
  };

  return sheet(
    t('newchat'),
    h('div', { class: 'form' }, idField, nameField, err),
    h(
      'div',
      { class: 'stack' },
      go,
      S.bot && btn('ghost', t('new.demo'), demoFill),
      btn('link', t('cancel'), closeSheet),
    ),
  );
}
