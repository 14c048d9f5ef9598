import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fmtDur, fmtTime, initial, nameOf, shortId, timerLabel } from '../../../ui/format.js';
import { S } from '../../../app/state.js';

function inLang(lang, fn) {
  const before = S.lang;
  S.lang = lang;
  try {
    return fn();
  } finally {
    S.lang = before;
  }
}

// Local times are read in the zone set here; Node applies a change of TZ at once.
function inZone(zone, fn) {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    return fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

const ID = '0123456789abcdef'.repeat(4);

describe('fmtDur', () => {
  const cases = [
    // the timer choices
    [30, '30s'], [300, '5m'], [3600, '1h'], [86400, '1d'], [604800, '1w'],
    // weeks only for exact multiples
    [1209600, '2w'], [1814400, '3w'], [691200, '8d'], [604799.5, '7d'], [604801, '8d'],
    // countdowns round up: never 0, the starting value for the first second
    [86399, '24h'], [86399.9, '24h'], [3599, '60m'], [299.5, '5m'], [59.5, '60s'],
    [90000, '2d'], [3601, '2h'], [61, '2m'], [60, '1m'],
    [0.2, '1s'], [0, '1s'], [-5, '1s'], [1.01, '2s'],
  ];
  for (const [sec, want] of cases) {
    test(`${sec} s → ${want}`, () => assert.equal(inLang('en', () => fmtDur(sec)), want));
  }

  test('units come from the current language', () => {
    assert.equal(inLang('ja', () => fmtDur(3600)), '1時間');
    assert.equal(inLang('zh', () => fmtDur(1209600)), '2周');
  });

  test('timerLabel: off for 0, else the duration', () => {
    inLang('en', () => {
      assert.equal(timerLabel(0), 'Off');
      assert.equal(timerLabel(30), '30s');
      assert.equal(timerLabel(604800), '1w');
    });
  });
});

describe('naming', () => {
  test('shortId keeps six characters either side of one ellipsis', () => {
    const s = shortId(ID);
    assert.equal(s, '012345\u2026abcdef');
    assert.equal(s.length, 13);
  });

  test('nameOf: the name, else the short ID', () => {
    assert.equal(nameOf({ id: ID, name: 'Mina' }), 'Mina');
    assert.equal(nameOf({ id: ID, name: '' }), '012345\u2026abcdef');
  });

  const initials = [
    ['emoji outside the BMP stays whole', { id: ID, name: '😀 grin' }, '😀'],
    ['full case mapping may give two letters', { id: ID, name: 'ßtraße' }, 'SS'],
    ['accented letter', { id: ID, name: 'émile' }, 'É'],
    ['Hangul has no case', { id: ID, name: '민아' }, '민'],
    ['markup-like name is just a character', { id: ID, name: '<b>' }, '<'],
    ['no name: first hex character of the ID', { id: 'ab' + ID.slice(2), name: '' }, 'A'],
    ['no name, ID starting with a digit', { id: ID, name: '' }, '0'],
  ];
  for (const [name, c, want] of initials) test(`initial: ${name}`, () => assert.equal(initial(c), want));
});

describe('fmtTime around midnight in the four locales', () => {
  // Viewed at 00:01 on 16 January (no daylight-saving change near).
  const zone = 'America/New_York';
  const at = (d, h, m, y = 2026, mo = 0) => new Date(y, mo, d, h, m).getTime();
  const locales = {
    en: { time: /^11:59\sPM$/u, early: /^12:00\sAM$/u, yesterday: 'yesterday', older: 'Jan 14', lastYear: 'Dec 31' },
    ko: { time: /^(오후|PM)\s11:59$/u, early: /^(오전|AM)\s12:00$/u, yesterday: '어제', older: '1월 14일', lastYear: '12월 31일' },
    ja: { time: /^23:59$/, early: /^0?0:00$/, yesterday: '昨日', older: '1月14日', lastYear: '12月31日' },
    zh: { time: /^23:59$/, early: /^0?0:00$/, yesterday: '昨天', older: '1月14日', lastYear: '12月31日' },
  };
  for (const [lang, want] of Object.entries(locales)) {
    test(lang, () =>
      inZone(zone, () =>
        inLang(lang, () => {
          const now = at(16, 0, 1);
          assert.match(fmtTime(at(16, 0, 0), now), want.early, 'today, just after midnight');
          assert.equal(fmtTime(at(15, 23, 59), now), want.yesterday, '23:59 yesterday');
          assert.equal(fmtTime(at(15, 0, 0), now), want.yesterday, 'start of yesterday');
          assert.equal(fmtTime(at(14, 23, 59), now), want.older, 'two days ago');
          assert.equal(fmtTime(at(31, 12, 0, 2025, 11), now), want.lastYear, 'last year, no year shown');
          assert.match(fmtTime(at(16, 23, 59), now), want.time, 'later today');
          assert.match(fmtTime(at(17, 23, 59), now), want.time, 'a date ahead of today reads as a time');
        }),
      ),
    );
  }
});

test('fmtTime follows a change of time zone while the app runs', () => {
  // 2026-01-15 15:07 UTC: 10:07 in New York, 00:07 the next day in Seoul.
  const ts = Date.UTC(2026, 0, 15, 15, 7);
  const now = Date.UTC(2026, 0, 15, 15, 30);
  inLang('en', () => {
    assert.match(inZone('America/New_York', () => fmtTime(ts, now)), /^10:07\sAM$/u);
    assert.match(inZone('Asia/Seoul', () => fmtTime(ts, now)), /^12:07\sAM$/u);
    assert.equal(inZone('Asia/Seoul', () => fmtTime(ts, Date.UTC(2026, 0, 16, 15, 30))), 'yesterday');
  });
});

describe('fmtTime across daylight-saving changes', () => {
  // [zone, now, ts, form]: local wall times, read in the zone.
  const cases = [
    ['New York, after the 23-hour day', [2026, 2, 9, 0, 1], [2026, 2, 8, 23, 59], 'yesterday'],
    ['New York, start of the 23-hour day', [2026, 2, 9, 0, 1], [2026, 2, 8, 0, 0], 'yesterday'],
    ['New York, before the 23-hour day', [2026, 2, 9, 0, 1], [2026, 2, 7, 23, 59], 'date'],
    ['New York, after the 25-hour day', [2026, 10, 2, 0, 1], [2026, 10, 1, 0, 30], 'yesterday'],
    ['New York, before the 25-hour day', [2026, 10, 2, 23, 59], [2026, 9, 31, 23, 59], 'date'],
    ['New York, during the 25-hour day', [2026, 10, 1, 23, 59], [2026, 10, 1, 0, 0], 'time'],
    ['Lord Howe, half-hour shift', [2026, 9, 5, 0, 1], [2026, 9, 4, 23, 59], 'yesterday'],
    ['Santiago, a day without midnight', [2026, 8, 7, 0, 1], [2026, 8, 6, 23, 59], 'yesterday'],
    ['Santiago, into the day without midnight', [2026, 8, 6, 12, 0], [2026, 8, 5, 23, 59], 'yesterday'],
  ];
  const zones = { 'New York': 'America/New_York', 'Lord Howe': 'Australia/Lord_Howe', Santiago: 'America/Santiago' };
  const formOf = (text) => (text === 'yesterday' ? 'yesterday' : /\d:\d\d/.test(text) ? 'time' : 'date');
  for (const [name, now, ts, form] of cases) {
    test(name, () =>
      inZone(zones[name.split(',')[0]], () =>
        inLang('en', () => assert.equal(formOf(fmtTime(new Date(...ts).getTime(), new Date(...now).getTime())), form)),
      ),
    );
  }
});
