// Drawing the current screen: the screen table and `render()`.
import { root } from './toolkit.js';
import { storageBanner } from './banner.js';
import { documentLang } from './i18n.js';
import { keepFocus } from './focus.js';
import { unreadTitle } from './chat-list.js';
import { viewWelcome } from './views/welcome.js';
import { viewPass } from './views/pass.js';
import { viewPhrase } from './views/phrase.js';
import { viewRestore } from './views/restore.js';
import { viewUnlock } from './views/unlock.js';
import { viewMain } from './views/main.js';
import { viewStop } from './views/stop.js';
import { S } from '../app/state.js';

// Screen name to builder. "boot" has none: until start-up routes, nothing
// is drawn and the window shows its background.
export const views = {
  welcome: () => viewWelcome(),
  pass: () => viewPass(),
  phrase: () => viewPhrase(),
  restore: () => viewRestore(),
  unlock: () => viewUnlock(),
  main: () => viewMain(),
  busy: () => viewStop('busy'),
  unsupported: () => viewStop('unsupported'),
};

/**
 * Replaces the whole screen; the overlay layer is left alone, so an open
 * sheet stays unless the caller closed it. The same screen drawn again (a
 * language change) keeps the focus on the element in the same place;
 * a new screen starts on its field marked for autofocus.
 */
export function render() {
  const build = views[S.screen];
  document.documentElement.lang = documentLang(S.lang);
  // Only an unlocked account has anything unread to count.
  document.title = unreadTitle(S.data?.contacts);
  if (!build) return;
  const same = root.dataset.screen === S.screen;
  keepFocus(root, same, () => {
    root.replaceChildren(build());
    root.dataset.screen = S.screen;
  });
  storageBanner();
}
