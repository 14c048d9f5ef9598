// What the logic tells the screen. The logic never draws: it announces what
// changed through these hooks, which the view fills when the page starts.
// Until then (and in the logic's own tests) each does nothing, so no code
// here needs to know whether a page exists.
const none = () => {};

export const screen = {
  /** Draw the current screen (`S.screen`) anew. */
  render: none,
  /** The chat list changed: rows, their order or the open chat. */
  chats: none,
  /** The open chat changed; `stick` keeps its thread at the newest message. */
  thread: none,
  /** The connection status changed. */
  status: none,
  /** Whether the device keeps what is saved changed (the storage banner). */
  storage: none,
  /** Close any open sheet. */
  closeSheet: none,
  /** The text of key `key` in the current language; the system's notices need it. */
  text: (key) => key,
  /** Show the text of key `key` at the top for `ms` milliseconds. */
  say: none,
  /** A text waits because the path has only `hops` hops: ask whether to send over it. */
  askShortPath: none,
  /**
   * The account was dropped (locked or erased): let go of everything drawn
   * from it, so that none of its chats, names or drafts stays in memory.
   */
  dropped: none,
  /** Once a second: the countdowns move on, `now` in ms. */
  tick: none,
};
