// What the messaging logic reads from its surroundings: the clock, whether the
// window is shown and focused, and how a pause is waited out. One place, so
// that the logic's own tests can replace them and step through time.
const doc = () => globalThis.document;

export const env = {
  now: () => Date.now(),
  // Minimised or otherwise not shown. Outside a page there is no window to hide.
  hidden: () => doc()?.visibilityState === 'hidden',
  focused: () => Boolean(doc()?.hasFocus?.()),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};
