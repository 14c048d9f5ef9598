// The side panel's pieces: the status line, the chat rows and their previews.
import { btn, h } from './toolkit.js';
import { t } from './i18n.js';
import { fmtTime, initial, nameOf, timerLabel } from './format.js';
import { icon } from './icons.js';
import { copy } from './clipboard.js';
import { timerChip, verifiedMark } from './chips.js';
import { isBlocked } from '../app/block.js';
import { APP_TITLE } from '../app/notify.js';
import { suggestionOf } from '../app/names.js';
import { lastOf } from '../app/ledger.js';

/** Newest activity first; equal times keep the order the chats were added in. */
export function chatOrder(contacts) {
  return Object.values(contacts).sort((a, b) => (b.last || 0) - (a.last || 0));
}

/** The window's title: the product's name, after the count of unread texts while there are any. */
export function unreadTitle(contacts) {
  let n = 0;
  for (const c of Object.values(contacts || {})) n += c.unread > 0 ? c.unread : 0;
  return n > 0 ? `(${n}) ${APP_TITLE}` : APP_TITLE;
}

/** A chat's one-line preview, from its last entry. */
export function preview(c) {
  const m = lastOf(c);
  if (!m) return '';
  if (m.dir === 'sys') return t('sys.timer', { v: timerLabel(m.v) });
  if (m.dir === 'out') return `${t('you')}: ${m.body}`;
  return m.body;
}

/**
 * The status line's class and text for connection status `net`; `agreed`
 * says the person lets texts go over a path shorter than three hops.
 */
export function statusOf(net, demo, agreed) {
  if (demo && net.state === 'ok') return { cls: 'demo', text: t('net.demo') };
  if (net.state === 'ok' && net.hops >= 3) return { cls: 'ok', text: t('net.ok', { n: net.hops }) };
  if (net.state === 'ok') return { cls: 'weak', text: t(agreed ? 'net.weak' : 'net.wait', { n: net.hops }) };
  if (net.state === 'connecting') return { cls: 'wait', text: t('net.connecting') };
  if (net.state === 'clock') return { cls: 'off', text: net.minutes ? t('net.clock', { n: net.minutes }) : t('net.clock.any') };
  return { cls: 'off', text: t('net.off') };
}

export function avatar(c, sm) {
  return h('span', { class: sm ? 'avatar sm' : 'avatar', 'aria-hidden': 'true' }, initial(c));
}

/**
 * What a chat's row is drawn from, for telling whether it must be drawn
 * again: `on` (the open chat), the contact's own fields, its last entry and
 * `day` (a new day turns a time of day into "yesterday").
 */
export function rowSig(c, on, day) {
  const last = lastOf(c);
  return [on, c.name, suggestionOf(c), c.verified === true, isBlocked(c.id), c.unread, c.request, c.timer, hasDraft(c, on), last, last?.dir, last?.body, last?.v, last?.ts, day];
}

// A text typed and not sent, in a chat other than the one in front of the person.
const hasDraft = (c, on) => !on && typeof c.draft === 'string' && c.draft !== '';

/** A row's name: the one given here, else the account ID in the monospace face. */
export const rowName = (c) => h('span', { class: c.name ? 'row-name' : 'row-name mono' }, nameOf(c));

/** One row of the chat list; `open` is the handler for a press. */
export function chatRow(c, on, open) {
  const last = lastOf(c);
  return h(
    'button',
    { type: 'button', class: on ? 'row on' : 'row', onclick: () => open(c.id) },
    avatar(c),
    h(
      'span',
      { class: 'row-main' },
      h(
        'span',
        { class: 'row-top' },
        rowName(c),
        // Their own word for themselves, never in the name's place.
        suggestionOf(c) && h('span', { class: 'row-says' }, `~${suggestionOf(c)}`),
        c.verified && verifiedMark(),
        h('span', { class: 'row-time' }, last ? fmtTime(last.ts) : ''),
      ),
      h(
        'span',
        { class: 'row-sub' },
        hasDraft(c, on) && h('span', { class: 'row-draft' }, t('draft')),
        h('span', { class: 'row-prev' }, hasDraft(c, on) ? c.draft : preview(c)),
        c.request && h('span', { class: 'tag-req' }, t('req.tag')),
        isBlocked(c.id) && h('span', { class: 'tag-blocked' }, t('blocked.tag')),
        c.timer > 0 && timerChip(c.timer),
        c.unread > 0 && h('span', { class: 'badge' }, String(c.unread)),
      ),
    ),
  );
}

/**
 * The note of a chat the other side deleted on both devices (`note`: `id`,
 * `name` as it was given here, `at`, `draft`); `dismiss` and `restart` take
 * the note's account ID. A reply that was being written stands in the note
 * with a way to copy it and one to start a new chat that holds it.
 */
export function goneRow(note, dismiss, restart) {
  const text = t('gone.note', { name: nameOf(note) });
  const label = (key) => ({ 'aria-label': `${t(key)}: ${text}` });
  const close = btn('ghost sm', t('gone.dismiss'), () => dismiss(note.id), label('gone.dismiss'));
  // A note takes the focus from the composer the deletion closed; keys typed
  // on meanwhile must not press one of its buttons.
  if (!note.draft) {
    return h(
      'div',
      { class: 'gone', tabindex: '-1' },
      h('span', { class: 'avatar gone-ic', 'aria-hidden': 'true' }, icon('trash', 18)),
      h('p', { class: 'gone-text' }, text),
      close,
    );
  }
  return h(
    'div',
    { class: 'gone with-draft', tabindex: '-1' },
    h('span', { class: 'avatar gone-ic', 'aria-hidden': 'true' }, icon('trash', 18)),
    h(
      'div',
      { class: 'gone-main' },
      h('p', { class: 'gone-text' }, text),
      h('p', { class: 'gone-draft' }, h('span', { class: 'row-draft' }, t('draft')), ' ', note.draft),
      h(
        'div',
        { class: 'gone-acts' },
        btn('ghost sm', t('gone.copy'), () => copy(note.draft), label('gone.copy')),
        btn('ghost sm', t('gone.restart'), () => restart(note.id), label('gone.restart')),
        close,
      ),
    ),
  );
}
