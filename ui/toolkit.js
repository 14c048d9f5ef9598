// The small set of operations every screen and sheet is built from.
// Nothing here reads markup: text always goes into the page as text.
import { icon } from './icons.js';

// The screen container and the overlay layer (sheets, toasts, the storage
// banner). Both exist before the script runs.
export const root = document.getElementById('app');
export const layer = document.getElementById('layer');

// Live elements that later updates find again (the main screen's panes, the
// storage banner). An entry may outlive its element; users check `isConnected`.
export const els = {};

function append(el, kids) {
  for (const kid of kids) {
    if (Array.isArray(kid)) {
      for (const k of kid) add(el, k);
    } else {
      add(el, kid);
    }
  }
  return el;
}

function add(el, kid) {
  if (kid === null || kid === undefined || kid === false) return;
  el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
}

export function h(tag, attrs, ...kids) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') el.className = value;
    else if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
    else el.setAttribute(name, value === true ? '' : String(value));
  }
  return append(el, kids);
}

export function fill(el, ...kids) {
  el.replaceChildren();
  return append(el, kids);
}

export function btn(cls, label, onclick, extra) {
  return h('button', { type: 'button', class: cls ? `btn ${cls}` : 'btn', onclick, ...extra }, label);
}

export function iconBtn(name, label, onclick, cls) {
  return h(
    'button',
    { type: 'button', class: cls ? `icon-btn ${cls}` : 'icon-btn', 'aria-label': label, 'data-tip': label, onclick },
    icon(name, 20),
  );
}

export const TOAST_MS = 1800;

// Toasts neither queue nor replace each other: each goes away on its own.
export function toast(text, cls, ms = TOAST_MS) {
  const el = h('div', { class: cls ? `toast ${cls}` : 'toast', role: 'status' }, text);
  layer.append(el);
  setTimeout(() => el.remove(), ms);
  return el;
}

// A disabled button ignores clicks, also the program's own `click()`, which is
// what keeps a held Enter key from starting the same work twice.
export async function busy(button, fn) {
  button.disabled = true;
  try {
    return await fn();
  } finally {
    button.disabled = false;
  }
}

