// The two fields for a new app-lock password, used by the password screen and
// the password sheet.
import { h } from './toolkit.js';
import { t } from './i18n.js';
import { passwordProblem } from '../app/password.js';

// Input methods report this key code while a composition runs.
const COMPOSING = 229;

/** A key press that confirms: Enter, not held down, not ending a composition. */
export function isEnter(e) {
  return e.key === 'Enter' && !e.repeat && !e.isComposing && e.keyCode !== COMPOSING;
}

/**
 * Enter in `field` presses `button`, as a click would: a disabled button
 * stops it too, and a held key presses once.
 */
export function onEnter(field, button) {
  field.addEventListener('keydown', (e) => {
    if (!isEnter(e)) return;
    e.preventDefault();
    button.click();
  });
}

function field(key, autofocus) {
  return h('input', {
    type: 'password',
    autocomplete: 'new-password',
    placeholder: t(key),
    'aria-label': t(key),
    'data-autofocus': autofocus || null,
  });
}

/**
 * The first field, its hint, the second field and the error line, with
 * `submit` (the rules in order, then `onDone(password)`) and `button`, which
 * the caller sets to the button that Enter in the second field presses. The
 * key presses the button rather than submitting, so a disabled button stops
 * it too.
 */
export function passFields(onDone, autofocus) {
  const first = field('pass.new', autofocus);
  const second = field('pass.again', false);
  const err = h('p', { class: 'err', role: 'alert' });
  const f = {
    els: [first, h('p', { class: 'sub' }, t('pass.hint')), second, err],
    button: null,
    submit() {
      const problem = passwordProblem(first.value, second.value);
      err.textContent = problem ? t(problem) : '';
      return problem ? undefined : onDone(first.value);
    },
  };
  second.addEventListener('keydown', (e) => {
    if (!isEnter(e) || !f.button) return;
    e.preventDefault();
    f.button.click();
  });
  return f;
}
