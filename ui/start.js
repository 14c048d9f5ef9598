// The view takes its place: it fills the hooks through which the logic tells
// the screen what changed, and listens for the keys that work on every screen.
import { screen } from '../app/screen.js';
import { render } from './router.js';
import { forgetMain, renderSide, renderStatus, renderThread } from './views/main.js';
import { storageBanner } from './banner.js';
import { closeSheet } from './sheet.js';
import { toast } from './toolkit.js';
import { tickCountdowns } from './chips.js';
import { t } from './i18n.js';
import { sheetShortPath } from './sheets/short-path.js';
import { onKey } from './shortcuts.js';
import { tickNodesLine } from './sheets/settings.js';

export function startView() {
  Object.assign(screen, {
    render,
    chats: renderSide,
    thread: renderThread,
    // Bubbles of texts that wait for a longer path follow the status too.
    status: () => {
      renderStatus();
      renderThread();
    },
    storage: storageBanner,
    closeSheet,
    text: (key) => t(key),
    say: (key, ms) => toast(t(key), 'top', ms),
    tick: (now) => {
      tickCountdowns(now);
      tickNodesLine();
    },
    dropped: forgetMain,
    askShortPath: sheetShortPath,
  });
  document.addEventListener('keydown', onKey);
}
