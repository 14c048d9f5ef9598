// The network loop: while an account is open it refreshes the node
// directory, fetches the mailbox, hands every message to incoming processing,
// alerts, waits until the changed account state is on the device, and only
// then lets the nodes delete what was fetched. At most one loop is live: each
// start stops the previous one, and a superseded loop ends at its next check
// of the token without touching the account.
import { S } from './state.js';
import { loadLatest, saving } from './persist.js';
import { LUMRIK_DEFAULTS } from './defaults.js';
import { handleIncoming } from './incoming.js';
import { resend, sendHeld } from './send.js';
import { changed } from './changed.js';
import { alertUser } from './notify.js';
import { env } from './env.js';
import { HttpTransport, LumrikClient, MAX_PARTS, SimNetwork, WAIT_MAX_MS } from '../relay/index.js';
import { startBot } from './echo-bot.js';
import { screen } from './screen.js';
import { askAnotherClock, clockFault } from './clock.js';
import { edits } from './ledger.js';
import { checkNotes } from './restored.js';

/** The directory is fetched again once the last refresh is older than this. */
export const REFRESH_MS = 60000;
export const PAUSE_DEMO_MS = 800;
export const PAUSE_HIDDEN_MS = 12000;
export const PAUSE_MS = 3000;
export const DEMO_NODES = 4;

// Alerts of one run of parts go out in this order, at most one of each kind.
const ALERT_ORDER = ['new', 'msg'];

// How a cycle ended, which decides the next one: the next part of a full
// mailbox at once; an empty answer, or messages all saved and deleted, after
// which the next fetch may wait at the node for mail; anything else pauses.
const AGAIN = 'again';
const IDLE = 'idle';
const DELIVERED = 'delivered';
const PAUSE = 'pause';

/** How the loop makes its transport, demo network, echo contact and client; tests replace them. */
export const netParts = {
  http: () => new HttpTransport(),
  sim: () => SimNetwork.create(DEMO_NODES),
  bot: (sim) => startBot(sim),
  client: (identity, transport, bootstrap) => new LumrikClient(identity, transport, bootstrap),
};

const live = (token) => S.netToken === token;

// Ends the live loop's request in flight, so that a fetch held at a node
// stops at once rather than when the node answers.
let inFlight = null;

/** Stops the running loop (at its next check), the demo network and the echo contact. */
export function stopNet() {
  S.netToken += 1;
  inFlight?.abort();
  inFlight = null;
  S.sim?.stop();
  S.bot?.stop();
  S.sim = null;
  S.bot = null;
  // Sends under way end now rather than at their timeout, and let go of the account's identity.
  S.client?.close();
  S.client = null;
}

/**
 * Sets the connection status; being connected again lets unsent messages
 * skip their pauses. The state "clock" (nodes refuse this computer's time)
 * carries `minutes`, about how far off the clock is, or null when unknown.
 */
export function setNet(state, hops, minutes = null) {
  if (S.net.state === state && S.net.hops === hops && (S.net.minutes ?? null) === minutes) return;
  if (state === 'ok' && S.net.state !== 'ok') resend.clear();
  S.net = state === 'clock' ? { state, hops, minutes } : { state, hops };
  screen.status();
}

/** Stops any running loop and starts a new one for the open account; callers do not wait. */
export function startNet() {
  stopNet();
  const token = S.netToken;
  // Directly, not through setNet: a start clears no resend pauses.
  S.net = { state: 'connecting', hops: 0 };
  screen.status();
  run(token);
}

// The account's own node list when it has one, else the built-in list.
function bootstrapOf(data) {
  const own = Array.isArray(data.bootstrap) ? data.bootstrap.filter((u) => typeof u === 'string') : [];
  return own.length > 0 ? own : [...LUMRIK_DEFAULTS.bootstrap];
}

// The demo network and its echo contact, or null when the loop was
// superseded while they were built (then they are stopped at once).
async function demo(token) {
  const sim = await netParts.sim();
  let bot;
  try {
    bot = await netParts.bot(sim);
  } catch (e) {
    sim.stop();
    throw e;
  }
  if (!live(token)) {
    bot.stop();
    sim.stop();
    return null;
  }
  S.sim = sim;
  S.bot = bot;
  return sim;
}

// One alert per kind for a whole run of parts, raised when the run ends: a
// full mailbox drained in many parts is one arrival, not a banner and a
// sound for each part.
function alertRun(kinds) {
  for (const kind of ALERT_ORDER) if (kinds.has(kind)) alertUser(kind);
  kinds.clear();
}

