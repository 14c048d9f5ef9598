// The settings sheet: own ID, language, app lock, recovery phrase,
// notifications, relay nodes and erasing. Built once when it opens; the node
// count and path show what was known at that moment.
import { btn, busy, fill, h, iconBtn, toast } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { langPicker } from '../lang-picker.js';
import { copy } from '../clipboard.js';
import { phraseGrid } from '../phrase-grid.js';
import { closeSheet, sheet } from '../sheet.js';
import { rightPassword, sheetPassword } from './password.js';
import { sheetWipe } from './erase.js';
import { renderSide } from '../views/main.js';
import { S } from '../../app/state.js';
import { persist } from '../../app/persist.js';
import { vault } from '../../app/vault.js';
import { startNet } from '../../app/net.js';
import { LUMRIK_DEFAULTS } from '../../app/defaults.js';
import { alertUser, signal, systemNotifications } from '../../app/notify.js';
import { seedToPhrase } from '../../core/index.js';

export const MODES = ['silent', 'vibrate', 'sound'];

const SYS_TEXT = { granted: 'ntf.sys.on', default: 'ntf.sys.ask' };

/** Characters of a node key shown for each hop of the last path. */
const PATH_KEY_CHARS = 6;

const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The node list to store for the text of the node field: null for nothing
 * usable or for exactly the built-in list (so a later build's list takes
 * effect), else the addresses in order, duplicates kept.
 */
export function nodeList(text, builtIn = LUMRIK_DEFAULTS.bootstrap) {
  const pieces = text
    .split(/\s+/)
    .map((p) => p.trim().replace(/\/+$/, ''))
    .filter((p) => p.startsWith('http://') || p.startsWith('https://'));
  if (pieces.length === 0 || sameList(pieces, builtIn)) return null;
  return pieces;
}

const shownNodes = (list) => (Array.isArray(list) && list.length > 0 ? list : LUMRIK_DEFAULTS.bootstrap).join('\n');

const canVibrate = () => typeof globalThis.navigator?.vibrate === 'function';

function row(...kids) {
  return h('div', { class: 'set-row' }, kids);
}

function check(label, on, onchange) {
  return h(
    'label',
    { class: 'check' },
    h('input', { type: 'checkbox', checked: on, onchange: (e) => onchange(e.target.checked) }),
    h('span', null, label),
  );
}

function nodesLine() {
  const client = S.client;
  let text = t('set.count', { n: client ? client.nodes.length : 0 });
  const path = client?.lastPath || [];
  if (path.length > 0) {
    text += ` / ${t('set.path')}: ${path.map((n) => String(n.pub).slice(0, PATH_KEY_CHARS)).join(' → ')}`;
  }
  return h('span', { class: 'muted' }, text);
}

// A failure to ask is ignored; the sheet opens again to show the answer.
async function askSystem() {
  const data = S.data;
  try {
    await globalThis.Notification.requestPermission();
  } catch {
    // the row keeps saying it is not asked yet
  }
  if (S.data === data) sheetSettings();
}

function phraseToggle(box, locked) {
  const showPhrase = async () => {
    const data = S.data;
    const phrase = await seedToPhrase(S.seed);
    if (S.data === data) fill(box, phraseGrid(phrase));
  };
  return async () => {
    if (box.childNodes.length > 0) {
      fill(box);
      return;
    }
    if (!locked) {
      await showPhrase();
      return;
    }
    const field = h('input', {
      type: 'password',
      autocomplete: 'current-password',
      placeholder: t('unlock.body'),
      'aria-label': t('unlock.body'),
    });
    const err = h('p', { class: 'err', role: 'alert' });
    const go = btn('ghost', t('unlock.go'), () =>
      busy(go, async () => {
        if (!field.value) return;
        if (await rightPassword(field, err)) await showPhrase();
      }),
    );
    fill(box, field, err, go);
    field.focus();
  };
}

