// The main screen: the side panel with the chat list, and the chat area with
// the open chat's head, thread and composer. After the first drawing, a
// change redraws only what it touched: the rows of the chats that changed,
// the bubbles of the messages that changed, the head when the chat's name or
// timer did. The thread element stays while a chat is open, so that its
// scroll position survives.
import { btn, els, fill, h, iconBtn } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { shortId } from '../format.js';
import { copy } from '../clipboard.js';
import { chatOrder, chatRow, goneRow, rowSig, statusOf, unreadTitle } from '../chat-list.js';
import { blockedBar, headContent, threadView } from '../thread.js';
import { composer } from '../composer.js';
import { restoreBar } from '../restore-bar.js';
import { windowList } from '../window-list.js';
import { followSearch, forgetSearch, searchBox } from '../search.js';
import { swap } from '../focus.js';
import { sheetNew } from '../sheets/new.js';
import { sheetPassword } from '../sheets/password.js';
import { sheetSettings } from '../sheets/settings.js';
import { S, contact } from '../../app/state.js';
import { closeChat, openChat, restartChat } from '../../app/chats.js';
import { vault } from '../../app/vault.js';
import { lock } from '../../app/lock.js';
import { isBlocked } from '../../app/block.js';
import { dismissGone, goneNotes } from '../../app/gone.js';
import { shortAgreed } from '../../app/short-path.js';
import { suggestionOf } from '../../app/names.js';

const shown = (el) => S.screen === 'main' && Boolean(el) && el.isConnected;

// The drawn chat: its ID, thread, composer and what its head was drawn from.
let chat = null;

/** Without an app lock there is nothing to lock with: offer to set one. */
export function lockOrAsk() {
  if (vault()?.salt) lock();
  else sheetPassword();
}

/** Opens the chat `by` rows below the open one in the list (above when negative); the first with none open. */
export function nextChat(by) {
  const order = chatOrder(S.data.contacts);
  if (order.length === 0) return;
  const at = order.findIndex((c) => c.id === S.open);
  const to = at < 0 ? 0 : Math.min(order.length - 1, Math.max(0, at + by));
  if (order[to].id !== S.open) openChat(order[to].id);
}

// The chat list: the notes of chats the other side deleted, then one row per
// chat, kept by account ID (a note by its own key, so a chat and a note of
// one account never share an element). Only the rows that can be seen are
// drawn, and always the open chat's and the one last open, whose row takes
// the focus back when the person returns to the list.
function chatList() {
  const box = h('div', { class: 'list', 'aria-label': t('chats') });
  let day = '';
  let left = null;
  const rows = windowList(box, {
    key: (item) => (item.gone ? `gone:${item.id}` : item.id),
    sig: (item) => (item.gone ? [item.name, item.draft] : rowSig(item, item.id === S.open, day)),
    draw: (item) => (item.gone ? goneRow(item, dismissGone, restartChat) : chatRow(item, item.id === S.open, openChat)),
  });
  return {
    box,
    /** The row of the chat with account `id`, if it is drawn. */
    rowOf: (id) => rows.row(id),
    update() {
      day = new Date().toDateString();
      if (S.open) left = S.open;
      const notes = goneNotes().map((n) => ({ ...n, gone: true }));
      rows.update([...notes, ...chatOrder(S.data.contacts)], els.side.querySelector('.new'), left ? [left, `gone:${left}`] : []);
    },
    stop: rows.stop,
  };
}

const listEmpty = () => Object.keys(S.data.contacts).length === 0 && goneNotes().length === 0;

function listOrEmpty() {
  els.rows?.stop();
  if (listEmpty()) {
    els.list = h('p', { class: 'empty' }, t('empty.list'));
    els.rows = null;
    return els.list;
  }
  els.rows = chatList();
  els.list = els.rows.box;
  return els.list;
}

function sideContent() {
  // The checked form: a typo in it is caught before a chat starts with nobody.
  const id = S.checkedId;
  els.status = h('p', { class: 'status' });
  const search = searchBox(revealMessage);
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
    search.field,
    listOrEmpty(),
    search.results,
  ];
}

function emptyChat() {
  return h('div', { class: 'empty-chat' }, h('div', { class: 'mark' }, icon('mark', 34)), h('p', null, t('empty.chat')));
}

