// The settings sheet: own ID, language, app lock, recovery phrase,
// notifications, relay nodes and erasing. Built once when it opens; only the
// node count and path follow the network.
import { btn, busy, els, fill, h, iconBtn, toast } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { langPicker } from '../lang-picker.js';
import { copy } from '../clipboard.js';
import { phraseGrid } from '../phrase-grid.js';
import { closeSheet, sheet } from '../sheet.js';
import { rightPassword, sheetPassword } from './password.js';
import { waitNote } from '../fail-wait.js';
import { onEnter } from '../pass-fields.js';
import { sheetWipe } from './erase.js';
import { S, contact } from '../../app/state.js';
import { vault } from '../../app/vault.js';
import { MODES, alertUser, systemNotifications } from '../../app/notify.js';
import { nodesInUse, saveNodes, setDemo, setNotifyMode, setNotifyOn } from '../../app/settings.js';
import { readReceiptsOn, receiptsOn, setReadReceipts, setReceipts } from '../../app/receipts.js';
import { MAX_NAME, myName, setMyName } from '../../app/names.js';
import { SHORTCUTS } from '../shortcuts.js';
import { AUTO_LOCK_CHOICES, autoLock, setAutoLock } from '../../app/idle.js';
import { blockedIds, unblock } from '../../app/block.js';
import { nameOf, shortId, timerLabel } from '../format.js';
import { seedToPhrase } from '../../core/index.js';

const SYS_TEXT = { granted: 'ntf.sys.on', default: 'ntf.sys.ask' };

// Arrow keys in the notification-mode choice: which way each moves.
const ARROWS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/** Characters of a node key shown for each hop of the last path. */
const PATH_KEY_CHARS = 6;

const shownNodes = () => nodesInUse().join('\n');

/** Characters of a refused node entry the message quotes at most. */
const ENTRY_CHARS = 60;
const shortEntry = (entry) => {
  const chars = Array.from(entry);
  return chars.length > ENTRY_CHARS ? `${chars.slice(0, ENTRY_CHARS - 1).join('')}…` : entry;
};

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

function nodesText() {
  const client = S.client;
  let text = t('set.count', { n: client ? client.nodes.length : 0 });
  const path = client?.lastPath || [];
  if (path.length > 0) {
    text += ` / ${t('set.path')}: ${path.map((n) => String(n.pub).slice(0, PATH_KEY_CHARS)).join(' → ')}`;
  }
  return text;
}

// The node count and path follow the network while the sheet is open: the
// loop may still be connecting when it opens.
function nodesLine() {
  els.nodesLine = h('span', { class: 'muted' }, nodesText());
  return els.nodesLine;
}

