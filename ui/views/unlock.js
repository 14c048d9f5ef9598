// The unlock screen of a device whose vault is sealed under a password.
import { btn, busy, h, root } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { langPicker } from '../lang-picker.js';
import { isEnter } from '../pass-fields.js';
import { sheetWipe } from '../sheets/erase.js';
import { countDown, waitNote } from '../fail-wait.js';
import { S } from '../../app/state.js';
import { MAX_FAILS, fails } from '../../app/fails.js';
import { checkPassword } from '../../app/lock.js';
import { enter } from '../../app/account.js';

const left = () => t('unlock.left', { n: MAX_FAILS - fails() });

async function unlock(field) {
  const pass = field.value;
  if (!pass) return;
  const seed = await checkPassword(pass);
  // The check may have erased the device, or the user left meanwhile: only
  // the unlock screen still shown gets an answer.
  if (seed === undefined || S.screen !== 'unlock') return;
  if (seed === null) {
    // A language change may have drawn the screen anew while the key was derived.
    const live = root.querySelector('input[type=password]');
    root.querySelector('.err').textContent = left();
    countDown(root.querySelector('.wait'));
    live.select();
    return;
  }
  field.value = '';
  await enter(seed);
}

export function viewUnlock() {
  const field = h('input', {
    type: 'password',
    autocomplete: 'current-password',
    'aria-label': t('unlock.body'),
    'data-autofocus': true,
  });
  const button = btn('primary', t('unlock.go'), () => busy(button, () => unlock(field)));
  field.addEventListener('keydown', (e) => {
    if (!isEnter(e)) return;
    e.preventDefault();
    button.click();
  });
  return h(
    'section',
    { class: 'onb' },
    h('div', { class: 'onb-top' }, h('div', { class: 'mark' }, icon('lock', 32)), langPicker()),
    h('h1', null, t('unlock.title')),
    h('p', { class: 'lead' }, t('unlock.body')),
    h('p', { class: 'lead' }, t('unlock.warn')),
    h('div', { class: 'form' }, field, h('p', { class: 'err', role: 'alert' }, fails() > 0 ? left() : null), waitNote()),
    // Up here, away from the foot of the window where the composer stood: a
    // click meant for a text must never reach the way to erase the device.
    btn('link forgot', t('unlock.forgot'), () => sheetWipe()),
    h('div', { class: 'grow' }),
    // A click that lands here with nothing typed does nothing.
    h('div', { class: 'stack' }, button),
  );
}
