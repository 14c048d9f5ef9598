// The open chat's head and the contents of its thread.
import { btn, h, iconBtn } from './toolkit.js';
import { keyed } from './keyed.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { fmtTime, nameOf, shortId, timerLabel } from './format.js';
import { avatar } from './chat-list.js';
import { timerChip } from './chips.js';
import { sheetRename } from './sheets/rename.js';
import { onEnter } from './pass-fields.js';
import { sheetTimer } from './sheets/timer.js';
import { sheetDelete } from './sheets/delete.js';
import { sheetVerify } from './sheets/verify.js';
import { sheetBlock } from './sheets/block.js';
import { verifiedMark } from './chips.js';
import { sheetShortPath } from './sheets/short-path.js';
import { accept } from '../app/chats.js';
import { isBlocked, unblock } from '../app/block.js';
import { textsWait } from '../app/short-path.js';
import { MAX_NAME, suggestionOf } from '../app/names.js';
import { S, unsent } from '../app/state.js';

/** Messages drawn when a chat opens, and added each time the reader nears the top. */
export const WINDOW_MSGS = 100;
export const PAGE_MSGS = 100;
/** How close to the top, in pixels, older messages are drawn in. */
export const LOAD_PX = 400;
/** A reader this close to the thread's end follows new messages; further up, they stay put. */
export const STICK_PX = 80;
import { deleteChat, retry } from '../app/send.js';
import { loadEarlier } from '../app/persist.js';
import { hasOlder } from '../app/ledger.js';

// The open chat's name in its head, which incoming bubbles are labelled by.
const WHO_NAME_ID = 'chat-who-name';

/** The chat head's contents for chat `c`; `back` closes the chat. */
export function headContent(c, back) {
  const label = timerLabel(c.timer);
  return [
    iconBtn('back', t('tolist'), back, 'only-mobile'),
    avatar(c, true),
    h(
      'button',
      { type: 'button', class: 'who', 'data-tip': t('rename'), 'aria-label': `${nameOf(c)}, ${t('rename')}`, onclick: () => sheetRename(c) },
      h('span', { id: WHO_NAME_ID, class: c.name ? 'who-name' : 'who-name mono' }, nameOf(c), c.verified && verifiedMark()),
      c.name && h('span', { class: 'who-id mono' }, shortId(c.id)),
      suggestionOf(c) && h('span', { class: 'who-says' }, t('their.name', { name: suggestionOf(c) })),
    ),
    h('button', { type: 'button', class: 'btn ghost sm verify-btn', onclick: () => sheetVerify(c) }, t('verify')),
    h(
      'button',
      { type: 'button', class: 'timer-btn', 'aria-label': `${t('timer.title')}: ${label}`, onclick: () => sheetTimer(c) },
      icon('clock', 16),
      h('span', null, label),
    ),
    // Also behind the name; here only where the head has room for it. A
    // blocked chat says so under its thread, with the way back.
    !isBlocked(c.id) && iconBtn('block', t('block'), () => sheetBlock(c), 'only-wide'),
    iconBtn('trash', t('del.open'), () => sheetDelete(c)),
  ];
}

/** What stands in for the composer under a blocked chat: why, and the way back. */
export function blockedBar(c) {
  const again = btn('primary sm', t('unblock'), () => unblock(c.id));
  return { el: h('div', { class: 'blocked-bar' }, h('p', null, t('blocked.body')), again), focus: again };
}

function requestBox(c) {
  const name = h('input', {
    type: 'text',
    maxlength: MAX_NAME,
    autocomplete: 'off',
    placeholder: t('new.name'),
    'aria-label': t('new.name'),
  });
  const yes = btn('primary sm', t('req.accept'), () => accept(c, name.value));
  onEnter(name, yes);
  return h(
    'div',
    { class: 'req' },
    h('p', null, t('req.banner')),
    suggestionOf(c) && h('p', { class: 'req-says' }, t('their.name', { name: suggestionOf(c) })),
    c.over && h('p', { class: 'req-over' }, t('req.over')),
    name,
    h(
      'div',
      { class: 'req-act' },
      yes,
      btn('ghost sm', t('req.delete'), () => deleteChat(c, false)),
      btn('danger sm', t('block'), () => sheetBlock(c)),
    ),
  );
}

