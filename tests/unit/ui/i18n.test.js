import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import { I18N, t, locale, documentLang } from '../../../ui/i18n.js';
import { LANGS } from '../../../app/lang.js';

const startLang = S.lang;
afterEach(() => {
  S.lang = startLang;
});

// Runs `fn` with `texts` added to (or, with undefined, removed from) the table,
// putting every touched entry back afterwards.
function withTexts(texts, fn) {
  const saved = [];
  for (const [lang, entries] of Object.entries(texts)) {
    for (const [key, text] of Object.entries(entries)) {
      saved.push([lang, key, Object.hasOwn(I18N[lang], key), I18N[lang][key]]);
      if (text === undefined) delete I18N[lang][key];
      else I18N[lang][key] = text;
    }
  }
  try {
    fn();
  } finally {
    for (const [lang, key, had, text] of saved.reverse()) {
      if (had) I18N[lang][key] = text;
      else delete I18N[lang][key];
    }
  }
}

const placeholdersOf = (text) => [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]).sort();

describe('t: which text is taken', () => {
  test('the current language wins when it has the key', () => {
    for (const { code } of LANGS) {
      S.lang = code;
      assert.equal(t('busy.retry'), I18N[code]['busy.retry']);
    }
    S.lang = 'en';
    assert.equal(t('busy.retry'), 'Try again');
  });

  test('a key the language lacks, or holds empty, shows the English text', () => {
    S.lang = 'ja';
    withTexts({ ja: { 'busy.retry': undefined, 'set.on': '' } }, () => {
      assert.equal(t('busy.retry'), 'Try again');
      assert.equal(t('set.on'), 'On');
    });
  });

  test('a language without a block of its own reads English', () => {
    S.lang = 'fr';
    assert.equal(t('busy.retry'), 'Try again');
  });

  test('a key missing everywhere shows the key itself, even one named like an object member', () => {
    for (const key of ['no.such.key', 'constructor', 'toString', '__proto__', 'hasOwnProperty']) {
      for (const { code } of LANGS) {
        S.lang = code;
        assert.equal(t(key), key, `${code} ${key}`);
      }
    }
  });

  test('a key only English holds, with placeholders, is still filled in', () => {
    S.lang = 'ko';
    withTexts({ en: { 'x.only': 'only {n}' } }, () => {
      assert.equal(t('x.only', { n: 4 }), 'only 4');
    });
  });
});

