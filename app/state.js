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
  data: null,
  client: null,
  sim: null,
  bot: null,
  netToken: 0,
  net: { state: 'connecting', hops: 0 },
  open: null,
  // Whether the last save of the account state, and the last write of the
  // vault record, reached the device. The storage banner reads both.
  saveOk: true,
  vaultOk: true,
};
