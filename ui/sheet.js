// The sheet frame: a panel over the screen on a dimming backdrop. Only one
// sheet exists at a time; opening one from another replaces it. While a sheet
// is open it holds the keyboard: the screen behind it is inert, Tab goes round
// within the panel, and closing it gives the focus back to what opened it.
import { h, layer, root } from './toolkit.js';
import { focusables } from './focus.js';

// The element that had the focus when the first of a run of sheets opened;
// a sheet opened from another one returns to the same place.
let opener = null;

// Tab past either end of the panel comes round to the other end.
function holdTab(panel, e) {
  if (e.key !== 'Tab') return;
  const all = focusables(panel);
  if (all.length === 0) return;
  const first = all[0];
  const last = all[all.length - 1];
  const at = document.activeElement;
  if (e.shiftKey && (at === first || !panel.contains(at))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === last || !panel.contains(at))) {
    e.preventDefault();
    first.focus();
  }
}

function removeSheets() {
  for (const scrim of layer.querySelectorAll(':scope > .scrim')) scrim.remove();
}

export function sheet(title, ...content) {
  const from = document.activeElement;
  if (!layer.querySelector(':scope > .scrim')) opener = from && from !== document.body ? from : null;
  removeSheets();
  const panel = h(
    'section',
    { class: 'sheet', role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    h('div', { class: 'grab' }),
    h('h2', null, title),
    ...content,
  );
  panel.addEventListener('keydown', (e) => holdTab(panel, e));
  const scrim = h('div', { class: 'scrim' }, panel);
  // Only a press on the backdrop itself closes: clicks inside the panel
  // bubble up to it too.
  scrim.addEventListener('click', (e) => {
    if (e.target === scrim) closeSheet();
  });
  layer.append(scrim);
  const first = panel.querySelector('[data-autofocus]') || focusables(panel)[0];
  if (first) first.focus();
  // Only now: focus leaving an element that turns inert would fall to the
  // page first, and the browser would then ring the sheet's first button as
  // if the keyboard had moved there.
  root.inert = true;
  return panel;
}

export function closeSheet() {
  if (!layer.querySelector(':scope > .scrim')) return;
  removeSheets();
  root.inert = false;
  const back = opener;
  opener = null;
  if (back && back.isConnected) back.focus();
}

/**
 * Closes the sheet after the person chose something in it: the keyboard goes
 * where they will type next, the open chat's composer, so that a key meant
 * for a text never reopens the sheet and changes the choice behind their
 * back. Without a composer it goes back to the opener, as on Cancel.
 */
export function closeChosen() {
  closeSheet();
  const entry = root.querySelector('.composer textarea');
  if (entry && !entry.disabled) entry.focus();
}
