// Starting a chat with an account ID the user got from the other side.
import { btn, h } from '../toolkit.js';
import { t } from '../i18n.js';
import { closeSheet, sheet } from '../sheet.js';
import { MAX_NAME } from './rename.js';
import { openChat } from '../views/main.js';
import { S } from '../../app/state.js';
import { contact } from '../../app/account.js';
import { persist } from '../../app/persist.js';
import { env } from '../../app/env.js';
import { isAccountId } from '../../core/index.js';

/** The name the demo fill gives the echo contact. */
export const ECHO_NAME = 'Echo';

/** A contact record as a new chat starts it; the field order is the stored order. */
export function newContact(id, now) {
  return { id, name: '', timer: 0, timerAt: 0, since: now, request: false, unread: 0, last: now, msgs: [] };
}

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

  const start = () => {
    // White space anywhere goes, so an ID pasted across lines works.
    const id = idField.value.replace(/\s+/g, '').toLowerCase();
    if (!isAccountId(id)) {
      err.textContent = t('new.bad');
      return;
    }
    if (id === S.identity.id) {
      err.textContent = t('new.self');
      return;
    }
    let c = contact(id);
    if (!c) {
      c = newContact(id, env.now());
      S.data.contacts[id] = c;
    }
    const name = nameField.value.trim();
    if (name) c.name = name;
    // Starting a chat with the sender of a request accepts it.
    c.request = false;
    delete c.over;
    closeSheet();
    persist();
    openChat(id);
  };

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
      btn('primary', t('new.go'), start),
      S.bot && btn('ghost', t('new.demo'), demoFill),
      btn('link', t('cancel'), closeSheet),
    ),
  );
}
