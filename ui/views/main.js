// The main screen: the side panel with the chat list, and the chat area with
// the open chat's thread and the composer. Parts of it are redrawn as the
// account state and the connection change; the thread element itself stays
// while a chat is open, so that its scroll position survives.
import { btn, els, fill, h, iconBtn } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { shortId } from '../format.js';
import { copy } from '../clipboard.js';
import { chatOrder, chatRow, statusOf } from '../chat-list.js';
import { headContent, threadContent } from '../thread.js';
import { composer } from '../composer.js';
import { sheetNew } from '../sheets/new.js';
import { sheetPassword } from '../sheets/password.js';
import { sheetSettings } from '../sheets/settings.js';
import { S, contact } from '../../app/state.js';
import { closeChat, openChat } from '../../app/chats.js';
import { lock, vault } from '../../app/vault.js';

/** From this window width on, list and chat stand side by side (the style sheet says the same). */
export const TWO_PANES = '(min-width: 860px)';

/** A reader this close to the thread's end follows new messages; further up, they stay put. */
export const STICK_PX = 80;

const shown = (el) => S.screen === 'main' && Boolean(el) && el.isConnected;

// Without an app lock there is nothing to lock with: offer to set one.
function lockOrAsk() {
  if (vault()?.salt) lock();
  else sheetPassword();
}

function sideContent() {
  const id = S.identity.id;
  const contacts = chatOrder(S.data.contacts);
  els.status = h('p', { class: 'status' });
  els.list = contacts.length > 0
    ? h('div', { class: 'list' }, contacts.map((c) => chatRow(c, c.id === S.open, openChat)))
    : h('p', { class: 'empty' }, t('empty.list'));
  return [
    h(
      'header',
      { class: 'side-head' },
      h('div', { class: 'side-title' }, h('h1', null, t('chats')), els.status),
      iconBtn('lock', t('lock'), lockOrAsk),
      iconBtn('gear', t('settings'), sheetSettings),
    ),
    h(
      'div',
      { class: 'idcard' },
      h('div', null, h('span', { class: 'label' }, t('myid')), h('span', { class: 'mono' }, shortId(id))),
      iconBtn('copy', t('copy'), () => copy(id), 'accent'),
    ),
    btn('primary new', [icon('plus', 20), t('newchat')], sheetNew),
    els.list,
  ];
}

function emptyChat() {
  return h('div', { class: 'empty-chat' }, h('div', { class: 'mark' }, icon('mark', 34)), h('p', null, t('empty.chat')));
}

export function viewMain() {
  els.side = h('aside', { class: 'side' });
  els.chat = h('section', { class: 'chat' });
  els.main = h('div', { class: 'main' }, els.side, els.chat);
  els.head = els.thread = null;
  els.chatId = null;
  // Built while detached, then drawn by the same code as every later redraw.
  fill(els.side, sideContent());
  renderStatus(true);
  if (buildChat()) {
    // The screen goes onto the page right after this returns; only then can
    // the thread be scrolled.
    queueMicrotask(() => toEnd(els.thread));
  }
  return els.main;
}

export function renderSide() {
  if (!shown(els.side)) return;
  // The list is drawn anew; where the reader had scrolled it to stays.
  const scrolled = els.list?.scrollTop || 0;
  fill(els.side, sideContent());
  // Setting it makes the browser lay out at once; at the top there is nothing to restore.
  if (scrolled > 0) els.list.scrollTop = scrolled;
  renderStatus();
}

/** Redraws the status line alone; `detached` lets the screen's first build draw it before it is on the page. */
export function renderStatus(detached) {
  const el = els.status;
  if (!el || (!detached && !shown(el))) return;
  const { cls, text } = statusOf(S.net, S.data?.demo === true);
  el.className = `status ${cls}`;
  fill(el, h('span', { class: 'dot', 'aria-hidden': 'true' }), text);
}

function buildChat() {
  const c = S.open ? contact(S.open) : undefined;
  els.main.classList.toggle('has-open', Boolean(c));
  els.chatId = c ? c.id : null;
  if (!c) {
    els.head = els.thread = null;
    fill(els.chat, emptyChat());
    return null;
  }
  const entry = composer();
  els.head = h('header', { class: 'chat-head' }, headContent(c, closeChat));
  els.thread = h('div', { class: 'thread' }, threadContent(c));
  fill(els.chat, els.head, els.thread, entry.el);
  return entry;
}

function toEnd(thread) {
  if (thread && thread.isConnected) thread.scrollTop = thread.scrollHeight;
}

export function renderChat() {
  if (!shown(els.chat)) return;
  const entry = buildChat();
  if (!entry) return;
  toEnd(els.thread);
  if (globalThis.matchMedia(TWO_PANES).matches) entry.input.focus();
}

/** Redraws the chat head and the thread, keeping the composer and what is typed in it. */
export function renderThread(stick) {
  if (!shown(els.chat)) return;
  const c = S.open ? contact(S.open) : undefined;
  const headUp = Boolean(els.head) && els.head.isConnected;
  if (!c) {
    // Deleted while open, or left: the chat area goes back to its placeholder.
    if (headUp) renderChat();
    return;
  }
  // Another chat opened: drawn whole.
  if (!headUp || els.chatId !== c.id) {
    renderChat();
    return;
  }
  fill(els.head, headContent(c, closeChat));
  const th = els.thread;
  const atEnd = th.scrollHeight - th.scrollTop - th.clientHeight < STICK_PX;
  fill(th, threadContent(c));
  if (stick || atEnd) toEnd(th);
}
