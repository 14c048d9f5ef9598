// The main screen's frame: the side panel with the account's own ID, and the
// chat area, empty until a chat opens.
import { els, fill, h, iconBtn } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { shortId } from '../format.js';
import { copy } from '../clipboard.js';
import { S } from '../../app/state.js';

function sideContent() {
  const id = S.identity.id;
  return [
    h('header', { class: 'side-head' }, h('h1', null, t('chats'))),
    h(
      'div',
      { class: 'idcard' },
      h('div', null, h('span', { class: 'label' }, t('myid')), h('span', { class: 'mono' }, shortId(id))),
      iconBtn('copy', t('copy'), () => copy(id), 'accent'),
    ),
  ];
}

function chatContent() {
  return h('div', { class: 'empty-chat' }, h('div', { class: 'mark' }, icon('mark', 34)), h('p', null, t('empty.chat')));
}

export function viewMain() {
  els.side = h('aside', { class: 'side' }, sideContent());
  els.chat = h('section', { class: 'chat' }, chatContent());
  els.main = h('div', { class: 'main' }, els.side, els.chat);
  return els.main;
}

const shown = (el) => S.screen === 'main' && el && el.isConnected;

export function renderSide() {
  if (shown(els.side)) fill(els.side, sideContent());
}

// Without an open chat the chat area holds only its placeholder.
export function renderThread() {
  if (shown(els.chat)) fill(els.chat, chatContent());
}
