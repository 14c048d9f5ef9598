// The language choice of the welcome, unlock and stop screens and the
// settings sheet.
import { h } from './toolkit.js';
import { t } from './i18n.js';
import { S } from '../app/state.js';
import { LANGS, setLang } from '../app/lang.js';

/** `then`, when given, runs once the screen is drawn in the new language. */
export function langPicker(then) {
  const select = h(
    'select',
    {
      onchange: (e) => {
        setLang(e.target.value);
        then?.();
      },
    },
    LANGS.map((l) => h('option', { value: l.code, selected: l.code === S.lang }, l.name)),
  );
  return h('label', { class: 'lang' }, h('span', { class: 'sr' }, t('lang')), select);
}
