// The local store: string keys to string values that survive restarts.
//
// Every write also lands in an in-memory map, so that a device whose storage
// refuses writes (full, disabled, private mode) still runs until it closes.
// On reading, the device wins over memory: after a refused write the device's
// older value stays in force, and memory only fills the gaps where the device
// holds nothing. A refused write of a new vault record must not make the
// running app act on a record that will be gone after a restart.

// `device` returns the persistent medium (a Storage-like object) or throws
// when it cannot be reached; it is asked on every call because some
// platforms revoke access while the page runs.
export function createStore(device) {
  const mem = new Map();

  function get(k) {
    try {
      const v = device().getItem(k);
      if (v !== null && v !== undefined) return v;
    } catch {
      // unreadable device: fall through to memory
    }
    return mem.has(k) ? mem.get(k) : null;
  }

  function set(k, v) {
    const text = String(v);
    mem.set(k, text);
    try {
      device().setItem(k, text);
      return true;
    } catch {
      return false;
    }
  }

  function del(k) {
    mem.delete(k);
    try {
      device().removeItem(k);
    } catch {
      // the memory copy is gone; a device that refuses has nothing we can do
    }
  }

  return { get, set, del };
}

export const store = createStore(() => globalThis.localStorage);