function notifications() {
  const notify = S.data.notify;
  const novib = h('p', { class: 'sub' }, t('ntf.novib'));
  const showNovib = (mode) => {
    novib.hidden = !(mode === 'vibrate' && !canVibrate());
  };
  const opts = MODES.map((mode) =>
    h(
      'button',
      {
        type: 'button',
        class: mode === notify.mode ? 'seg-opt on' : 'seg-opt',
        role: 'radio',
        'aria-checked': String(mode === notify.mode),
        onclick: () => choose(mode),
      },
      t(`ntf.mode.${mode}`),
    ),
  );
  function choose(mode) {
    if (!S.data) return;
    S.data.notify.mode = mode;
    persist();
    signal(mode);
    MODES.forEach((m, i) => {
      opts[i].classList.toggle('on', m === mode);
      opts[i].setAttribute('aria-checked', String(m === mode));
    });
    showNovib(mode);
  }
  showNovib(notify.mode);
  const sys = systemNotifications();
  return [
    h('h3', null, t('ntf.title')),
    check(t('ntf.on'), notify.on !== false, (on) => {
      if (!S.data) return;
      S.data.notify.on = on;
      persist();
    }),
    h('div', { class: 'seg', role: 'radiogroup', 'aria-label': t('ntf.title') }, opts),
    novib,
    h('p', { class: 'sub' }, t('ntf.body')),
    row(
      h('span', { class: 'muted' }, t(SYS_TEXT[sys] || 'ntf.sys.no')),
      h(
        'span',
        { class: 'set-act' },
        sys === 'default' && btn('ghost sm', t('ntf.sys.allow'), askSystem),
        btn('ghost sm', t('ntf.test'), () => alertUser('msg')),
      ),
    ),
  ];
}

function relayNodes() {
  const area = h('textarea', {
    class: 'mono',
    rows: 3,
    spellcheck: 'false',
    autocapitalize: 'off',
    autocomplete: 'off',
    'aria-label': t('set.nodes'),
  });
  area.value = shownNodes(S.data.bootstrap);
  const save = () => {
    if (!S.data) return;
    S.data.bootstrap = nodeList(area.value);
    area.value = shownNodes(S.data.bootstrap);
    persist();
    startNet();
    toast(t('save'));
  };
  return [
    h('h3', null, t('set.nodes')),
    check(t('set.demo'), S.data.demo === true, (on) => {
      if (!S.data) return;
      S.data.demo = on;
      persist();
      startNet();
      renderSide();
    }),
    h('p', { class: 'sub' }, t('set.demo.body')),
    h('p', { class: 'sub' }, t('set.nodes.body')),
    h('div', { class: 'form' }, area),
    row(nodesLine(), btn('ghost sm', t('save'), save)),
  ];
}

export function sheetSettings() {
  const id = S.identity.id;
  const locked = Boolean(vault()?.salt);
  const box = h('div', { class: 'form phrase-box' });
  return sheet(
    t('settings'),
    h(
      'div',
      { class: 'set' },
      row(h('span', null, t('myid')), iconBtn('copy', t('copy'), () => copy(id), 'accent')),
      h('p', { class: 'mono wrap sub' }, id),
      row(h('span', null, t('lang')), langPicker()),
      row(
        h('span', null, t('set.pass')),
        h('span', { class: 'set-act' }, h('span', { class: 'muted' }, t(locked ? 'set.on' : 'set.off')), btn('ghost sm', t('set.change'), sheetPassword)),
      ),
      row(h('span', null, t('set.phrase')), btn('ghost sm', t('set.phrase'), phraseToggle(box, locked))),
      box,
      notifications(),
      relayNodes(),
      h('h3', null, t('set.wipe')),
      h('p', { class: 'sub' }, t('set.wipe.body')),
      btn('danger', [icon('trash', 18), t('set.wipe')], sheetWipe),
      h('p', { class: 'note' }, t('about')),
    ),
    btn('primary', t('close'), closeSheet),
  );
}
