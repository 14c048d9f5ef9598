// The once-a-second task of the page: locks an account left alone, erases
// messages whose time ran out, starts a due resend, retries a refused save
// and moves the countdowns on.
// It runs for the life of the page and has nothing to do while no account
// is unlocked.
import { S } from './state.js';
import { env } from './env.js';
import { resendDue } from './send.js';
import { loadEarlier, retrySave, sweepEarlier } from './persist.js';
import { hasOlder } from './ledger.js';
import { changed } from './changed.js';
import { screen } from './screen.js';
import { lockIfIdle } from './idle.js';

export const SWEEP_MS = 1000;

export function sweep() {
  if (!S.data) return;
  const now = env.now();
  if (lockIfIdle(now)) return;
  let removed = false;
  for (const c of Object.values(S.data.contacts)) {
    // Timer notes have no `exp` and stay.
    const kept = c.msgs.filter((m) => !(m.exp > 0 && m.exp <= now));
    if (kept.length !== c.msgs.length) {
      c.msgs = kept;
      removed = true;
      // Its last text gone, a row shows the one before it.
      if (kept.length === 0 && hasOlder(c)) loadEarlier(c).then((added) => added && S.data && changed());
    }
  }
  // Chunks not in memory are read only when one of their messages is due.
  sweepEarlier(now);
  resendDue(now);
  retrySave(now);
  if (removed) changed();
  else screen.tick(now);
}
