// The two screens the app cannot go on from: another window already works on
// the stored data ("busy"), or the device lacks X25519 ("unsupported").
import { btn, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { langPicker } from '../lang-picker.js';
import { t } from '../i18n.js';

export function viewStop(kind) {
  return h(
    'section',
    { class: 'onb' },
    h('div', { class: 'onb-top' }, h('div', { class: 'mark' }, icon('mark', 34)), langPicker()),
    h('h1', null, t(`${kind}.title`)),
    h('p', { class: 'lead' }, t(`${kind}.body`)),
    h('div', { class: 'grow' }),
    kind === 'busy' && h('div', { class: 'stack' }, btn('primary', t('busy.retry'), () => location.reload())),
  );
}
