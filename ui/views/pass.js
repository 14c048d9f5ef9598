// Choosing the app-lock password, or going on without one.
import { btn, h } from '../toolkit.js';
import { t } from '../i18n.js';
import { passFields } from '../pass-fields.js';
import { S } from '../../app/state.js';
import { go } from '../../app/router.js';
import { finishOnboarding } from '../../app/onboarding.js';
import { seedToPhrase } from '../../core/index.js';

export function step(n) {
  return h('p', { class: 'step' }, t('step', { n }));
}

export function viewPass() {
  const creating = S.tmp.mode === 'create';
  let working = false;

  // The next step with the chosen password, or none: a new account shows its
  // phrase first, a restored one is entered at once.
  async function next(pass) {
    S.tmp.pass = pass || null;
    if (creating) {
      S.tmp.phrase = await seedToPhrase(S.tmp.seed);
      go('phrase');
    } else {
      await finishOnboarding(set);
    }
  }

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

  const fields = passFields(next, true);
  const set = btn('primary', t('pass.set'), null);
  set.addEventListener('click', once(set, () => fields.submit()));
  fields.button = set;
  const skip = btn('ghost', t('pass.skip'), null);
  skip.addEventListener('click', once(skip, () => next(null)));

  function back() {
    if (creating) {
      S.tmp = {};
      go('welcome');
    } else {
      S.tmp = { mode: 'restore', seed: null };
      go('restore');
    }
  }

  return h(
    'section',
    { class: 'onb' },
    step(creating ? 1 : 2),
    h('h1', null, t('pass.title')),
    h('p', { class: 'lead' }, t('pass.body')),
    h('p', { class: 'lead' }, t('unlock.warn')),
    h('div', { class: 'form' }, fields.els),
    h('div', { class: 'grow' }),
    h('div', { class: 'stack' }, set, skip, btn('link', t('back'), back)),
  );
}
