// Choosing the app-lock password, or going on without one.
import { btn, h } from '../toolkit.js';
import { t } from '../i18n.js';
import { passFields } from '../pass-fields.js';
import { S } from '../../app/state.js';
import { backFromPass, choosePass } from '../../app/onboarding.js';

export function step(n) {
  return h('p', { class: 'step' }, t('step', { n }));
}

export function viewPass() {
  const creating = S.tmp.mode === 'create';
  let working = false;

  // One step at a time, whichever button started it.
  const once = (button, fn) => async () => {
    if (working) return;
    working = true;
    button.disabled = true;
    try {
      await fn();
    } finally {
      working = false;
      button.disabled = false;
    }
  };

  const fields = passFields(choosePass, true);
  const set = btn('primary', t('pass.set'), null);
  set.addEventListener('click', once(set, () => fields.submit()));
  fields.button = set;
  const skip = btn('ghost', t('pass.skip'), null);
  skip.addEventListener('click', once(skip, () => choosePass(null)));

  return h(
    'section',
    { class: 'onb' },
    step(creating ? 1 : 2),
    h('h1', null, t('pass.title')),
    h('p', { class: 'lead' }, t('pass.body')),
    h('p', { class: 'lead' }, t('unlock.warn')),
    h('div', { class: 'form' }, fields.els),
    h('div', { class: 'grow' }),
    h('div', { class: 'stack' }, set, skip, btn('link', t('back'), backFromPass)),
  );
}
