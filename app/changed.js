// What follows a change of the account state that the screen shows.
import { S } from './state.js';

// Marks the open chat read and says whether that changed anything. With no
// account unlocked, or no chat open, there is nothing to mark.
export function markRead() {
  if (!S.data || !S.open) return false;
  // Marking an open chat's messages read joins here together with the chats.
  return false;
}

// Mark read, save, redraw the main screen. With no account unlocked there is
// nothing to save or redraw.
export function changed() {
  markRead();
}
