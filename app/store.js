// The local store: string keys to string values that survive restarts.
//
// Every write also lands in an in-memory map, so that a device whose storage
// refuses writes (full, disabled, private mode) still runs until it closes.
// On reading, the device wins over memory, except for a key whose last write
// or removal the device refused: that memory copy (or its absence) is newer
// than anything the device holds, and letting the older one win would lose
// what was written since (a text written offline, a wrong password counted,
// a right one that cleared the count). Memory also fills the gaps where the
// device holds nothing.
//
// The vault record is the one value written with `propose`: a refused record
// leaves the device's record in force, because a password change the device
// did not keep must not decide which password unlocks the running app.

// `device` returns the persistent medium (a Storage-like object) or throws
// when it cannot be reached; it is asked on every call because some
// platforms revoke access while the page runs.
export function createStore(device) {
  const mem = new Map();
  // Keys whose memory copy is newer than the device's: their last write was refused.
  const newer = new Set();

  function get(k) {
    if (newer.has(k)) return mem.has(k) ? mem.get(k) : null;
    try {
      const v = device().getItem(k);
      if (v !== null && v !== undefined) return v;
    } catch {
      // unreadable device: fall through to memory
    }
    return mem.has(k) ? mem.get(k) : null;
  }

  // True when the device took the value; memory holds it either way.
  function write(k, v) {
    const text = String(v);
    mem.set(k, text);
    try {
      device().setItem(k, text);
      newer.delete(k);
      return true;
    } catch {
      return false;
    }
  }

  /** Writes `v`; after a refusal the memory copy is the one read back. */
  function set(k, v) {
    const ok = write(k, v);
    if (!ok) newer.add(k);
    return ok;
  }

  /**
   * Writes `v`; after a refusal the value in force stays in force: the
   * device's, or none where a removal was refused, a gap memory then fills.
   */
  function propose(k, v) {
    return write(k, v);
  }

  // A removal the device refused reads as done while the app runs: the
  // device's copy is older than the removal.
  function del(k) {
    mem.delete(k);
    try {
      device().removeItem(k);
      newer.delete(k);
    } catch {
      newer.add(k);
    }
  }

  return { get, set, propose, del };
}

export const store = createStore(() => globalThis.localStorage);
