// The interface texts in every language, the lookup that fills in their
// placeholders, and the switch between languages.
import { S } from '../app/state.js';
import { store } from '../app/store.js';
import { render } from '../app/router.js';
import { closeSheet } from './sheet.js';

// In the order the language choice offers them; `locale` drives time and date formats.
export const LANGS = [
  { code: 'ko', name: '한국어', locale: 'ko-KR' },
  { code: 'en', name: 'English', locale: 'en-US' },
  { code: 'ja', name: '日本語', locale: 'ja-JP' },
  { code: 'zh', name: '中文', locale: 'zh-CN' },
];

// English is the base language: a text another language lacks is shown in English.
const BASE = 'en';

// The chosen language survives restarts and device erasure under this store key.
export const LANG_KEY = 'lumrik.lang';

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
 * with every `{name}` that `vars` supplies replaced by its value as plain text.
 * The text is scanned once, so a value that itself looks like a placeholder or
 * like a replacement pattern ("$&") is inserted exactly as given; placeholders
 * that `vars` does not name stay as written.
 */
export function t(key, vars) {
  const text = textOf(S.lang, key) || textOf(BASE, key) || key;
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : whole));
}

/** The locale of the current language, for time and date formats. */
export function locale() {
  const lang = LANGS.find((l) => l.code === S.lang) ?? LANGS.find((l) => l.code === BASE);
  return lang.locale;
}

/** Switches the interface to `code`, remembers it and redraws the screen in it. */
export function setLang(code) {
  S.lang = code;
  // A refused write is fine: the language still holds until the app closes.
  store.set(LANG_KEY, code);
  document.documentElement.lang = documentLang(code);
  closeSheet();
  render();
}

