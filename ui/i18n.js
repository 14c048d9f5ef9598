// The lookup of interface texts: the current language's text for a key,
// with its placeholders filled in.
import { S } from '../app/state.js';
import { BASE, LANGS } from '../app/lang.js';
import { ko } from './texts/ko.js';
import { en, enOne } from './texts/en.js';
import { ja } from './texts/ja.js';
import { zh } from './texts/zh.js';

/** The text tables by language code. */
export const I18N = { ko, en, ja, zh };

// Texts whose count reads differently for one, by language: English only;
// the other languages say a count the same way for every number.
const ONE = { en: enOne };

// The document's language tag for a language code. Our Chinese is simplified,
// which the bare "zh" does not say (fonts and screen readers pick by script).
export function documentLang(code) {
  return code === 'zh' ? 'zh-Hans' : code;
}

// Own properties only: a key such as "constructor" must not reach Object.prototype.
function textOf(lang, key) {
  const block = Object.hasOwn(I18N, lang) ? I18N[lang] : null;
  return block && Object.hasOwn(block, key) ? block[key] : '';
}

const PLACEHOLDER = /\{([^{}]*)\}/g;

/**
 * The text for `key` in the current language (else English, else the key itself),
 * in its form for one where the language has one and `vars.n` calls for it,
 * with every `{name}` that `vars` supplies replaced by its value as plain text.
 * The text is scanned once, so a value that itself looks like a placeholder or
 * like a replacement pattern ("$&") is inserted exactly as given; placeholders
 * that `vars` does not name stay as written.
 */
export function t(key, vars) {
  const lang = textOf(S.lang, key) ? S.lang : BASE;
  const text = (vars && singular(lang, key, vars.n)) || textOf(lang, key) || key;
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : whole));
}

const pluralRules = new Map();

// The text for one, when the language has one for `key` and the language's
// plural rules call `n` "one".
function singular(lang, key, n) {
  const one = ONE[lang];
  if (typeof n !== 'number' || !one || !Object.hasOwn(one, key)) return '';
  const loc = LANGS.find((l) => l.code === lang).locale;
  if (!pluralRules.has(loc)) pluralRules.set(loc, new Intl.PluralRules(loc));
  return pluralRules.get(loc).select(n) === 'one' ? one[key] : '';
}

/** The locale of the current language, for time and date formats. */
export function locale() {
  const lang = LANGS.find((l) => l.code === S.lang) ?? LANGS.find((l) => l.code === BASE);
  return lang.locale;
}
