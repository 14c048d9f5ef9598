// The question a text asks while the path has fewer than three hops: send it
// over the shorter path, or let it wait. Waiting is the first choice; closing
// the sheet waits too, and the next text asks again.
import { btn, h } from '../toolkit.js';
import { t } from '../i18n.js';
import { closeChosen, sheet } from '../sheet.js';
import { sendOverShortPath } from '../../app/send.js';

export function sheetShortPath(hops) {
  const send = () => {
    sendOverShortPath();
    closeChosen();
  };
  return sheet(
    t('short.title'),
    h('p', { class: 'sub' }, t('short.body', { n: hops })),
    h('p', { class: 'sub' }, t('short.note')),
    h('div', { class: 'stack' }, btn('primary', t('short.wait'), closeChosen), btn('ghost', t('short.send'), send)),
  );
}
