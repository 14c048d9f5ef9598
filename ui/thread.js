// The open chat's head and the contents of its thread.
import { btn, h, iconBtn } from './toolkit.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { fmtTime, nameOf, shortId, timerLabel } from './format.js';
import { avatar } from './chat-list.js';
import { timerChip } from './chips.js';
import { sheetRename } from './sheets/rename.js';
import { sheetTimer } from './sheets/timer.js';
import { sheetDelete } from './sheets/delete.js';
import { accept } from '../app/chats.js';
import { deleteChat, retry } from '../app/send.js';

/** The chat head's contents for chat `c`; `back` closes the chat. */
export function headContent(c, back) {
  const label = timerLabel(c.timer);
  return [
    iconBtn('back', t('tolist'), back, 'only-mobile'),
    avatar(c, true),
    h(
      'button',
      { type: 'button', class: 'who', title: t('rename'), onclick: () => sheetRename(c) },
      h('span', { class: c.name ? 'who-name' : 'who-name mono' }, nameOf(c)),
      c.name && h('span', { class: 'who-id mono' }, shortId(c.id)),
    ),
    h(
      'button',
      { type: 'button', class: 'timer-btn', 'aria-label': `${t('timer.title')}: ${label}`, onclick: () => sheetTimer(c) },
      icon('clock', 16),
      h('span', null, label),
    ),
    iconBtn('trash', t('del.open'), () => sheetDelete(c)),
  ];
}

function requestBox(c) {
  return h(
    'div',
    { class: 'req' },
    h('p', null, t('req.banner')),
    c.over && h('p', { class: 'req-over' }, t('req.over')),
    h(
      'div',
      { class: 'req-act' },
      btn('primary sm', t('req.accept'), () => accept(c)),
      btn('ghost sm', t('req.delete'), () => deleteChat(c, false)),
    ),
  );
}

// One mark once a node holds the text, a second once the other device has
// saved it; the words say the same to assistive technology.
function tick(m) {
  const label = t(m.delivered ? 'delivered' : 'sent');
  return h(
    'span',
    { class: m.delivered ? 'tick delivered' : 'tick', role: 'img', 'aria-label': label, title: label },
    icon('check', 14),
    m.delivered && icon('check', 14),
  );
}

// Incoming messages have no status and always show their time.
function metaEnd(c, m) {
  if (m.status === 'failed') return h('button', { type: 'button', class: 'retry', onclick: () => retry(c, m) }, t('failed'));
  if (m.status === 'sending') return h('span', null, t('sending'));
  return [h('span', null, fmtTime(m.ts)), m.dir === 'out' && tick(m)];
}

function entry(c, m) {
  if (m.dir === 'sys') return h('p', { class: 'pill' }, t('sys.timer', { v: timerLabel(m.v) }));
  const cls = `bubble ${m.dir === 'out' ? 'out' : 'in'}${m.status === 'failed' ? ' failed' : ''}`;
  return h(
    'div',
    { class: cls },
    h('div', { class: 'text' }, m.body),
    h('div', { class: 'meta' }, m.ttl > 0 && timerChip(m.ttl, m.exp), metaEnd(c, m)),
  );
}

/** The thread's children: the encryption note, the request box, the messages oldest first. */
export function threadContent(c) {
  return [
    h('p', { class: 'pill' }, icon('lock', 12), t('pill')),
    c.request && requestBox(c),
    ...c.msgs.map((m) => entry(c, m)),
  ];
}
