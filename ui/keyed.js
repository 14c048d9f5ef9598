// A box whose children are drawn from a list of records, each kept by its
// key. A record whose drawing inputs (its signature, a list of values) are
// the same as last time keeps its element; a changed one gets a new element
// in its place; the children follow the records' order with as few moves as
// a walk from the top needs. The cost of an update is one comparison per
// record plus the elements that changed, not a redraw of every child.
import { FOCUSABLE, focusables } from './focus.js';

const sameSig = (a, b) => a.length === b.length && a.every((x, i) => Object.is(x, b[i]));

// The direct child of `box` that holds `el`.
function childOf(box, el) {
  let at = el;
  while (at && at.parentNode !== box) at = at.parentNode;
  return at;
}

/**
 * `key(item)` names a record, `sig(item)` lists what its drawing depends on,
 * `draw(item)` makes its element. `update(items, fallback)` brings the box in
 * line; when the focused element goes with its record, the focus moves to
 * the same place in the record's new element, or to `fallback`.
 * `element(k)` is the element now drawn for key `k`, `keyOf(el)` the key
 * of a drawn element.
 */
export function keyed(box, { key, sig, draw }) {
  let entries = new Map();
  const keyOf = new WeakMap();

  function update(items, fallback) {
    const active = document.activeElement;
    const owner = active && box.contains(active) ? childOf(box, active) : null;
    const focusKey = owner ? keyOf.get(owner) : undefined;
    const focusAt = owner && owner !== active ? focusables(owner).indexOf(active) : -1;

    const next = new Map();
    const els = [];
    for (const item of items) {
      const k = key(item);
      const s = sig(item);
      const had = entries.get(k);
      const el = had && sameSig(had.sig, s) ? had.el : draw(item);
      if (el !== had?.el) keyOf.set(el, k);
      next.set(k, { el, sig: s });
      els.push(el);
    }
    const kept = new Set(els);
    for (const { el } of entries.values()) if (!kept.has(el)) el.remove();
    let at = box.firstChild;
    for (const el of els) {
      if (el === at) at = at.nextSibling;
      else box.insertBefore(el, at);
    }
    // Anything else in the box (left by an earlier full drawing) goes.
    while (at) {
      const after = at.nextSibling;
      at.remove();
      at = after;
    }
    entries = next;

    if (!active || document.activeElement === active) return;
    // Moving an element drops its focus; a replaced one passes it on.
    if (active.isConnected) {
      active.focus();
      return;
    }
    if (focusKey === undefined) return;
    const now = next.get(focusKey)?.el;
    let target = null;
    if (now) target = focusAt >= 0 ? focusables(now)[focusAt] : now.matches(FOCUSABLE) ? now : null;
    (target || fallback)?.focus();
  }

  /** The element drawn for key `k`, if any. */
  const element = (k) => entries.get(k)?.el;
  /** The key element `el` was drawn for, if it is one of the box's. */
  const keyOfEl = (el) => keyOf.get(el);

  return { update, element, keyOf: keyOfEl };
}
