// Alerts for new messages: a banner at the top, a silent system
// notification, and the app's own sound or vibration. An alert never carries
// a name, an ID or a message text, only which kind of message came.
import { S } from './state.js';
import { screen } from './screen.js';

/** The notification modes, in the order settings offer them. */
export const MODES = Object.freeze(['silent', 'vibrate', 'sound']);
export const ALERT_MS = 4000;
export const APP_TITLE = 'Lumrik';
export const TAG_PREFIX = 'lumrik-';
export const VIBRATION = Object.freeze([180, 90, 180]);

// Two sine tones, each with its own gain: times in s from the moment played.
const FLOOR = 0.0001;
const PEAK = 0.25;
export const TONES = Object.freeze([
  { hz: 880, start: 0, peakAt: 0.02, fadeAt: 0.35, stopAt: 0.4 },
  { hz: 1175, start: 0.16, peakAt: 0.18, fadeAt: 0.51, stopAt: 0.56 },
]);

const TEXTS = { new: 'ntf.new', msg: 'ntf.msg' };
const PERMISSIONS = ['granted', 'denied', 'default'];

// One per run, created on the first key or pointer press: the system starts
// audio only after one.
let audio = null;

/** Prepares the audio output; any failure leaves the device without an alert tone. */
export function unlockAudio() {
  try {
    if (!audio) {
      const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Ctx) return;
      audio = new Ctx();
    }
    if (audio.state === 'suspended') audio.resume().catch(() => {});
  } catch {
    // no audio output on this device
  }
}

/** The alert tone; nothing before the audio output runs. */
export function chime() {
  if (!audio || audio.state !== 'running') return;
  try {
    const t0 = audio.currentTime;
    for (const tone of TONES) {
      const at = t0 + tone.start;
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.type = 'sine';
      osc.frequency.value = tone.hz;
      gain.gain.setValueAtTime(FLOOR, at);
      gain.gain.exponentialRampToValueAtTime(PEAK, t0 + tone.peakAt);
      gain.gain.exponentialRampToValueAtTime(FLOOR, t0 + tone.fadeAt);
      osc.connect(gain).connect(audio.destination);
      osc.start(at);
      osc.stop(t0 + tone.stopAt);
    }
  } catch {
    // no tone this time
  }
}

/** The sound or vibration of a notification mode. */
export function signal(mode) {
  if (mode === 'sound') {
    chime();
  } else if (mode === 'vibrate') {
    try {
      globalThis.navigator?.vibrate?.(VIBRATION);
    } catch {
      // cannot vibrate
    }
  }
}

/** The system's permission for notifications, or "none" without a usable service. */
export function systemNotifications() {
  try {
    const p = globalThis.Notification?.permission;
    return PERMISSIONS.includes(p) ? p : 'none';
  } catch {
    return 'none';
  }
}

// Silent: the app makes its own sound, so every mode behaves alike everywhere.
function post(kind, text) {
  try {
    const note = new Notification(APP_TITLE, { body: text, tag: TAG_PREFIX + kind, silent: true });
    note.onclick = () => {
      try {
        globalThis.focus?.();
      } catch {
        // the system keeps the window where it is
      }
      note.close();
    };
  } catch {
    // Some systems post only from a background worker; the banner has shown anyway.
  }
}

/** One alert of kind "new" or "msg"; any other kind counts as "msg". */
export function alertUser(kind) {
  const n = S.data?.notify;
  if (!n || n.on === false) return;
  const k = kind === 'new' ? 'new' : 'msg';
  screen.say(TEXTS[k], ALERT_MS);
  if (systemNotifications() === 'granted') post(k, screen.text(TEXTS[k]));
  signal(n.mode);
}
