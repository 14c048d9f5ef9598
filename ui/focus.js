// Keeping the keyboard's place when the screen is drawn anew: whatever a
// redraw replaces, the focus goes back to the element that stands where the
// focused one stood, instead of falling to the page.

/** What the keyboard can reach. */
export const FOCUSABLE = 'button, input, textarea, select, [tabindex]:not([tabindex="-1"])';

const reachable = (el) => !el.disabled && !el.closest('[hidden], [inert]');

/** The elements of `box` the keyboard can reach, in document order. */
export function focusables(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter(reachable);
}

/**
 * Runs `redraw`, which replaces what `box` holds. When `same` is set (the
 * same screen drawn again) and the focus was inside `box`, it goes to the
 * element at the same place among the reachable ones afterwards; otherwise
 * to the first element marked for autofocus, as a new screen starts.
 */
export function keepFocus(box, same, redraw) {
  const active = document.activeElement;
  const at = same && active && box.contains(active) ? focusables(box).indexOf(active) : -1;
  redraw();
  const target = at >= 0 ? focusables(box)[at] : box.querySelector('[data-autofocus]');
  if (target) target.focus();
}

/**
 * Puts `fresh` in the place of `old`. When the focus was inside `old`, it
 * moves to the element at the same place in `fresh`, else to `fresh` itself
 * when that can take it, else to `fallback`.
 */
export function swap(old, fresh, fallback) {
  const active = document.activeElement;
  if (!active || !old.contains(active)) {
    old.replaceWith(fresh);
    return;
  }
  const at = old === active ? -1 : focusables(old).indexOf(active);
  old.replaceWith(fresh);
  const target = at >= 0 ? focusables(fresh)[at] : fresh.matches(FOCUSABLE) ? fresh : null;
  (target || fallback)?.focus();
}
