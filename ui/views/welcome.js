// The first screen of a device without an account.
import { btn, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { langPicker } from '../lang-picker.js';
import { t } from '../i18n.js';
import { S } from '../../app/state.js';
import { startCreate, startRestore } from '../../app/onboarding.js';

const FEATURES = [
  ['lock', 'f1.t', 'f1.b'],
  ['nosign', 'f2.t', 'f2.b'],
  ['clock', 'f3.t', 'f3.b'],
];

function features() {
  return h(
    'ul',
    { class: 'feats' },
    FEATURES.map(([ic, title, body]) =>
      h(
        'li',
        null,
        h('span', { class: 'feat-ic' }, icon(ic, 18)),
        h('div', null, h('b', null, t(title)), h('p', null, t(body))),
      ),
    ),
  );
}

// A notice (the device was erased after too many wrong passwords) takes the
// place of the feature list until the user starts again.
function notice(key) {
  return h('div', { class: 'warn', role: 'alert' }, icon('warn', 20), h('p', null, t(key)));
}

export function viewWelcome() {
  return h(
    'section',
    { class: 'onb' },
    h('div', { class: 'onb-top' }, h('div', { class: 'mark' }, icon('mark', 34)), langPicker()),
    h('h1', { class: 'brand' }, 'Lumrik'),
    h('p', { class: 'tag' }, t('tagline')),
    S.notice ? notice(S.notice) : features(),
    h('div', { class: 'grow' }),
    h('div', { class: 'stack' }, btn('primary', t('create'), startCreate), btn('ghost', t('restore'), startRestore)),
  );
}