async function run(token) {
  const demoMode = S.data?.demo === true;
  let transport;
  let bootstrap;
  try {
    if (demoMode) {
      const sim = await demo(token);
      if (!sim) return;
      transport = sim.transport;
      bootstrap = [sim.bootstrap];
    } else {
      transport = netParts.http();
      bootstrap = bootstrapOf(S.data);
    }
  } catch {
    // The demo network could not be built; the status says so.
    if (live(token)) setNet('off', 0);
    return;
  }
  if (!live(token)) return;
  const client = netParts.client(S.identity, transport, bootstrap);
  S.client = client;
  const ctl = new AbortController();
  inFlight = ctl;
  const state = { client, refreshedAt: 0, from: null, parts: 0, kinds: new Set(), wait: false, heard: null, credit: 0, signal: ctl.signal };
  while (live(token)) {
    let outcome = PAUSE;
    const began = env.now();
    try {
      outcome = await cycle(token, state);
    } catch (e) {
      if (!live(token)) return;
      await askAnotherClock(e, transport, client.nodes);
      if (!live(token)) return;
      const clock = clockFault(e, transport.skew?.() ?? null);
      if (clock) {
        client.nodes = [];
        setNet('clock', 0, clock.minutes);
      } else if (await anyAnswers(client, state)) {
        if (live(token) && S.net.state !== 'ok') setNet('connecting', 0);
      } else if (live(token)) {
        client.nodes = [];
        setNet('off', 0);
      }
    }
    if (!live(token)) return;
    // A run of parts ends in one alert of each kind, before the loop pauses
    // or waits at its node for more.
    if (outcome !== AGAIN) alertRun(state.kinds);
    // After a refused save, a failed deletion or a failure the next fetch
    // does not wait and the pause comes whole, so the loop can never spin.
    state.wait = outcome === IDLE || outcome === DELIVERED;
    if (outcome === AGAIN || (outcome === DELIVERED && state.parts < MAX_PARTS)) {
      state.parts += 1;
      continue;
    }
    state.parts = 0;
    // Decided now: showing the window during a long pause does not shorten it.
    const pause = demoMode ? PAUSE_DEMO_MS : env.hidden() ? PAUSE_HIDDEN_MS : PAUSE_MS;
    // The time a node held an empty answer counts as pause, and what it held
    // beyond one pause counts toward the next empty check (up to one pause):
    // a check of a node outside the swarm, which holds nothing, then follows
    // a held one without a pause that would keep texts back. An idle client
    // still asks no more often than one whose nodes never wait.
    const rest = outcome === IDLE ? pause - (env.now() - began) - state.credit : pause;
    state.credit = Math.min(pause, Math.max(0, -rest));
    if (rest > 0) await env.sleep(rest);
  }
}

/**
 * After a failed cycle: whether any node still answers. A node of the path
 * or the swarm may be down while others serve, and "Cannot reach any node"
 * must then not be said; the directory asked again tells. A directory that
 * answered or failed during this very cycle is not asked again. The status stays as it was, and a
 * connection never made yet keeps saying it is connecting.
 */
async function anyAnswers(client, state) {
  if (state.heard !== null) return state.heard;
  try {
    await client.refresh();
    state.refreshedAt = env.now();
    return true;
  } catch {
    return false;
  }
}

// One cycle, ending in one of the outcomes above. Messages are deleted from
// the nodes only once their effect is saved.
async function cycle(token, state) {
  const { client } = state;
  // Whether the directory answered in this cycle; null while not asked.
  state.heard = null;
  if (client.nodes.length === 0 || env.now() - state.refreshedAt > REFRESH_MS) {
    state.heard = false;
    await client.refresh();
    state.heard = true;
    state.refreshedAt = env.now();
    if (!live(token)) return PAUSE;
  }
  const got = await client.fetch(state.from, { wait: state.wait ? WAIT_MAX_MS : undefined, signal: state.signal });
  // A failed fetch keeps the node, so the next cycle asks it again.
  state.from = null;
  // Stopped (locked) meanwhile: nothing was processed, nothing is deleted.
  if (!live(token)) return PAUSE;
  setNet('ok', client.hops());
  // Only what changed the state is saved, and only then does the cycle
  // count as delivered: a node replaying what was taken already costs
  // neither a save nor a fetch without waiting. After a refused save the
  // cycle tries again, since what it fetched may be what was refused.
  // A text for a chat whose messages are not in memory joins the newest of
  // them, so a replay is known and a receipt finds the text it names.
  await loadLatest(got.messages.map((m) => m?.sender));
  if (!live(token)) return PAUSE;
  const before = edits;
  for (const m of got.messages) state.kinds.add(handleIncoming(m));
  const took = edits !== before;
  if (took || (!S.saveOk && got.messages.length > 0)) {
    changed();
    await saving;
    if (!live(token)) return PAUSE;
  }
  if (!S.saveOk) return PAUSE;
  // The texts receipts name are on the device now.
  sendHeld();
  checkNotes();
  // The node hands out its next part, or holds an empty answer, only once
  // this one is deleted.
  const acked = await got.ack();
  if (!live(token)) return PAUSE;
  if (got.more && state.parts < MAX_PARTS) {
    state.from = got.node;
    return AGAIN;
  }
  if (!acked) return PAUSE;
  return took ? DELIVERED : IDLE;
}
