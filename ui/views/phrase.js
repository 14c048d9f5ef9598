// A new account's recovery phrase, shown once. There is no way back from here.
import { btn, busy, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { phraseGrid } from '../phrase-grid.js';
import { copyPhrase } from '../clipboard.js';
import { step } from './pass.js';
import { S } from '../../app/state.js';
import { finishOnboarding } from '../../app/onboarding.js';

export function viewPhrase() {
  const phrase = S.tmp.phrase;
  const start = btn('primary', t('start'), () => busy(start, finishOnboarding), { disabled: true });
  const written = h('input', {
    type: 'checkbox',
    onchange: () => {
      start.disabled = !written.checked;
    },
  });
  return h(
    'section',
    { class: 'onb' },
    step(2),
    h('h1', null, t('phrase.title')),
    h('p', { class: 'lead' }, t('phrase.body')),
    phraseGrid(phrase),
    h(
      'div',
      { class: 'stack phrase-copy' },
      btn('ghost', [icon('copy', 16), ' ', t('phrase.copy')], () => copyPhrase(phrase)),
    ),
    h('div', { class: 'warn' }, icon('warn', 20), h('p', null, t('phrase.warn'))),
    h('div', { class: 'grow' }),
    h('label', { class: 'check' }, written, h('span', null, t('phrase.check'))),
    h('div', { class: 'stack' }, start),
  );
}
