// Retrieves held at a node until mail for their mailbox arrives: one list of
// waiters per mailbox, woken by the store that fills it. A waiter costs one
// timer and one entry; nothing polls. Bounded per mailbox and per node: a
// retrieve beyond the bounds is not held, and is answered at once.

export class MailboxWaiters {
  /** @param {{ maxWaitersPerMailbox: number, maxWaiters: number }} limits */
  constructor(limits) {
    this.limits = limits;
    /** account ID -> Set of wake functions */
    this.boxes = new Map();
    this.size = 0;
  }

  /**
   * Resolves when mail for `id` is stored, `ms` have passed or `signal`
   * aborts, whichever comes first; at once when the bounds are reached.
   * @param {string} id
   * @param {number} ms
   * @param {AbortSignal} [signal]
   */
  wait(id, ms, signal) {
    const list = this.boxes.get(id);
    if (this.size >= this.limits.maxWaiters || (list?.size ?? 0) >= this.limits.maxWaitersPerMailbox) {
      return Promise.resolve();
    }
    if (signal?.aborted) return Promise.resolve();
    return new Promise((resolve) => {
      const waiters = list ?? new Set();
      if (!list) this.boxes.set(id, waiters);
      const wake = () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', wake);
        // Woken once: a store and the timer may both come.
        if (!waiters.delete(wake)) return;
        this.size -= 1;
        if (waiters.size === 0 && this.boxes.get(id) === waiters) this.boxes.delete(id);
        resolve();
      };
      const timer = setTimeout(wake, ms);
      signal?.addEventListener('abort', wake, { once: true });
      waiters.add(wake);
      this.size += 1;
    });
  }

  /** Wakes every retrieve waiting on `id`. */
  wake(id) {
    const waiters = this.boxes.get(id);
    if (waiters) for (const w of [...waiters]) w();
  }

  /** Wakes every waiter, so that a node being dropped holds nothing. */
  clear() {
    for (const id of [...this.boxes.keys()]) this.wake(id);
  }
}
