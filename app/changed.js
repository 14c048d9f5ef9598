// What follows a change of the account state that the screen shows.
import { S, contact } from './state.js';
import { persist } from './persist.js';
import { env } from './env.js';
import { screen } from './screen.js';
import { touch } from './ledger.js';
import { noteRead, readReceiptsOn, sendReceiptsSaved } from './receipts.js';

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
  // A request chat is never told that it was read.
  const tell = !c.request && readReceiptsOn();
  let told = false;
  for (const m of c.msgs) {
    if (m.dir !== 'in' || m.read) continue;
    m.read = true;
    if (m.ttl > 0) m.exp = now + m.ttl * 1000;
    if (tell && typeof m.pid === 'string') {
      noteRead(c.id, m.pid);
      told = true;
    }
    any = true;
  }
  if (any) touch(c);
  // Every caller asks for a save right after this returns; the receipts go
  // once that save (which holds the texts themselves) is done.
  if (told) queueMicrotask(sendReceiptsSaved);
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