/** Once a second: the open settings sheet's node line shows what is known now. */
export function tickNodesLine() {
  const el = els.nodesLine;
  if (!el || !el.isConnected) return;
  const text = nodesText();
  if (el.textContent !== text) el.textContent = text;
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

// The button reads "hide" while the box shows anything, the password field included.
function phraseToggle(box, locked) {
  const button = btn('ghost sm', t('set.phrase'), null);
  const show = (...kids) => {
    fill(box, ...kids);
    button.textContent = t(kids.length > 0 ? 'set.phrase.hide' : 'set.phrase');
  };
  const showPhrase = async () => {
    const data = S.data;
    const phrase = await seedToPhrase(S.seed);
    if (S.data === data) show(phraseGrid(phrase));
  };
  button.addEventListener('click', async () => {
    if (box.childNodes.length > 0) {
      show();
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
    const wait = waitNote();
    const go = btn('ghost', t('unlock.go'), () =>
      busy(go, async () => {
        if (!field.value) return;
        if (await rightPassword(field, err, wait)) await showPhrase();
      }),
    );
    onEnter(field, go);
    show(field, err, wait, go);
    field.focus();
  });
  return button;
}

function notifications() {
  const notify = S.data.notify;
  const novib = h('p', { class: 'sub' }, t('ntf.novib'));
  const showNovib = (mode) => {
    novib.hidden = !(mode === 'vibrate' && !canVibrate());
  };
  // A computer that cannot vibrate is not offered it, unless it is the choice kept.
  const modes = MODES.filter((mode) => mode !== 'vibrate' || canVibrate() || notify.mode === 'vibrate');
  const opts = modes.map((mode) =>
    h(
      'button',
      {
        type: 'button',
        class: mode === notify.mode ? 'seg-opt on' : 'seg-opt',
        role: 'radio',
        'aria-checked': String(mode === notify.mode),
        tabindex: mode === notify.mode ? '0' : '-1',
        onclick: () => choose(mode),
        onkeydown: (e) => step(e, mode),
      },
      t(`ntf.mode.${mode}`),
    ),
  );
  function choose(mode) {
    if (!S.data) return;
    setNotifyMode(mode);
    modes.forEach((m, i) => {
      opts[i].classList.toggle('on', m === mode);
      opts[i].setAttribute('aria-checked', String(m === mode));
      opts[i].tabIndex = m === mode ? 0 : -1;
    });
    showNovib(mode);
  }
  // As in any group of radio buttons, the arrow keys move the choice round
  // the group and the focus with it; Tab enters and leaves at the chosen one.
  function step(e, mode) {
    const by = ARROWS[e.key];
    if (!by) return;
    e.preventDefault();
    const i = (modes.indexOf(mode) + by + modes.length) % modes.length;
    choose(modes[i]);
    opts[i].focus();
  }
  showNovib(notify.mode);
  const sys = systemNotifications();
  return [
    h('h3', null, t('ntf.title')),
    check(t('ntf.on'), notify.on !== false, setNotifyOn),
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
    check(t('rcpt.on'), receiptsOn(), setReceipts),
    h('p', { class: 'sub' }, t('rcpt.body')),
    check(t('read.on'), readReceiptsOn(), setReadReceipts),
    h('p', { class: 'sub' }, t('read.body')),
  ];
}

// The name the person's contacts see, saved by its button or by Enter.
function ownName() {
  const field = h('input', {
    type: 'text',
    maxlength: MAX_NAME,
    autocomplete: 'off',
    placeholder: t('me.name.ph'),
    'aria-label': t('me.name'),
  });
  field.value = myName();
  const save = btn('ghost sm', t('save'), () => {
    setMyName(field.value);
    field.value = myName();
    toast(t('saved'));
  });
  onEnter(field, save);
  return [h('h3', null, t('me.name')), row(field, save), h('p', { class: 'sub' }, t('me.name.body'))];
}

// The keys of the main screen, as the table that binds them says.
function keyList() {
  return [
    h('h3', null, t('keys.title')),
    h(
      'dl',
      { class: 'keys' },
      SHORTCUTS.filter((k) => k.what).flatMap((k) => [h('dt', null, h('kbd', null, k.keys)), h('dd', null, t(k.what))]),
    ),
  ];
}

// The idle time after which the account locks by itself; it needs an app
// lock to lock with, and says so while there is none.
function idleLock(locked) {
  const select = h(
    'select',
    { 'aria-label': t('lock.idle'), onchange: (e) => setAutoLock(Number(e.target.value)) },
    AUTO_LOCK_CHOICES.map((s) => h('option', { value: String(s), selected: s === autoLock() }, timerLabel(s))),
  );
  return [row(h('span', null, t('lock.idle')), select), !locked && h('p', { class: 'sub' }, t('lock.idle.need'))];
}

// The blocked IDs, each with the way back; a contact still here shows by its name.
function blockedList() {
  const box = h('div', { class: 'blocked-list' });
  const draw = () => {
    const ids = blockedIds();
    if (ids.length === 0) {
      fill(box, h('p', { class: 'sub' }, t('block.none')));
      return;
    }
    fill(
      box,
      ids.map((id) => {
        const c = contact(id);
        const name = c ? nameOf(c) : shortId(id);
        const again = btn('ghost sm', t('unblock'), () => {
          unblock(id);
          draw();
          box.querySelector('button')?.focus();
        });
        again.setAttribute('aria-label', `${t('unblock')}: ${name}`);
        return row(h('span', { class: c?.name ? null : 'mono' }, name), again);
      }),
    );
  };
  draw();
  return [h('h3', null, t('block.list')), box];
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
  area.value = shownNodes();
  const err = h('p', { class: 'err', role: 'alert' });
  // What was typed stays in the field until it is right.
  const save = () => {
    if (!S.data) return;
    const bad = saveNodes(area.value);
    if (bad !== null) {
      err.textContent = t('set.nodes.bad', { entry: shortEntry(bad) });
      area.setAttribute('aria-invalid', 'true');
      return;
    }
    err.textContent = '';
    area.removeAttribute('aria-invalid');
    area.value = shownNodes();
    toast(t('saved'));
  };
  return [
    h('h3', null, t('set.nodes')),
    check(t('set.demo'), S.data.demo === true, setDemo),
    h('p', { class: 'sub' }, t('set.demo.body')),
    h('p', { class: 'sub' }, t('set.nodes.body')),
    h('div', { class: 'form' }, area, err),
    row(nodesLine(), btn('ghost sm', t('save'), save)),
  ];
}

function reopen() {
  sheetSettings().querySelector('.lang select')?.focus();
}

export function sheetSettings() {
  const id = S.identity.id;
  const checked = S.checkedId;
  const locked = Boolean(vault()?.salt);
  const box = h('div', { class: 'form phrase-box' });
  return sheet(
    t('settings'),
    h(
      'div',
      { class: 'set' },
      row(
        h('span', null, t('myid')),
        h(
          'span',
          { class: 'set-act' },
          iconBtn('copy', t('copy'), () => copy(checked), 'accent'),
          // For apps that take only the 64 characters.
          btn('ghost sm', t('copy.plain'), () => copy(id)),
        ),
      ),
      h('p', { class: 'mono wrap sub' }, checked),
      ownName(),
      // A new language redraws everything; the person stays in settings, where they chose it.
      row(h('span', null, t('lang')), langPicker(reopen)),
      row(
        h('span', null, t('set.pass')),
        h('span', { class: 'set-act' }, h('span', { class: 'muted' }, t(locked ? 'set.on' : 'set.off')), btn('ghost sm', t('set.change'), sheetPassword)),
      ),
      idleLock(locked),
      row(h('span', null, t('set.phrase')), phraseToggle(box, locked)),
      box,
      notifications(),
      blockedList(),
      relayNodes(),
      keyList(),
      h('h3', null, t('set.wipe')),
      h('p', { class: 'sub' }, t('set.wipe.body')),
      btn('danger', [icon('trash', 18), t('set.wipe')], sheetWipe),
      h('p', { class: 'note' }, t('about')),
    ),
    btn('primary', t('close'), closeSheet),
  );
}
