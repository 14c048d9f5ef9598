// The message entry under the open chat.
import { h } from './toolkit.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { MAX_BODY, sendText } from '../app/send.js';
import { S } from '../app/state.js';
import { draftOf, keepDraft } from '../app/drafts.js';

/** The tallest the text area grows before it scrolls, in pixels. */
export const COMPOSER_MAX_PX = 132;

/** From this many characters left, the composer shows how many remain. */
export const LEFT_FROM = 200;
/** From this many left, the count turns to the warning colour. */
export const WARN_FROM = 100;

// Input methods report this key code while a composition runs.
const COMPOSING = 229;

/** The composer element and its text area, holding the open chat's draft. */
export function composer() {
  const chatId = S.open;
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
  // Near the limit it counts down; a paste the limit cut says so until the
  // text is sent or emptied, since the field cuts it without a word.
  const note = h('p', { class: 'left', 'aria-live': 'polite' });
  let cut = false;
  const count = () => {
    if (!input.value) cut = false;
    const left = MAX_BODY - input.value.length;
    note.textContent = cut ? t('msg.cut', { n: MAX_BODY }) : left <= LEFT_FROM ? t('msg.left', { n: left }) : '';
    note.classList.toggle('warn', cut || left <= WARN_FROM);
  };
  input.addEventListener('paste', (e) => {
    const pasted = e.clipboardData?.getData('text/plain') ?? '';
    const kept = input.value.length - (input.selectionEnd - input.selectionStart);
    if (kept + pasted.length > MAX_BODY) cut = true;
  });
  const send = () => {
    sendText(input.value);
    input.value = '';
    keepDraft(chatId, '');
    fit();
    count();
    input.focus();
  };
  input.value = draftOf(chatId);
  // Measured once the composer is on the page.
  if (input.value) queueMicrotask(fit);
  count();
  input.addEventListener('input', () => {
    fit();
    count();
    keepDraft(chatId, input.value);
  });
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
    note,
    input,
    h('button', { type: 'button', class: 'send', 'aria-label': t('send'), 'data-tip': t('send'), onclick: send }, icon('send', 20)),
  );
  return { el, input, fit };
}
