// The disappearing-message timer of a chat. It opens on the current setting,
// and a choice sends the keyboard to the composer: a space meant for a text
// must never reopen the sheet and pick another setting.
import { btn, h } from '../toolkit.js';
import { icon } from '../icons.js';
import { t } from '../i18n.js';
import { timerLabel } from '../format.js';
import { closeChosen, closeSheet, sheet } from '../sheet.js';
import { TIMERS, setTimer } from '../../app/send.js';

export function sheetTimer(c) {
  return sheet(
    t('timer.title'),
    h('p', { class: 'sub' }, t('timer.body')),
    h(
      'div',
      { class: 'opts' },
      TIMERS.map((v) => {
        const on = v === c.timer;
        // Choosing the current value closes the sheet and changes nothing.
        return h(
          'button',
          {
            type: 'button',
            class: on ? 'opt on' : 'opt',
            'aria-pressed': String(on),
            'data-autofocus': on || null,
            onclick: () => {
              setTimer(c, v);
              closeChosen();
            },
          },
          h('span', null, timerLabel(v)),
          on && icon('check', 18),
        );
      }),
    ),
    h('div', { class: 'stack' }, btn('link', t('cancel'), closeSheet)),
  );
}
