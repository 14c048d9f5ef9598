// Comparing a chat's safety code with the other person, and marking the
// contact verified once the two devices showed the same code.
import { btn, h } from '../toolkit.js';
import { t } from '../i18n.js';
import { nameOf } from '../format.js';
import { closeChosen, closeSheet, sheet } from '../sheet.js';
import { S } from '../../app/state.js';
import { setVerified } from '../../app/chats.js';
import { safetyCode } from '../../app/safety.js';

export async function sheetVerify(c) {
  const data = S.data;
  const groups = await safetyCode(S.identity.id, c.id);
  if (S.data !== data) return null;
  const mark = () => {
    setVerified(c, !c.verified);
    closeChosen();
  };
  return sheet(
    t('verify'),
    h('p', { class: 'sub' }, t('verify.body', { name: nameOf(c) })),
    h('p', { class: 'safety mono', 'aria-label': t('verify.code') }, groups.map((g) => h('span', null, g))),
    c.verified && h('p', { class: 'sub' }, t('verified')),
    h(
      'div',
      { class: 'stack' },
      btn(c.verified ? 'ghost' : 'primary', t(c.verified ? 'verify.unmark' : 'verify.mark'), mark),
      btn('link', t('close'), closeSheet),
    ),
  );
}
