// Erasing the device, reachable from the unlock screen without a password:
// it is there for the user who has forgotten it.
import { btn, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { closeSheet, sheet } from '../sheet.js';
import { wipeDevice } from '../../app/lock.js';

export function sheetWipe() {
  return sheet(
    t('set.wipe'),
    h('p', { class: 'sub' }, t('set.wipe.body')),
    h(
      'div',
      { class: 'stack' },
      btn('danger', [icon('trash', 18), t('set.wipe.go')], () => wipeDevice()),
      btn('primary', t('cancel'), closeSheet, { 'data-autofocus': true }),
    ),
  );
}
