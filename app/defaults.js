// The built-in defaults. A build may carry its own relay node list
// (LUMRIK_BOOTSTRAP, replaced at bundle time); without one the app reaches a
// single node on this computer, where a local relay network runs.
const APP_DEFAULTS = { bootstrap: Object.freeze(['http://127.0.0.1:7001']), demo: false };

// Undefined outside a bundle (the logic's own tests), null in a build without the option.
const built = typeof LUMRIK_BOOTSTRAP === 'undefined' ? null : LUMRIK_BOOTSTRAP;

export const LUMRIK_DEFAULTS = Object.freeze({
  ...APP_DEFAULTS,
  ...(Array.isArray(built) ? { bootstrap: Object.freeze([...built]) } : {}),
});
