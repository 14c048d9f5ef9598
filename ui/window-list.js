// A long list that draws what can be seen: the first rows of its items, a
// screenful and a margin, and more as the person scrolls or moves the focus
// toward the end of what is drawn. Rows are not assumed to be of one
// height: the end of the drawn rows is watched, not computed. Items past the
// drawn ones exist only as data; whatever needs all of them (an order, a
// count, a move to the next one) reads the items, never the rows.
//
// Each row stands in a list item that tells assistive technology the size
// of the whole list and the row's place in it, so a list of 1,000 chats of
// which 40 are drawn still reads as 1,000.
import { h } from './toolkit.js';
import { keyed } from './keyed.js';

/** Rows drawn at first, and added each time the end of the drawn rows comes near. */
export const WINDOW_PAGE = 40;
// The focus this close to the last drawn row draws the next page at once,
// so that Tab never runs out of rows.
const FOCUS_MARGIN = 10;
// How far below the list's visible part the last row starts the next page.
const SCROLL_MARGIN = '0px 0px 800px 0px';

/**
 * `box` is the scrolling element; `key`, `sig` and `draw` are as for
 * `keyed`, `draw` making the row itself. `update(items, fallback, keep)`
 * draws the first rows of `items`, and always as far as the items whose
 * keys are in `keep` and the row holding the focus; the drawn part never
 * shrinks while the list lives. `row(k)` is the row
 * drawn for key `k`, if any.
 */
export function windowList(box, { key, sig, draw }) {
  box.setAttribute('role', 'list');
  let limit = WINDOW_PAGE;
  let last = { items: [], fallback: null, keep: [] };
  let watched = null;
  const rows = keyed(box, {
    key,
    sig,
    draw: (item) => h('div', { class: 'list-item', role: 'listitem' }, draw(item)),
  });

  const grow = () => {
    if (limit >= last.items.length) return;
    limit += WINDOW_PAGE;
    update(last.items, last.fallback, last.keep);
  };
  // The last drawn row coming within the margin of the visible part draws the next page.
  const seen = new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting)) grow();
  }, { root: box, rootMargin: SCROLL_MARGIN });

  // A row receiving the focus near the end of what is drawn.
  box.addEventListener('focusin', (e) => {
    const item = e.target.closest('.list-item');
    if (!item || item.parentNode !== box) return;
    let after = 0;
    for (let at = item.nextElementSibling; at && after < FOCUS_MARGIN; at = at.nextElementSibling) after += 1;
    if (after < FOCUS_MARGIN) grow();
  });

  function update(items, fallback, keep = []) {
    last = { items, fallback, keep };
    const active = document.activeElement;
    const holder = active && box.contains(active) ? active.closest('.list-item') : null;
    const wanted = new Set(keep);
    if (holder) wanted.add(rows.keyOf(holder));
    let n = Math.min(items.length, limit);
    for (let i = n; i < items.length; i++) if (wanted.has(key(items[i]))) n = i + 1;
    // What was drawn stays drawn: a row moving to the top leaves the rest in place.
    limit = Math.max(limit, n);
    const drawn = n === items.length ? items : items.slice(0, n);
    rows.update(drawn, fallback);
    // The place of each drawn row among all items; rows shift as others move.
    const size = String(items.length);
    let at = box.firstElementChild;
    for (let i = 1; at; i++, at = at.nextElementSibling) {
      if (at.getAttribute('aria-setsize') !== size) at.setAttribute('aria-setsize', size);
      if (at.getAttribute('aria-posinset') !== String(i)) at.setAttribute('aria-posinset', String(i));
    }
    const end = n < items.length ? box.lastElementChild : null;
    if (end !== watched) {
      if (watched) seen.unobserve(watched);
      if (end) seen.observe(end);
      watched = end;
    }
  }

  return {
    update,
    row: (k) => rows.element(k)?.firstElementChild ?? undefined,
    /** Lets go of the observer, when the list leaves the screen for good. */
    stop: () => seen.disconnect(),
  };
}
