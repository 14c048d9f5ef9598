// The side panel's search: one field over the chat list. While it holds a
// query the list gives way to the results: the chats whose name or ID
// matches, then the messages, newest first, added as the search reads its
// way back through the history. The keyboard stays in the field: the arrows
// move through the results, Enter opens one, Escape clears the field and then
// leaves it. Opening a message opens its chat at that message, marked.
import { els, h, iconBtn } from './toolkit.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { fmtTime } from './format.js';
import { avatar, rowName } from './chat-list.js';
import { S, contact } from '../app/state.js';
import { openChat } from '../app/chats.js';
import { loadEarlier } from '../app/persist.js';
import { hasOlder } from '../app/ledger.js';
import { MAX_HITS, chatHits, followChats, hitRange, parseQuery, searchMessages } from '../app/search.js';

const RESULTS_ID = 'search-results';
// Characters of a message kept before its hit, so the hit shows in one line.
const LEAD = 24;

// The search on screen: its parsed query, the running scan, what follows
// the chats for texts added meanwhile, the result rows (those of chats,
// then those of messages) and the one the arrows stand on. Null while the
// field is empty.
let cur = null;
// The field and the results box of the side panel drawn last.
let ui = null;

/**
 * The search field and its results box, for the side panel; the results box
 * stays hidden until a query. `reveal(id, msgId)` draws the open chat `id`
 * around its message `msgId`.
 */
export function searchBox(reveal) {
  stop();
  const input = h('input', {
    type: 'text',
    class: 'search-input',
    role: 'combobox',
    autocomplete: 'off',
    spellcheck: 'false',
    placeholder: t('search.ph'),
    'aria-label': t('search.ph'),
    'aria-controls': RESULTS_ID,
    'aria-expanded': 'false',
    'aria-autocomplete': 'list',
  });
  const clear = iconBtn('clear', t('search.clear'), () => {
    input.value = '';
    run('');
    input.focus();
  }, 'search-clear');
  clear.hidden = true;
  const field = h('div', { class: 'search' }, icon('search', 16), input, clear);
  const results = h('div', { class: 'results', id: RESULTS_ID, role: 'listbox', 'aria-label': t('search.ph'), hidden: true });
  ui = { input, clear, field, results, reveal };
  input.addEventListener('input', () => run(input.value));
  input.addEventListener('keydown', onFieldKey);
  return { field, results };
}

/** Ctrl+F and Ctrl+K: the field takes the keyboard, what it holds selected. */
export function focusSearch() {
  if (!ui?.input.isConnected) return;
  ui.input.focus();
  ui.input.select();
}

/** The account is left: the running search stops and its hits go. */
export function forgetSearch() {
  stop();
  ui = null;
}

function stop() {
  cur?.scan?.cancel();
  cur = null;
}

function run(query) {
  stop();
  const p = parseQuery(query);
  const { input, clear, results, field } = ui;
  clear.hidden = query === '';
  field.closest('.side')?.classList.toggle('searching', p !== null);
  results.hidden = p === null;
  input.setAttribute('aria-expanded', String(p !== null));
  input.removeAttribute('aria-activedescendant');
  results.replaceChildren();
  if (!p || !S.data) return;
  const search = { p, rows: [], chats: 0, active: -1, msgs: null, note: h('p', { class: 'results-note', role: 'status' }, t('search.busy')) };
  cur = search;
  search.follow = followChats(p);
  const chats = chatHits(S.data.contacts, p);
  search.chats = chats.length;
  if (chats.length > 0) {
    results.append(h('h2', { class: 'results-head' }, t('search.chats')));
    for (const c of chats) results.append(row(search, chatRow(c), () => openChat(c.id)));
  }
  results.append(search.note);
  search.scan = searchMessages(query, {
    onHits(hits) {
      msgsHead(search);
      for (const hit of hits) search.note.before(row(search, msgRow(p, hit), () => openAt(hit.c, hit.m.id)));
    },
    onDone(capped) {
      search.scan = null;
      if (search.rows.length === 0) search.note.textContent = t('search.none');
      else if (capped) search.note.textContent = t('search.cap', { n: MAX_HITS });
      else search.note.remove();
    },
  });
}

/**
 * The chats changed: texts written or received since the search on screen
 * began that match it join its results, at the top of the messages, as the
 * newest.
 */