// One block per language, every block with the same keys in the same order and
// the same placeholders per key, so that a key reads across languages at a glance.
// The product name stays "Lumrik" in every language.
export const I18N = {
  ko: {
    'u.s': '{n}초',
    'u.m': '{n}분',
    'u.h': '{n}시간',
    'u.d': '{n}일',
    'u.w': '{n}주',
    'step': '{n} / 2 단계',
    'tagline': '전화번호도, 이메일도,\n서버 기록도 없는 메신저.',
  },
  en: {
    // Start-up and stop screens
    'busy.title': 'Already open in another window',
    'busy.body': 'Lumrik runs in one window at a time. Two windows saving the same chats at once could lose messages. Use the window that is already open, or close it and try again.',
    'busy.retry': 'Try again',
    'unsupported.title': 'Lumrik cannot run on this device',
    'unsupported.body': 'The browser component on this device does not support the encryption Lumrik needs (X25519). Update Microsoft Edge WebView2 through Windows Update, or open Lumrik in an up-to-date browser.',
    // Welcome screen
    'tagline': 'No phone number, no email,\nno server records.',
    'f1.t': 'End-to-end encrypted',
    'f1.b': 'Messages are locked on your device and open only on theirs.',
    'f2.t': 'No sign-up details',
    'f2.b': 'A 9-word recovery phrase is your whole account.',
    'f3.t': 'Nothing left behind',
    'f3.b': 'Nodes keep no records, and messages disappear after the time you set.',
    'create': 'Create new account',
    'restore': 'Restore from recovery phrase',
    'lang': 'Language',
    // Onboarding: password, phrase and restore screens
    'step': 'Step {n} of 2',
    'back': 'Back',
    'pass.title': 'App lock password',
    'pass.body': 'Encrypts the keys and chats stored on this device. It is separate from your recovery phrase. If you forget it, you restore with the phrase.',
    'pass.new': 'Password (8+ characters)',
    'pass.again': 'Type it again',
    'pass.hint': 'At least 8 characters, with at least one letter, one number and one symbol.',
    'pass.set': 'Set password',
    'pass.skip': 'Continue without a lock',
    'pass.short': 'Use at least 8 characters.',
    'pass.weak': 'Include at least one letter, one number and one symbol.',
    'pass.mismatch': 'The two passwords differ.',
    'phrase.title': 'Write down your recovery phrase',
    'phrase.body': 'These 9 words are your entire account. You need them to come back with the same ID on another device.',
    'phrase.warn': 'If you lose it, nobody can recover it for you. Anyone who learns it can act as you. Do not screenshot it. Write it on paper.',
    'phrase.check': 'I wrote it down somewhere safe',
    'phrase.copy': 'Copy all 9 words',
    'phrase.copied': 'Recovery phrase copied. Paste it somewhere safe. Lumrik will try to clear the clipboard after 1 minute, but it cannot clear a clipboard history kept by your operating system.',
    'start': 'Start',
    'restore.title': 'Enter recovery phrase',
    'restore.body': 'Type the 9 words separated by spaces.',
    'restore.go': 'Restore',
    'err.count': 'The phrase has 9 words. You entered {n}.',
    'err.word': 'Word {n} is not valid.',
    'err.checksum': 'The phrase does not match. Check for typos.',
    // Unlock and erasing
    'unlock.title': 'Locked',
    'unlock.body': 'Enter your app lock password.',
    'unlock.go': 'Unlock',
    'unlock.warn': 'After 5 wrong passwords, the keys and chats on this device are erased automatically.',
    'unlock.left': 'Wrong password. {n} more wrong attempts will erase this device.',
    'unlock.bad': 'Wrong password.',
    'unlock.forgot': 'Forgot it? Erase this device and restore from your phrase',
    'wiped': 'The password was wrong 5 times, so the keys and chats on this device were erased. With your recovery phrase you can return to the same account.',
    // Main screen
    'chats': 'Chats',
    'myid': 'My ID',
    'copy': 'Copy my ID',
    'copied': 'Copied',
    'newchat': 'New chat',
    'lock': 'Lock',
    'settings': 'Settings',
    'net.ok': 'Connected over a {n}-hop onion path',
    'net.weak': 'Too few nodes, path is {n} hops',
    'net.off': 'Cannot reach any node',
    'net.connecting': 'Connecting to nodes',
    'net.demo': 'Demo network, runs only inside this device',
    'empty.list': 'No chats yet. Get someone’s ID and start a new chat.',
    'empty.chat': 'Select a chat or start a new one.',
    'pill': 'End-to-end encrypted, nothing recorded on nodes',
    'msg.ph': 'Message',
    'send': 'Send',
    'tolist': 'Back to list',
    'sys.timer': 'Disappearing messages: {v}',
    'del.open': 'Delete chat',
    'req.tag': 'New request',
    'req.banner': 'This message is from an ID you do not know.',
    'req.accept': 'Accept',
    'req.delete': 'Delete',
    'req.over': 'Only the first few messages are kept until you accept. Later messages from this ID were not kept.',
    'failed': 'Not sent. Tap to send again',
    'sending': 'Sending',
    'you': 'You',
    // Sheets
    'new.id': 'Their ID (64 hex characters)',
    'new.name': 'Display name (stored only on this device)',
    'new.go': 'Start chat',
    'new.bad': 'An ID is 64 hex characters.',
    'new.self': 'You cannot start a chat with your own ID.',
    'new.demo': 'Fill in the demo contact ID',
    'timer.title': 'Disappearing messages',
    'timer.body': 'After the set time, messages are erased on both devices. The same setting applies to the other person. The clock starts on sending for the sender and on reading for the reader.',
    'timer.off': 'Off',
    'del.title': 'Delete chat',
    'del.body': 'Erases the chat and contact for {name}. This cannot be undone.',
    'del.both': 'Delete on both devices',
    'del.me': 'Delete on my device only',
    'del.note': 'Deletion on the other side is carried out by their app when it receives the request. It cannot undo a screenshot they already took. If they stay offline for a long time, the request may never reach them.',
    'del.fail': 'The delete request could not be sent, so the chat was kept. Check your connection and try again, or delete it on your device only.',
    'cancel': 'Cancel',
    'rename': 'Rename',
    'save': 'Save',
    'close': 'Close',
    'pass.cur': 'Current password',
    'pass.remove': 'Turn lock off',
    'err.vault': 'The app lock could not be saved to this device, so it was not changed. Free up storage (for example, delete old chats) and try again.',
    // Settings
    'set.pass': 'App lock password',
    'set.on': 'On',
    'set.off': 'Off',
    'set.change': 'Change',
    'set.phrase': 'Show recovery phrase',
    'set.phrase.hide': 'Hide recovery phrase',
    'set.nodes': 'Relay nodes',
    'set.nodes.body': 'One starting node address per line. The rest of the node list is fetched from these.',
    'set.path': 'Last path used',
    'set.count': '{n} known nodes',
    'set.demo': 'Use demo network',
    'set.demo.body': 'Runs on 4 virtual nodes inside this device instead of real ones. For trying things out.',
    'set.wipe': 'Erase everything on this device',
    'set.wipe.body': 'Removes keys, chats and settings. Without your recovery phrase you cannot return to this account.',
    'set.wipe.go': 'Erase everything',
    'about': 'This is a prototype. It has not had an outside security audit, so do not rely on it yet for conversations that carry real risk.',
    // Notifications
    'ntf.title': 'Notifications',
    'ntf.on': 'Notify me',
    'ntf.mode.silent': 'Silent',
    'ntf.mode.vibrate': 'Vibrate',
    'ntf.mode.sound': 'Sound',
    'ntf.body': 'Notifications never show the sender or the content. None arrive while the app is locked or closed.',
    'ntf.novib': 'This device does not support vibration.',
    'ntf.sys.on': 'System notifications allowed',
    'ntf.sys.ask': 'System notifications off',
    'ntf.sys.no': 'System notifications unavailable, shown as an in-app banner',
    'ntf.sys.allow': 'Allow',
    'ntf.test': 'Test',
    'ntf.new': 'New message',
    'ntf.msg': 'A message has arrived',
    // Storage
    'err.storage': 'Could not save to this device. If storage is full, recent chats may be lost when the app closes.',
    // Duration units
    'u.s': '{n}s',
    'u.m': '{n}m',
    'u.h': '{n}h',
    'u.d': '{n}d',
    'u.w': '{n}w',
  },
  ja: {
    'u.s': '{n}秒',
    'u.m': '{n}分',
    'u.h': '{n}時間',
    'u.d': '{n}日',
    'u.w': '{n}週間',
    'step': 'ステップ {n} / 2',
    'tagline': '電話番号も、メールも、\nサーバーの記録もないメッセンジャー。',
  },
  zh: {
    'u.s': '{n}秒',
    'u.m': '{n}分钟',
    'u.h': '{n}小时',
    'u.d': '{n}天',
    'u.w': '{n}周',
    'step': '第 {n} 步，共 2 步',
    'tagline': '没有手机号，没有邮箱，\n也没有服务器记录的通讯工具。',
  },
};
