// Restoring an account from its nine words.
import { btn, busy, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { step } from './pass.js';
import { restored, toWelcome } from '../../app/onboarding.js';
import { phraseToSeed } from '../../core/index.js';

// What the old device keeps and what both devices receive, one point each.
const RESTORE_POINTS = ['restore.both', 'restore.chats', 'restore.sent', 'restore.marks'];

// The error line for a phrase that does not decode; anything unexpected reads
// as a checksum mismatch, never as the raw error.
function problem(e) {
  if (e?.code === 'count') return t('err.count', { n: e.count });
  if (e?.code === 'word') return t('err.word', { n: e.index });
  return t('err.checksum');
}

export function viewRestore() {
  const area = h('textarea', {
    class: 'mono',
    rows: 4,
    spellcheck: 'false',
    autocapitalize: 'off',
    autocomplete: 'off',
    autocorrect: 'off',
    'aria-label': t('restore.title'),
    'data-autofocus': true,
  });
  const err = h('p', { class: 'err', role: 'alert' });

  async function restore() {
    let seed;
    try {
      seed = await phraseToSeed(area.value);
    } catch (e) {
      err.textContent = problem(e);
      return;
    }
    area.value = '';
    restored(seed);
  }

  const button = btn('primary', t('restore.go'), () => busy(button, restore));
  return h(
    'section',
    { class: 'onb' },
    step(1),
    h('h1', null, t('restore.title')),
    h('p', { class: 'lead' }, t('restore.body')),
    h('div', { class: 'form' }, area, err),
    // What a second device of the account means, said before it is one.
    h(
      'div',
      { class: 'warn' },
      icon('warn', 20),
      h('div', null, h('p', null, t('restore.other')), h('ul', null, ...RESTORE_POINTS.map((key) => h('li', null, t(key))))),
    ),
    h('div', { class: 'grow' }),
    h('div', { class: 'stack' }, button, btn('link', t('back'), toWelcome)),
  );
}
