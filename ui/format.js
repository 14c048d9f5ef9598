// How durations, timer settings, message times, account IDs and contacts are
// shown everywhere in the app.
import { t, locale } from './i18n.js';

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;
const WEEK = 604800;
const DAY_MS = 86400000;

export function shortId(id) {
  return `${id.slice(0, 6)}\u2026${id.slice(-6)}`;
}

export function nameOf(c) {
  return c.name ? c.name : shortId(c.id);
}

// First code point (a character outside the BMP stays whole), upper-cased with
// the full mapping, which may give more than one character (ß → SS).
export function initial(c) {
  const [first = ''] = c.name || c.id || '';
  return first.toUpperCase();
}

// One unit, rounded up: a countdown never reads 0 and shows its starting
// value for its first second. Weeks only for exact multiples, so settings read
// in weeks while running countdowns read in days.
export function fmtDur(sec) {
  if (sec >= WEEK && sec % WEEK === 0) return t('u.w', { n: sec / WEEK });
  if (sec >= DAY) return t('u.d', { n: Math.ceil(sec / DAY) });
  if (sec >= HOUR) return t('u.h', { n: Math.ceil(sec / HOUR) });
  if (sec >= MINUTE) return t('u.m', { n: Math.ceil(sec / MINUTE) });
  return t('u.s', { n: Math.max(1, Math.ceil(sec)) });
}

export function timerLabel(ttl) {
  return ttl > 0 ? fmtDur(ttl) : t('timer.off');
}

function localMidnight(ms) {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Formatters are costly to make, so one set per locale is kept. A formatter
// keeps the time zone it was made in, which would go stale on a laptop that
// travels; so they all work in UTC on the local wall-clock time, which `Date`
// reads from the zone in force at the moment of the call.
const formatters = new Map();

function formattersFor(loc) {
  let f = formatters.get(loc);
  if (!f) {
    f = {
      time: new Intl.DateTimeFormat(loc, { hour: 'numeric', minute: '2-digit', timeZone: 'UTC' }),
      date: new Intl.DateTimeFormat(loc, { month: 'short', day: 'numeric', timeZone: 'UTC' }),
      when: new Intl.DateTimeFormat(loc, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', timeZone: 'UTC' }),
      yesterday: new Intl.RelativeTimeFormat(loc, { numeric: 'auto' }).format(-1, 'day'),
    };
    formatters.set(loc, f);
  }
  return f;
}

const wallClock = (ms) => ms - new Date(ms).getTimezoneOffset() * 60000;

// Days between local calendar dates are rounded, so the 23- and 25-hour days
// of a daylight-saving change still count as one.
export function fmtTime(ts, now = Date.now()) {
  const f = formattersFor(locale());
  const days = Math.round((localMidnight(now) - localMidnight(ts)) / DAY_MS);
  if (days <= 0) return f.time.format(wallClock(ts));
  if (days === 1) return f.yesterday;
  return f.date.format(wallClock(ts));
}

/** A moment as its date and time of day, for what happened once rather than in a thread. */
export function fmtWhen(ts) {
  return formattersFor(locale()).when.format(wallClock(ts));
}
