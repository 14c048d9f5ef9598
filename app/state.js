// The application state shared by the whole page. One record, created once
// at start-up; the account fields (`seed`, `identity`, `data`) exist only
// while an account is unlocked, and an account is unlocked exactly while
// `data` is present.
export const S = {
  lang: 'en',
  screen: 'boot',
  tmp: {},
  notice: null,
  seed: null,
  identity: null,
  // The unlocked account's ID in its checked form, the one to hand out.
  checkedId: null,
  data: null,
  client: null,
  sim: null,
  bot: null,
  netToken: 0,
  net: { state: 'connecting', hops: 0 },
  open: null,
  // The first text of the open chat that was unread when it was opened: the
  // "new messages" divider stands above it until another chat is opened.
  newFrom: null,
  // Whether the last save of the account state, and the last write of the
  // vault record, reached the device. The storage banner reads both.
  saveOk: true,
  vaultOk: true,
  // Raised by entering, locking and erasing: a write that began for one
  // account checks it before it lands, so it never undoes a lock or an erase.
  gen: 0,
  // The wrong-password count this run last wrote. A device that loses or
  // refuses our writes must not hand back a lower count than the tries made.
  fails: 0,
  // When this run last counted a try, for the wait before the next one.
  failAt: 0,
};

/** A text of ours not known to have gone: still sending, or failed. */
export const unsent = (m) => m.dir === 'out' && (m.status === 'failed' || m.status === 'sending');

/** The contact record of an account ID, or undefined. */
export function contact(id) {
  const contacts = S.data?.contacts;
  return contacts && Object.hasOwn(contacts, id) ? contacts[id] : undefined;
}

/**
 * A contact record as a chat starts, from either side; the field order is the
 * stored order. `request` marks a sender the user has not accepted yet.
 */
export function newContact(id, now, request) {
  return { id, name: '', timer: 0, timerAt: 0, since: now, request, unread: 0, last: now, msgs: [] };
}
