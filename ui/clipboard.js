// Copying to the system clipboard, and emptying it again after the recovery
// phrase was copied. The timer and the waiting belong to the page, not to a
// screen: they go on after the user has moved on.
import { h, toast } from './toolkit.js';
import { t } from './i18n.js';

export const CLIP_CLEAR_MS = 60000;
export const CLIP_RETRY_MS = 300000;
const SAID_MS = 6000;
const PHRASE_SAID_MS = 9000;

async function write(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Where the system clipboard refuses, the page's own copy command may still
// work. The text goes in as the field's value, never as markup.
function legacyCopy(text) {
  const area = h('textarea', { class: 'sr', readonly: true, 'aria-hidden': 'true', tabindex: '-1' });
  area.value = text;
  document.body.append(area);
  try {
    area.select();
    document.execCommand('copy');
  } catch {
    // nothing more to try; the toast still says what was meant
  } finally {
    area.value = '';
    area.remove();
  }
}

let clearTimer = null;
let stopClipRetry = null;

// A pending clear of the phrase is dropped: the clipboard no longer holds it,
// and emptying it would take away what the person copied since.
function cancelClear() {
  clearTimeout(clearTimer);
  clearTimer = null;
  if (stopClipRetry) stopClipRetry();
}

/** Copies `text` and says so: `said` at the top for `ms`, else "Copied". */
export async function copy(text, said, ms) {
  cancelClear();
  if (!(await write(text))) legacyCopy(text);
  if (said) toast(said, 'top', ms ?? SAID_MS);
  else toast(t('copied'));
}

/** Copies the phrase and empties the clipboard a minute after the last copy. */
export async function copyPhrase(phrase) {
  await copy(phrase, t('phrase.copied'), PHRASE_SAID_MS);
  cancelClear();
  clearTimer = setTimeout(clearClipboard, CLIP_CLEAR_MS);
}

/**
 * Empties the clipboard. Only the focused window may write to it, and by now
 * the user is often in another program, so a refusal is retried each time
 * this window gets the focus back, for five minutes.
 */
export async function clearClipboard() {
  if (stopClipRetry) stopClipRetry();
  if (await write('')) return;
  const deadline = Date.now() + CLIP_RETRY_MS;
  const stop = () => {
    window.removeEventListener('focus', retry);
    if (stopClipRetry === stop) stopClipRetry = null;
  };
  async function retry() {
    if (Date.now() > deadline || (await write(''))) stop();
  }
  window.addEventListener('focus', retry);
  stopClipRetry = stop;
}
