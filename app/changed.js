// What follows a change of the account state that the screen shows.
import { S, contact } from './state.js';
import { persist } from './persist.js';
import { env } from './env.js';
import { screen } from './screen.js';
import { touch } from './ledger.js';

/**
 * Marks the open chat read, when the window is shown, and says whether that
 * changed anything. Reading starts the reader's countdown of disappearing
 * texts; the sender's started when they were written.
 */
export function markRead() {
  const c = S.open ? contact(S.open) : undefined;
  if (!c || env.hidden()) return false;
  let any = false;
  if (c.unread > 0) {
    c.unread = 0;
    any = true;
  }
  const now = env.now();
  for (const m of c.msgs) {
    if (m.dir !== 'in' || m.read) continue;
    m.read = true;
    if (m.ttl > 0) m.exp = now + m.ttl * 1000;
    any = true;
  }
  if (any) touch(c);
  return any;
}

/** Mark read, save, redraw; `stick` scrolls the open thread to its end. */
export function changed(stick) {
  markRead();
  persist();
  if (S.screen !== 'main') return;
  // The thread first: it asks where its reader is, which is cheap only
  // while nothing else on the screen has changed yet.
  screen.thread(stick);
  screen.chats();
}
