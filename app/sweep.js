// The once-a-second task of the page: erases messages whose time ran out,
// resends what is due and retries a failed save. It runs for the life of the
// page and has nothing to do while no account is unlocked.
import { S } from './state.js';

export const SWEEP_MS = 1000;

export function sweep() {
  if (!S.data) return;
  // The unlocked account's work (expiry, resends, save retries, countdown
  // labels) joins here together with the account state itself.
}
