// Alerts for new messages. The system starts audio only after a touch or a
// key press in the window, so the output is prepared on every one of them.

let audio = null;

// Any failure leaves the device without an alert tone, nothing worse.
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
