// The keys that work on the main screen wherever the focus is, and the list
// of them that settings shows. None is a key a field or the composer needs:
// the letters go with Ctrl, the arrows with Alt, and Escape only closes.
import { els, layer } from './toolkit.js';
import { focusSearch } from './search.js';
import { closeSheet } from './sheet.js';
import { sheetNew } from './sheets/new.js';
import { sheetSettings } from './sheets/settings.js';
import { lockOrAsk, nextChat } from './views/main.js';
import { S } from '../app/state.js';
import { closeChat } from '../app/chats.js';

// Input methods report this key code while a composition runs.
const COMPOSING = 229;

/** Key, the modifier it needs, what it does and the text key of its line in settings. */
export const SHORTCUTS = [
  { key: 'n', mod: 'ctrl', keys: 'Ctrl+N', what: 'keys.new', run: () => sheetNew() },
  { key: 'f', mod: 'ctrl', keys: 'Ctrl+F / Ctrl+K', what: 'keys.search', run: () => toSearch() },
  { key: 'k', mod: 'ctrl', run: () => toSearch() },
  { key: 'l', mod: 'ctrl', keys: 'Ctrl+L', what: 'keys.lock', run: () => lockOrAsk() },
  { key: 'ArrowUp', mod: 'alt', keys: 'Alt+↑ / Alt+↓', what: 'keys.move', run: () => nextChat(-1) },
  { key: 'ArrowDown', mod: 'alt', run: () => nextChat(1) },
  { key: ',', mod: 'ctrl', keys: 'Ctrl+,', what: 'keys.settings', run: () => sheetSettings() },
  { key: 'Escape', mod: null, keys: 'Esc', what: 'keys.close', run: () => {} },
];

const modOf = (e) => {
  if (e.shiftKey || e.metaKey) return 'other';
  if (e.ctrlKey && !e.altKey) return 'ctrl';
  if (e.altKey && !e.ctrlKey) return 'alt';
  return e.ctrlKey ? 'other' : null;
};

// In one pane the list, and the search over it, stand behind the open chat.
function toSearch() {
  if (S.open && els.side && els.side.offsetParent === null) closeChat();
  focusSearch();
}

// Escape closes the sheet when one is open, else the open chat.
function escape() {
  if (layer.querySelector(':scope > .scrim')) closeSheet();
  else if (S.screen === 'main' && S.open) closeChat();
}

export function onKey(e) {
  if (e.isComposing || e.keyCode === COMPOSING || e.defaultPrevented) return;
  if (e.key === 'Escape' && modOf(e) === null) {
    escape();
    return;
  }
  // The rest act on the main screen alone, and not behind a sheet.
  if (S.screen !== 'main' || layer.querySelector(':scope > .scrim')) return;
  const mod = modOf(e);
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const hit = SHORTCUTS.find((s) => s.key === key && s.mod === mod && s.key !== 'Escape');
  if (!hit) return;
  e.preventDefault();
  hit.run();
}
