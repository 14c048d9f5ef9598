// The router: which screen is shown, and drawing it.
import { S } from './state.js';
import { root } from '../ui/toolkit.js';
import { storageBanner } from '../ui/banner.js';
import { viewWelcome } from '../ui/views/welcome.js';
import { viewPass } from '../ui/views/pass.js';
import { viewPhrase } from '../ui/views/phrase.js';
import { viewRestore } from '../ui/views/restore.js';
import { viewUnlock } from '../ui/views/unlock.js';
import { viewMain } from '../ui/views/main.js';
import { viewStop } from '../ui/views/stop.js';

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

export function go(screen) {
  S.screen = screen;
  render();
}

// Replaces the whole screen; the overlay layer is left alone, so an open
// sheet stays unless the caller closed it.
export function render() {
  const build = views[S.screen];
  // Outside a page (the logic's own tests) there is nothing to draw into.
  if (!build || !root) return;
  root.replaceChildren(build());
  storageBanner();
  const first = root.querySelector('[data-autofocus]');
  if (first) first.focus();
}