// A chat started from an ID without its check characters: a typo there
// would have opened a chat with nobody, or with someone else, unnoticed.
function uncheckedBox(c) {
  return h(
    'div',
    { class: 'req unchecked' },
    h('p', null, t('new.plain')),
    h('div', { class: 'req-act' }, btn('primary sm', t('verify'), () => sheetVerify(c))),
  );
}

// One mark once a node holds the text, a second once the other device has
// saved it, both in the accent once the other person read it; the words say
// the same to assistive technology.
function tick(m) {
  const state = m.read ? 'read' : m.delivered ? 'delivered' : 'sent';
  const label = t(state);
  return h(
    'span',
    { class: state === 'sent' ? 'tick' : `tick ${state}`, role: 'img', 'aria-label': label, 'data-tip': label },
    icon('check', 14),
    (m.delivered || m.read) && icon('check', 14),
  );
}

// Incoming messages have no status and always show their time.
function metaEnd(c, m) {
  // Nothing is sent to a blocked contact, so there is nothing to click.
  if (m.status === 'failed' && isBlocked(c.id)) return h('span', null, t('unsent'));
  // Held back on purpose, not failed: the bubble says why and offers the
  // choice the status line speaks of.
  if (unsent(m) && textsWait()) {
    return [
      h('span', { class: 'waits' }, t('wait.path')),
      h('button', { type: 'button', class: 'retry choose', onclick: () => sheetShortPath(S.net.hops) }, t('wait.send')),
    ];
  }
  if (m.status === 'failed') return h('button', { type: 'button', class: 'retry', onclick: () => retry(c, m) }, t('failed'));
  if (m.status === 'sending') return h('span', null, t('sending'));
  return [h('span', null, fmtTime(m.ts)), m.dir === 'out' && tick(m)];
}

function entry(c, m, found) {
  if (m.dir === 'sys') return h('p', { class: 'pill' }, t('sys.timer', { v: timerLabel(m.v) }));
  const cls = `bubble ${m.dir === 'out' ? 'out' : 'in'}${m.status === 'failed' && !textsWait() ? ' failed' : ''}${found ? ' found' : ''}`;
  // An incoming text is named by its sender, as an outgoing one is by its marks. It points
  // at the head's name rather than copying it, so a rename redraws no bubble.
  return h(
    'div',
    m.dir === 'in' ? { class: cls, role: 'group', 'aria-labelledby': WHO_NAME_ID } : { class: cls },
    h('div', { class: 'text' }, m.body),
    h('div', { class: 'meta' }, m.ttl > 0 && timerChip(m.ttl, m.exp), metaEnd(c, m)),
  );
}

// The thread's items: the encryption note, the request box while the chat is
// a request, then the messages in the window, oldest first.
const PILL = 'pill';
const REQ = 'req';
const UNCHECKED = 'unchecked';
const DIVIDER = 'divider';
const itemKey = (item) => (typeof item === 'string' ? item : `m${item.id}`);

/**
 * The open chat's thread: a scrolling element that draws the newest
 * WINDOW_MSGS messages, and older ones PAGE_MSGS at a time as the reader
 * scrolls near its top, keeping what they looked at in place. `reveal`
 * draws a window around one message instead, marked, and newer ones come in
 * PAGE_MSGS at a time as the reader scrolls down. `update` draws what
 * changed; `stick` (or a reader already at the newest message) keeps the
 * thread at the newest message. `fallback` takes the focus when a focused
 * element goes.
 */
