// The interface language: which ones there are, which one a start picks, and
// switching between them. The texts themselves belong to the view.
import { S } from './state.js';
import { store } from './store.js';
import { screen } from './screen.js';

// In the order the language choice offers them; `locale` drives time and date formats.
export const LANGS = [
  { code: 'ko', name: '한국어', locale: 'ko-KR' },
  { code: 'en', name: 'English', locale: 'en-US' },
  { code: 'ja', name: '日本語', locale: 'ja-JP' },
  { code: 'zh', name: '中文', locale: 'zh-CN' },
];

// English is the base language: a text another language lacks is shown in English.
export const BASE = 'en';

// The chosen language survives restarts and device erasure under this store key.
export const LANG_KEY = 'lumrik.lang';

const isLang = (code) => LANGS.some((l) => l.code === code);

/**
 * The saved choice, else the system's language (`system`, a tag such as
 * "ko-KR"), else English. The result is not saved: only the user's own choice is.
 */
export function pickLang(system) {
  const saved = store.get(LANG_KEY);
  const sys = String(system || BASE).slice(0, 2).toLowerCase();
  if (isLang(saved)) return saved;
  if (isLang(sys)) return sys;
  return BASE;
}

/** Switches the interface to `code`, remembers it and draws the screen in it. */
export function setLang(code) {
  S.lang = code;
  // A refused write is fine: the language still holds until the app closes.
  store.set(LANG_KEY, code);
  screen.closeSheet();
  screen.render();
}
