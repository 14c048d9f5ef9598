// The message entry under the open chat.
import { h } from './toolkit.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { MAX_BODY, sendText } from '../app/send.js';

/** The tallest the text area grows before it scrolls, in pixels. */
export const COMPOSER_MAX_PX = 132;

// Input methods report this key code while a composition runs.
const COMPOSING = 229;

/** The composer element and its text area. */
export function composer() {
  const input = h('textarea', {
    rows: 1,
    maxlength: MAX_BODY,
    placeholder: t('msg.ph'),
    'aria-label': t('msg.ph'),
  });
  // Reset first, so that the height can shrink as well as grow.
  const fit = () => {
    input.style.height = 'auto';
    const border = input.offsetHeight - input.clientHeight;
    input.style.height = `${Math.min(input.scrollHeight + border, COMPOSER_MAX_PX)}px`;
  };
  const send = () => {
    sendText(input.value);
    input.value = '';
    fit();
    input.focus();
  };
  input.addEventListener('input', fit);
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    // Enter while a syllable is being composed only confirms it.
    if (e.isComposing || e.keyCode === COMPOSING) return;
    e.preventDefault();
    // A held key sends once, not once per repeat.
    if (!e.repeat) send();
  });
  const el = h(
    'div',
    { class: 'composer' },
    input,
    h('button', { type: 'button', class: 'send', 'aria-label': t('send'), title: t('send'), onclick: send }, icon('send', 20)),
  );
  return { el, input, fit };
}