export function threadView(c, fallback) {
  const el = h('div', { class: 'thread' });
  // The oldest message drawn, by ID, so that the window keeps its top while
  // messages come and go below it; `count` stands in when that one is gone.
  let first = null;
  let count = WINDOW_MSGS;
  // The newest message drawn, by ID, while the window stops short of the
  // newest one; null while it reaches it.
  let upto = null;
  // The message a search opened the chat at.
  let found = null;
  let day = '';
  const list = keyed(el, {
    key: itemKey,
    sig: (item) => {
      if (item === PILL) return [];
      if (item === REQ) return [Boolean(c.over), suggestionOf(c)];
      if (item === UNCHECKED || item === DIVIDER) return [];
      return [item.status, item.delivered, item.read, unsent(item) && textsWait(), item.exp, item.ttl, item.v, item.ts, item.body, day, item.id === found];
    },
    draw: (item) => {
      if (item === PILL) return pill();
      if (item === REQ) return requestBox(c);
      if (item === UNCHECKED) return uncheckedBox(c);
      if (item === DIVIDER) return h('p', { class: 'divider', role: 'separator' }, h('span', null, t('unread.div')));
      return entry(c, item, item.id === found);
    },
  });

  const indexOf = (id) => c.msgs.findIndex((m) => m.id === id);

  function start() {
    const at = first === null ? -1 : indexOf(first);
    return at >= 0 ? at : Math.max(0, c.msgs.length - count);
  }

  // Past the window's last message; the whole list when it reaches the newest.
  function end() {
    const at = upto === null ? -1 : indexOf(upto);
    return at >= 0 ? at + 1 : c.msgs.length;
  }

  function draw(from, to = c.msgs.length) {
    day = new Date().toDateString();
    const shown = c.msgs.slice(from, to);
    first = shown.length > 0 ? shown[0].id : null;
    upto = to < c.msgs.length && shown.length > 0 ? shown[shown.length - 1].id : null;
    count = Math.max(shown.length, WINDOW_MSGS);
    const items = [];
    for (const m of shown) {
      if (m.id === S.newFrom && S.open === c.id) items.push(DIVIDER);
      items.push(m);
    }
    list.update([PILL, c.request && REQ, c.unchecked && !c.verified && UNCHECKED, ...items].filter(Boolean), fallback);
  }

  const atEnd = () => el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
  const toEnd = () => {
    el.scrollTop = el.scrollHeight;
  };

  // Older messages go in above what the reader sees: the distance to the
  // end stays, so the same messages stay in view.
  function older(from) {
    const below = el.scrollHeight - el.scrollTop;
    draw(Math.max(0, from - PAGE_MSGS), end());
    el.scrollTop = el.scrollHeight - below;
  }

  // Past the messages in memory, the next older chunk is read from the
  // device, one read at a time; the reader may have moved on meanwhile.
  let reading = false;
  function readOlder() {
    reading = true;
    loadEarlier(c).then((added) => {
      reading = false;
      if (!added || !el.isConnected) return;
      older(start());
      nearTop();
    });
  }
  function nearTop() {
    if (el.scrollTop > LOAD_PX || reading) return;
    const from = start();
    if (from > 0) older(from);
    else if (hasOlder(c)) readOlder();
  }
  // Newer messages go in below, where the reader is not looking yet.
  function nearBottom() {
    if (upto === null || el.scrollHeight - el.scrollTop - el.clientHeight > LOAD_PX) return;
    draw(start(), Math.min(c.msgs.length, end() + PAGE_MSGS));
  }
  el.addEventListener('scroll', () => {
    nearTop();
    nearBottom();
  });

  draw(Math.max(0, c.msgs.length - WINDOW_MSGS));
  // Fewer messages in memory than a window: the next older chunk at once.
  if (c.msgs.length < WINDOW_MSGS && hasOlder(c)) readOlder();
  return {
    el,
    toEnd,
    update(stick) {
      // Asked before anything changes, while the page's layout is still current.
      if (stick && upto !== null) {
        // The person's own new text: back from the past to the newest.
        first = null;
        count = WINDOW_MSGS;
        upto = null;
      }
      const last = stick || (upto === null && atEnd());
      draw(start(), end());
      if (last) toEnd();
    },
    /**
     * Draws the window around the message with ID `id`, marks it and
     * brings it into view. False when it is not in memory.
     */
    reveal(id) {
      const at = indexOf(id);
      if (at < 0) return false;
      found = id;
      draw(Math.max(0, at - PAGE_MSGS / 2), Math.min(c.msgs.length, at + PAGE_MSGS / 2));
      list.element(itemKey(c.msgs[at]))?.scrollIntoView({ block: 'center' });
      return true;
    },
  };
}

function pill() {
  return h('p', { class: 'pill' }, icon('lock', 12), t('pill'));
}