export function followSearch() {
  const search = cur;
  if (!search || !ui?.results.isConnected) return;
  const hits = search.follow();
  if (hits.length === 0) return;
  const head = msgsHead(search);
  const made = hits.map((hit) => result(msgRow(search.p, hit), () => openAt(hit.c, hit.m.id)));
  head.after(...made.map((r) => r.el));
  search.rows.splice(search.chats, 0, ...made);
  if (search.active >= search.chats) search.active += made.length;
  search.rows.forEach((r, i) => {
    r.el.id = `search-hit-${i}`;
    r.el.setAttribute('aria-selected', String(i === search.active));
  });
  if (search.active >= 0) ui.input.setAttribute('aria-activedescendant', search.rows[search.active].el.id);
  // A search that had found nothing has found something now.
  if (!search.scan && search.note.textContent === t('search.none')) search.note.remove();
}

// The heading of the messages found, made at the first of them: after the
// chats found, before the note while there is one.
function msgsHead(search) {
  if (!search.msgs) {
    search.msgs = h('h2', { class: 'results-head' }, t('search.msgs'));
    if (search.note.isConnected) search.note.before(search.msgs);
    else ui.results.append(search.msgs);
  }
  return search.msgs;
}

// A result as the list and the keyboard know it.
function result(el, open) {
  el.setAttribute('role', 'option');
  el.setAttribute('aria-selected', 'false');
  el.addEventListener('click', open);
  return { el, open };
}

// A result added after the others.
function row(search, el, open) {
  el.id = `search-hit-${search.rows.length}`;
  search.rows.push(result(el, open));
  return el;
}

function chatRow(c) {
  return h(
    'button',
    { type: 'button', class: 'row hit', tabindex: '-1' },
    avatar(c),
    h('span', { class: 'row-main' }, h('span', { class: 'row-top' }, rowName(c))),
  );
}

function msgRow(p, { c, m }) {
  return h(
    'button',
    { type: 'button', class: 'row hit', tabindex: '-1' },
    avatar(c),
    h(
      'span',
      { class: 'row-main' },
      h(
        'span',
        { class: 'row-top' },
        rowName(c),
        h('span', { class: 'row-time' }, fmtTime(m.ts)),
      ),
      h('span', { class: 'row-sub' }, h('span', { class: 'row-prev' }, m.dir === 'out' && `${t('you')}: `, ...snippet(p, m.body))),
    ),
  );
}

// The body on one line with its hit marked; a hit far into it is brought
// near the start, after an ellipsis.
function snippet(p, body) {
  const text = body.replace(/\s+/g, ' ');
  const at = hitRange(p, text);
  if (!at) return [text];
  let from = 0;
  if (at[0] > LEAD) {
    from = at[0] - LEAD;
    // Never half of a surrogate pair.
    if (/[\udc00-\udfff]/.test(text[from])) from -= 1;
  }
  return [from > 0 ? `…${text.slice(from, at[0])}` : text.slice(0, at[0]), h('mark', null, text.slice(at[0], at[1])), text.slice(at[1])];
}

function setActive(i) {
  const search = cur;
  if (!search || search.rows.length === 0) return;
  const to = Math.max(0, Math.min(search.rows.length - 1, i));
  search.rows[search.active]?.el.setAttribute('aria-selected', 'false');
  search.rows[search.active]?.el.classList.remove('active');
  search.active = to;
  const { el } = search.rows[to];
  el.setAttribute('aria-selected', 'true');
  el.classList.add('active');
  el.scrollIntoView({ block: 'nearest' });
  ui.input.setAttribute('aria-activedescendant', el.id);
}

function onFieldKey(e) {
  if (e.isComposing || e.keyCode === 229 || e.altKey || e.ctrlKey || e.metaKey) return;
  const search = cur;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    if (!search) return;
    e.preventDefault();
    setActive(search.active + (e.key === 'ArrowDown' ? 1 : -1));
  } else if (e.key === 'Enter') {
    if (!search || search.rows.length === 0) return;
    e.preventDefault();
    search.rows[Math.max(0, search.active)].open();
  } else if (e.key === 'Escape') {
    // Taken here, so that it does not also close the open chat.
    e.preventDefault();
    if (ui.input.value !== '') {
      ui.input.value = '';
      run('');
    } else {
      leave();
    }
  }
}

// Out of the empty field, to where the person types: the open chat's composer.
function leave() {
  const to = els.chat?.querySelector('.composer textarea');
  if (to) to.focus();
  else ui.input.blur();
}

/**
 * Opens chat `c` at its message `id`: older chunks are read into the chat
 * until the message is among them, then the thread is drawn around it.
 */
async function openAt(c, id) {
  if (contact(c.id) !== c) return;
  if (S.open !== c.id) openChat(c.id);
  const has = () => c.msgs.some((m) => m.id === id);
  while (!has() && hasOlder(c)) {
    if (!(await loadEarlier(c))) break;
    // The chat was left, deleted or locked away meanwhile.
    if (S.open !== c.id || contact(c.id) !== c) return;
  }
  if (has()) ui?.reveal(c.id, id);
}
