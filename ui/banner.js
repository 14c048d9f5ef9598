// The storage banner: stays up while the device refuses to keep the account
// state or the vault record, because from then on nothing new survives
// closing the app. It is a strip of its own below the screen, never a toast.
import { els, h, layer } from './toolkit.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { S } from '../app/state.js';

export function storageBanner() {
  const show = Boolean(S.data) && (!S.saveOk || !S.vaultOk);
  const up = els.banner && els.banner.isConnected;
  if (up && show) {
    // The language may have changed; the element itself stays.
    els.bannerText.textContent = t('err.storage');
    return;
  }
  if (up) {
    els.banner.remove();
    els.banner = els.bannerText = null;
    return;
  }
  if (!show) return;
  els.bannerText = h('span', null, t('err.storage'));
  els.banner = h('div', { class: 'banner', role: 'alert' }, icon('warn', 16), els.bannerText);
  layer.append(els.banner);
}
