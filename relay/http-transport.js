// The app's transport over HTTP(S): a node's directory and its onion endpoint.
// Nothing identifying travels along: no cookies, no cache, no Referer, and no
// exchange may hang the caller for longer than its timeout.
import { concat, td } from '../core/index.js';
import { MAX_DIRECTORY_BYTES, MAX_ONION_REPLY_BYTES } from './limits.js';
import { NODES_PATH, ONION_PATH, WAIT_MAX_MS } from './protocol.js';

/** What a path of three hops may add to the time its exit holds a retrieve, in ms. */
export const PATH_ALLOWANCE_MS = 5000;
/**
 * Longest whole exchange, request sent to last byte read, in ms: a held
 * retrieve and the way there and back fit inside it.
 */
export const HTTP_TIMEOUT_MS = WAIT_MAX_MS + PATH_ALLOWANCE_MS;

const WEB_URL = /^https?:\/\//i;

/** How far apart two nodes' clocks may be and still count as telling the same time, in ms. */
export const CLOCK_AGREE_MS = 60000;
/** Nodes whose last told time is kept; the one heard from longest ago goes first. */
export const MAX_TIMED_NODES = 16;

/** The base URL without trailing slashes; only web URLs are reached, whatever a directory lists. */
function baseOf(url) {
  if (typeof url !== 'string' || !WEB_URL.test(url)) throw new Error('bad node url');
  return url.replace(/\/+$/, '');
}

export class HttpTransport {
  /**
   * @param {number} [timeoutMs] the app always uses the default
   * @param {object} [o]
   * @param {() => number} [o.now] this computer's clock in ms
   */
  constructor(timeoutMs = HTTP_TIMEOUT_MS, { now } = {}) {
    this.timeoutMs = timeoutMs;
    this.now = now ?? Date.now;
    /** Base URL → that node's clock minus this computer's, in ms, from its last answer. */
    this.times = new Map();
  }

  /**
   * The nodes' clock minus this computer's, in ms (to the second), when at
   * least two distinct nodes' last answers agree on it within a minute; else
   * null. Nodes refuse requests whose time is off theirs by minutes, and only
   * nodes' clocks can tell this computer by how much its own is off; but one
   * node may lie, and a person told a wrong figure sets a right clock wrong.
   * Among groups that agree the largest wins, then the one nearest this
   * computer's own clock; the figure is the group's median.
   */
  skew() {
    const all = [...this.times.values()].sort((a, b) => a - b);
    let best = null;
    for (let lo = 0, hi = 0; hi < all.length; hi++) {
      while (all[hi] - all[lo] > CLOCK_AGREE_MS) lo++;
      const size = hi - lo + 1;
      const median = all[lo + ((hi - lo) >> 1)];
      if (size < 2) continue;
      if (!best || size > best.size || (size === best.size && Math.abs(median) < Math.abs(best.median))) {
        best = { size, median };
      }
    }
    return best ? best.median : null;
  }

  /** Whether the node at `url` has told its time; a URL never reached counts as having told it. */
  toldTime(url) {
    try {
      return this.times.has(baseOf(url));
    } catch {
      return true;
    }
  }

  /**
   * The directory the node at `url` hands out, as parsed JSON.
   * @param {AbortSignal} [signal] ends the exchange at once
   */
  async nodes(url, signal) {
    const body = await this.exchange(baseOf(url), NODES_PATH, { method: 'GET' }, 'directory ', MAX_DIRECTORY_BYTES, signal);
    return JSON.parse(td(body));
  }

  /**
   * Posts one onion blob to the node at `url`; yields its reply bytes.
   * @param {AbortSignal} [signal] ends the exchange at once, closing its connection
   */
  async post(url, bytes, signal) {
    return this.exchange(baseOf(url), ONION_PATH, {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream' },
      body: bytes,
    }, 'node ', MAX_ONION_REPLY_BYTES, signal);
  }

  async exchange(base, path, init, failPrefix, maxBytes, signal) {
    signal?.throwIfAborted();
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), this.timeoutMs);
    const stop = () => ctl.abort(signal.reason);
    signal?.addEventListener('abort', stop, { once: true });
    try {
      const res = await fetch(base + path, {
        ...init,
        credentials: 'omit',
        cache: 'no-store',
        referrerPolicy: 'no-referrer',
        signal: ctl.signal,
      });
      if (res.status < 200 || res.status > 299) {
        res.body?.cancel().catch(() => {});
        throw new Error(failPrefix + res.status);
      }
      // Only an answer given as asked tells the time: a failing node's, or
      // whatever stands in front of it, may say anything.
      this.heardTime(base, Date.parse(res.headers.get('date') ?? ''));
      // Reading the body stays under the same timer: a node that trickles its answer is abandoned too.
      return await readUpTo(res, maxBytes, failPrefix);
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', stop);
    }
  }

  heardTime(base, date) {
    if (!Number.isFinite(date)) return;
    this.times.delete(base);
    this.times.set(base, date - this.now());
    if (this.times.size > MAX_TIMED_NODES) this.times.delete(this.times.keys().next().value);
  }
}

/**
 * The body, counted as it streams in and abandoned once past `maxBytes`:
 * a node may answer with any size, and say any Content-Length.
 */
async function readUpTo(res, maxBytes, failPrefix) {
  if (!res.body) return new Uint8Array(0);
  const reader = res.body.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return concat(...chunks);
    total += value.length;
    if (total > maxBytes) {
      reader.cancel().catch(() => {});
      throw new Error(`${failPrefix}too large`);
    }
    chunks.push(value);
  }
}
