// The sheet frame: a panel over the screen on a dimming backdrop. Only one
// sheet exists at a time; opening one from another replaces it.
import { h, layer } from './toolkit.js';

const FOCUSABLE = 'button, input, textarea, select';

export function sheet(title, ...content) {
  closeSheet();
  const panel = h(
    'section',
    { class: 'sheet', role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    h('div', { class: 'grab' }),
    h('h2', null, title),
    ...content,
  );
  const scrim = h('div', { class: 'scrim' }, panel);
  // Only a press on the backdrop itself closes: clicks inside the panel
  // bubble up to it too.
  scrim.addEventListener('click', (e) => {
    if (e.target === scrim) closeSheet();
  });
  layer.append(scrim);
  const first = panel.querySelector('[data-autofocus]') || panel.querySelector(FOCUSABLE);
  if (first) first.focus();
  return panel;
}

export function closeSheet() {
  if (!layer) return;
  for (const scrim of layer.querySelectorAll(':scope > .scrim')) scrim.remove();
}