describe('t: placeholders', () => {
  test('fills in the values the caller names and nothing else', () => {
    S.lang = 'en';
    const cases = [
      ['unlock.left', { n: 3 }, 'Wrong password. 3 more wrong attempts will erase this device.'],
      ['step', { n: 1 }, 'Step 1 of 2'],
      ['net.ok', { n: 3 }, 'Connected over a 3\u2011hop onion path'],
      ['sys.timer', { v: '5m' }, 'Disappearing messages: 5m'],
      ['del.body', { name: 'Mina' }, 'Erases the chat and contact for Mina. This cannot be undone.'],
      ['u.w', { n: 2 }, '2w'],
      // falsy values are still values
      ['set.count', { n: 0 }, '0 known nodes'],
      ['del.body', { name: '' }, 'Erases the chat and contact for . This cannot be undone.'],
      // a member the text does not use changes nothing
      ['busy.retry', { n: 5 }, 'Try again'],
      ['u.s', { n: 7, v: 'x', name: 'y' }, '7s'],
    ];
    for (const [key, vars, want] of cases) assert.equal(t(key, vars), want, key);
  });

  test('English counts of one read in the singular; other counts and other languages are unchanged', () => {
    const cases = [
      ['en', 'unlock.left', 1, 'Wrong password. 1 more wrong attempt will erase this device.'],
      ['en', 'unlock.left', 2, 'Wrong password. 2 more wrong attempts will erase this device.'],
      ['en', 'net.weak', 1, 'Only 1 relay node reachable, so your address is less hidden'],
      ['en', 'net.weak', 2, 'Only 2 relay nodes reachable, so your address is less hidden'],
      ['en', 'net.clock', 1, 'This computer’s clock is off by about 1 minute, so nodes refuse it'],
      ['en', 'net.clock', 10, 'This computer’s clock is off by about 10 minutes, so nodes refuse it'],
      ['en', 'set.count', 1, '1 known node'],
      ['en', 'set.count', 0, '0 known nodes'],
      ['en', 'set.count', 1.5, '1.5 known nodes'],
      ['en', 'unlock.wait', 1, 'You can try again in 1 second.'],
      ['en', 'unlock.wait', 8, 'You can try again in 8 seconds.'],
      // a text whose count reads the same for one keeps its only form
      ['en', 'step', 1, 'Step 1 of 2'],
      ['ko', 'set.count', 1, I18N.ko['set.count'].replace('{n}', '1')],
      ['ja', 'unlock.left', 1, I18N.ja['unlock.left'].replace('{n}', '1')],
    ];
    for (const [lang, key, n, want] of cases) {
      S.lang = lang;
      assert.equal(t(key, { n }), want, `${lang} ${key} ${n}`);
    }
    // A language lacking the text falls back to English, singular included.
    S.lang = 'ja';
    withTexts({ ja: { 'set.count': undefined } }, () => {
      assert.equal(t('set.count', { n: 1 }), '1 known node');
    });
  });

  test('a placeholder used twice is replaced at both places', () => {
    S.lang = 'en';
    withTexts({ en: { 'x.twice': '{n} of {n}, {name}' } }, () => {
      assert.equal(t('x.twice', { n: 2, name: 'Ada' }), '2 of 2, Ada');
    });
  });

  test('a placeholder the caller leaves out stays as written, braces included', () => {
    S.lang = 'en';
    const cases = [
      ['del.body', undefined, 'Erases the chat and contact for {name}. This cannot be undone.'],
      ['del.body', null, 'Erases the chat and contact for {name}. This cannot be undone.'],
      ['del.body', {}, 'Erases the chat and contact for {name}. This cannot be undone.'],
      ['del.body', { n: 1 }, 'Erases the chat and contact for {name}. This cannot be undone.'],
      ['unlock.left', { N: 3 }, 'Wrong password. {n} more wrong attempts will erase this device.'],
    ];
    for (const [key, vars, want] of cases) assert.equal(t(key, vars), want, JSON.stringify(vars));
    withTexts({ en: { 'x.two': '{n}/{v}' } }, () => {
      assert.equal(t('x.two', { v: 9 }), '{n}/9');
    });
  });

  test('values are inserted literally, never read as patterns, placeholders or markup', () => {
    S.lang = 'en';
    const body = (name) => `Erases the chat and contact for ${name}. This cannot be undone.`;
    for (const name of ['$&', '$1', '$$', "$'", '$`', '{name}', '{n}', '{other}', '<b>x</b>', '<img src=x onerror=alert(1)>', '}{', 'a\nb']) {
      assert.equal(t('del.body', { name }), body(name), name);
    }
    // A value is not scanned again for the placeholders of later members.
    withTexts({ en: { 'x.pair': '{name}: {n}' } }, () => {
      assert.equal(t('x.pair', { name: '{n}', n: 3 }), '{n}: 3');
      assert.equal(t('x.pair', { n: '{name}', name: 'Ada' }), 'Ada: {name}');
    });
  });

  test('placeholders are filled in every language', () => {
    const cases = [
      ['ko', 'u.m', { n: 5 }, '5분'],
      ['ja', 'u.w', { n: 2 }, '2週間'],
      ['zh', 'u.m', { n: 5 }, '5分钟'],
      ['ko', 'step', { n: 1 }, '1 / 2 단계'],
      ['ja', 'step', { n: 2 }, 'ステップ 2 / 2'],
      ['zh', 'step', { n: 1 }, '第 1 步，共 2 步'],
    ];
    for (const [lang, key, vars, want] of cases) {
      S.lang = lang;
      assert.equal(t(key, vars), want, `${lang} ${key}`);
    }
  });
});