export function viewMain() {
  els.side = h('aside', { class: 'side' });
  els.chat = h('section', { class: 'chat' });
  els.main = h('div', { class: 'main' }, els.side, els.chat);
  chat = null;
  // Built while detached, then drawn by the same code as every later redraw.
  fill(els.side, sideContent());
  restoreBar(els.side);
  els.rows?.update();
  renderStatus(true);
  if (buildChat()) {
    // The screen goes onto the page right after this returns; only then can
    // the thread be scrolled.
    queueMicrotask(() => chat?.thread.toEnd());
  }
  return els.main;
}

/**
 * Lets go of everything the main screen drew from the account, when it is
 * locked or erased: the open chat's thread, draft and head, and the chat
 * list, which would otherwise stay reachable from here after the screen is
 * gone.
 */
export function forgetMain() {
  chat = null;
  forgetSearch();
  els.rows?.stop();
  for (const key of ['main', 'side', 'chat', 'list', 'rows', 'status', 'head', 'thread']) els[key] = null;
}

/** The chat list follows the chats: rows change, move, come and go. */
export function renderSide() {
  if (!shown(els.side)) return;
  const empty = listEmpty();
  if (empty !== !els.rows) {
    const old = els.list;
    swap(old, listOrEmpty(), els.side.querySelector('.new'));
  }
  els.rows?.update();
  followSearch();
  restoreBar(els.side);
  renderStatus();
  document.title = unreadTitle(S.data.contacts);
}

/** Redraws the status line alone; `detached` lets the screen's first build draw it before it is on the page. */
export function renderStatus(detached) {
  const el = els.status;
  if (!el || (!detached && !shown(el))) return;
  const { cls, text } = statusOf(S.net, S.data?.demo === true, shortAgreed());
  el.className = `status ${cls}`;
  fill(el, h('span', { class: 'dot', 'aria-hidden': 'true' }), text);
}

const headSig = (c) => [c.name, suggestionOf(c), c.timer, c.verified === true, isBlocked(c.id)];

function buildChat() {
  const c = S.open ? contact(S.open) : undefined;
  els.main.classList.toggle('has-open', Boolean(c));
  if (!c) {
    chat = null;
    els.head = els.thread = null;
    fill(els.chat, emptyChat());
    return null;
  }
  // A blocked chat is read-only: its bar stands where the composer was.
  const blocked = isBlocked(c.id);
  const entry = blocked ? null : composer();
  const bar = blocked ? blockedBar(c) : null;
  const focus = entry ? entry.input : bar.focus;
  const thread = threadView(c, focus);
  els.head = h('header', { class: 'chat-head' }, headContent(c, closeChat));
  els.thread = thread.el;
  chat = { id: c.id, thread, focus, blocked, head: headSig(c) };
  fill(els.chat, els.head, els.thread, entry ? entry.el : bar.el);
  return chat;
}

// Whether the focus went with what was on the screen, as when one pane
// swaps the list and the chat.
const focusLost = () => !document.activeElement || document.activeElement === document.body || !document.activeElement.isConnected;

function renderChat() {
  const left = chat?.id;
  const drawn = buildChat();
  if (!drawn) {
    // Back to the list: the chat just left keeps the reader's place, or,
    // deleted by the other side, its note does.
    if (left && focusLost()) (els.rows?.rowOf(left) ?? els.rows?.rowOf(`gone:${left}`))?.focus();
    return;
  }
  chat.thread.toEnd();
  // Only the composer takes the focus by itself: an Enter meant for it must
  // not unblock a chat.
  if (!drawn.blocked) drawn.focus.focus();
}

/**
 * The open chat follows its changes: the head when its name or timer
 * changed, the thread by message; another chat (or none) is drawn anew.
 * `stick` keeps the thread at its end.
 */
export function renderThread(stick) {
  if (!shown(els.chat)) return;
  const c = S.open ? contact(S.open) : undefined;
  const up = Boolean(chat) && Boolean(els.head) && els.head.isConnected;
  if (!c || !up || chat.id !== c.id || chat.blocked !== isBlocked(c.id)) {
    // Deleted or left while open: the chat area goes back to its placeholder.
    // Blocked or unblocked: the composer and the bar change places.
    if (c || up) renderChat();
    return;
  }
  const sig = headSig(c);
  if (sig.some((v, i) => v !== chat.head[i])) {
    chat.head = sig;
    const head = h('header', { class: 'chat-head' }, headContent(c, closeChat));
    swap(els.head, head, chat.focus);
    els.head = head;
  }
  chat.thread.update(stick);
}

/** Draws open chat `id` around its message `msgId`, marked. */
export function revealMessage(id, msgId) {
  if (shown(els.chat) && chat?.id === id && S.open === id) chat.thread.reveal(msgId);
}
