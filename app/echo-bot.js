// The demo network's echo contact: answers every text it receives with the
// same text, carrying the same timer setting, as a real contact's app would.
import { SEED_LEN, identityFromSeed, sha256, te } from '../core/index.js';
import { LumrikClient } from '../relay/index.js';
import { rid } from './rid.js';

// Fixed, so that the echo contact has the same account ID in every installation.
const ECHO_LABEL = 'lumrik-echo-contact';
/** Pause before each answer, in ms. */
export const ANSWER_DELAY_MS = 700;
/** Pause after each pass, in ms. */
export const PASS_PAUSE_MS = 500;

const sleepFor = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The echo contact's identity. */
export async function echoIdentity() {
  return identityFromSeed((await sha256(te(ECHO_LABEL))).slice(0, SEED_LEN));
}

/** The answer to a text: a fresh message with its body and timer setting. */
export function echoOf(payload, now) {
  const reply = { t: 'msg', id: rid(), ts: now, body: payload.body, ttl: Number(payload.ttl) | 0 };
  if (typeof payload.timerAt === 'number' && payload.timerAt > 0) reply.timerAt = payload.timerAt;
  return reply;
}

/**
 * Starts the echo contact on a demo network.
 * @param {import('../relay/index.js').SimNetwork} net
 * @param {object} [o] for tests
 * @param {(ms: number) => Promise<void>} [o.sleep]
 * @param {() => number} [o.now]
 * @returns {Promise<{id: string, stop(): void}>}
 */
export async function startBot(net, { sleep = sleepFor, now = Date.now } = {}) {
  const me = await echoIdentity();
  const client = new LumrikClient(me, net.transport, [net.bootstrap], { now });
  let alive = true;
  (async () => {
    while (alive) {
      try {
        for (const m of await client.poll()) {
          if (m.payload?.t !== 'msg') continue;
          await sleep(ANSWER_DELAY_MS);
          await client.send(m.sender, echoOf(m.payload, now()));
        }
      } catch {
        // The rest of this batch goes unanswered; it was already deleted.
      }
      await sleep(PASS_PAUSE_MS);
    }
  })();
  return { id: me.id, stop() { alive = false; } };
}
