// The app's transport over HTTP(S): a node's directory and its onion endpoint.
// Nothing identifying travels along: no cookies, no cache, no Referer, and no
// exchange may hang the caller for longer than its timeout.
import { concat, td } from '../core/index.js';
import { MAX_DIRECTORY_BYTES, MAX_ONION_REPLY_BYTES } from './limits.js';
import { WAIT_MAX_MS } from './protocol.js';

/** What a path of three hops may add to the time its exit holds a retrieve, in ms. */
export const PATH_ALLOWANCE_MS = 5000;
/**
 * Longest whole exchange, request sent to last byte read, in ms: a held
 * retrieve and the way there and back fit inside it.
 */
export const HTTP_TIMEOUT_MS = WAIT_MAX_MS + PATH_ALLOWANCE_MS;

const WEB_URL = /^https?:\/\//i;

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
    this.lastSkew = null;
  }

  /**
   * The node's clock minus this computer's, in ms, as the last answer that
   * carried a Date header told it (to the second), or null before any did.
   * Nodes refuse requests whose time is off theirs by minutes, and only a
   * node's clock can tell this computer by how much its own is off.
   */
  skew() {
    return this.lastSkew;
  }

  /** The directory the node at `url` hands out, as parsed JSON. */
  async nodes(url) {
    const body = await this.exchange(`${baseOf(url)}/nodes`, { method: 'GET' }, 'directory ', MAX_DIRECTORY_BYTES);
    return JSON.parse(td(body));
  }

  /**
   * Posts one onion blob to the node at `url`; yields its reply bytes.
   * @param {AbortSignal} [signal] ends the exchange at once, closing its connection
   */
  async post(url, bytes, signal) {
    return this.exchange(`${baseOf(url)}/onion`, {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream' },
      body: bytes,
    }, 'node ', MAX_ONION_REPLY_BYTES, signal);
  }

  async exchange(url, init, failPrefix, maxBytes, signal) {
    signal?.throwIfAborted();
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), this.timeoutMs);
    const stop = () => ctl.abort(signal.reason);
    signal?.addEventListener('abort', stop, { once: true });
    try {
      const res = await fetch(url, {
        ...init,
        credentials: 'omit',
        cache: 'no-store',
        referrerPolicy: 'no-referrer',
        signal: ctl.signal,
      });
      const date = Date.parse(res.headers.get('date') ?? '');
      if (Number.isFinite(date)) this.lastSkew = date - this.now();
      if (res.status < 200 || res.status > 299) {
        res.body?.cancel().catch(() => {});
        throw new Error(failPrefix + res.status);
      }
      // Reading the body stays under the same timer: a node that trickles its answer is abandoned too.
      return await readUpTo(res, maxBytes, failPrefix);
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', stop);
    }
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