describe('locale and document language', () => {
  test('each language has its locale, and anything else falls back to en-US', () => {
    const cases = [
      ['ko', 'ko-KR'],
      ['en', 'en-US'],
      ['ja', 'ja-JP'],
      ['zh', 'zh-CN'],
      ['fr', 'en-US'],
      ['', 'en-US'],
      [undefined, 'en-US'],
    ];
    for (const [lang, want] of cases) {
      S.lang = lang;
      assert.equal(locale(), want, String(lang));
    }
  });

  test('the document language marks Chinese as simplified and leaves the others as their code', () => {
    const cases = [
      ['ko', 'ko'],
      ['en', 'en'],
      ['ja', 'ja'],
      ['zh', 'zh-Hans'],
    ];
    for (const [code, want] of cases) assert.equal(documentLang(code), want);
  });

  test('the language list is Korean, English, Japanese, Chinese, each named in itself', () => {
    assert.deepEqual(
      LANGS.map((l) => [l.code, l.name]),
      [
        ['ko', '한국어'],
        ['en', 'English'],
        ['ja', '日本語'],
        ['zh', '中文'],
      ],
    );
  });
});

describe('the text table', () => {
  const en = I18N.en;
  const others = LANGS.map((l) => l.code).filter((c) => c !== 'en');

  test('there is one block per language of the list, and no other', () => {
    assert.deepEqual(Object.keys(I18N).sort(), LANGS.map((l) => l.code).sort());
  });

  test('every language holds the same 208 keys, each with a non-empty text', () => {
    assert.equal(Object.keys(en).length, 208);
    for (const { code } of LANGS) {
      const block = I18N[code];
      assert.deepEqual(Object.keys(block).sort(), Object.keys(en).sort(), code);
      for (const [key, text] of Object.entries(block)) {
        assert.equal(typeof text, 'string', `${code} ${key}`);
        assert.notEqual(text.trim(), '', `${code} ${key}`);
      }
    }
  });

  test('every language uses the same placeholders in the same keys', () => {
    for (const code of others) {
      for (const key of Object.keys(en)) {
        assert.deepEqual(placeholdersOf(I18N[code][key]), placeholdersOf(en[key]), `${code} ${key}`);
      }
    }
    // The placeholders callers fill in, and no stray one.
    const used = new Set(Object.values(en).flatMap(placeholdersOf));
    assert.deepEqual([...used].sort(), ['entry', 'n', 'name', 'v', 'when']);
  });

  test('only the tagline breaks its line, once, in every language', () => {
    for (const { code } of LANGS) {
      for (const [key, text] of Object.entries(I18N[code])) {
        const breaks = text.split('\n').length - 1;
        assert.equal(breaks, key === 'tagline' ? 1 : 0, `${code} ${key}`);
      }
    }
  });

  test('the product name reads "Lumrik" wherever the English text names it', () => {
    const count = (text) => text.split('Lumrik').length - 1;
    const naming = Object.keys(en).filter((key) => count(en[key]) > 0);
    assert.ok(naming.length > 0);
    for (const code of others) {
      for (const key of Object.keys(en)) {
        assert.equal(count(I18N[code][key]), count(en[key]), `${code} ${key}`);
      }
    }
  });

  test('units and steps read as each language needs them', () => {
    const rows = {
      'u.s': ['{n}초', '{n}s', '{n}秒', '{n}秒'],
      'u.m': ['{n}분', '{n}m', '{n}分', '{n}分钟'],
      'u.h': ['{n}시간', '{n}h', '{n}時間', '{n}小时'],
      'u.d': ['{n}일', '{n}d', '{n}日', '{n}天'],
      'u.w': ['{n}주', '{n}w', '{n}週間', '{n}周'],
      step: ['{n} / 2 단계', 'Step {n} of 2', 'ステップ {n} / 2', '第 {n} 步，共 2 步'],
      tagline: [
        '전화번호도, 이메일도,\n서버 기록도 없는 메신저.',
        'No phone number, no email,\nno server records.',
        '電話番号も、メールも、\nサーバーの記録もないメッセンジャー。',
        '没有手机号，没有邮箱，\n也没有服务器记录的通讯工具。',
      ],
    };
    const codes = ['ko', 'en', 'ja', 'zh'];
    for (const [key, texts] of Object.entries(rows)) {
      codes.forEach((code, i) => assert.equal(I18N[code][key], texts[i], `${code} ${key}`));
    }
  });
});
