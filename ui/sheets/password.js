// Setting, changing or removing the app-lock password of the open account.
// With a lock set, nothing changes without the current password, and every
// wrong one counts toward erasing the device.
import { btn, busy, h, toast } from '../toolkit.js';
import { t } from '../i18n.js';
import { closeSheet, sheet } from '../sheet.js';
import { onEnter, passFields } from '../pass-fields.js';
import { S } from '../../app/state.js';
import { vault } from '../../app/vault.js';
import { MAX_FAILS, fails } from '../../app/fails.js';
import { checkPassword, setLock } from '../../app/lock.js';
import { countDown, waitNote } from '../fail-wait.js';

/**
 * Checks the typed current password against the vault. True when it is
 * right; otherwise says how many tries are left and counts down the wait
 * before the next one in `wait`, while the account is still the one this
 * sheet was opened for (a fifth wrong one erases it).
 */
export async function rightPassword(field, err, wait) {
  const data = S.data;
  const seed = await checkPassword(field.value);
  if (seed instanceof Uint8Array) return S.data === data;
  if (seed === null && S.data && S.data === data) {
    err.textContent = t('unlock.left', { n: MAX_FAILS - fails() });
    countDown(wait);
    field.select();
  }
  return false;
}

export function sheetPassword() {
  const locked = Boolean(vault()?.salt);
  const err = h('p', { class: 'err', role: 'alert' });
  const wait = locked ? waitNote() : null;
  const current = locked
    ? h('input', {
        type: 'password',
        autocomplete: 'current-password',
        placeholder: t('pass.cur'),
        'aria-label': t('pass.cur'),
        'data-autofocus': true,
      })
    : null;

  // `pass` null removes the lock.
  async function saveLock(pass) {
    err.textContent = '';
    if (locked) {
      if (!current.value) {
        current.focus();
        return;
      }
      if (!(await rightPassword(current, err, wait))) return;
    }
    const data = S.data;
    if (!data) return;
    const ok = await setLock(pass);
    // Locked or erased while the record was written: nothing left to tell.
    if (S.data !== data) return;
    if (!ok) {
      // The device kept the record it had: the lock is as it was.
      err.textContent = t('err.vault');
      return;
    }
    closeSheet();
    toast(`${t('set.pass')}: ${t(pass ? 'set.on' : 'set.off')}`);
  }

  const fields = passFields((pass) => saveLock(pass), !locked);
  const setBtn = btn('primary', t('pass.set'), () => busy(setBtn, () => fields.submit()));
  fields.button = setBtn;
  if (current) onEnter(current, setBtn);
  const removeBtn = locked && btn('ghost', t('pass.remove'), () => busy(removeBtn, () => saveLock(null)));

  return sheet(
    t('pass.title'),
    h('p', { class: 'sub' }, t('pass.body')),
    h('p', { class: 'sub' }, t('unlock.warn')),
    h('div', { class: 'form' }, current, err, wait, fields.els),
    h('div', { class: 'stack' }, setBtn, removeBtn, btn('link', t('cancel'), closeSheet)),
  );
}
