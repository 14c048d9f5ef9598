// The demo network: relay nodes running inside the page as real NodeCore
// instances, wired to each other in memory. Each network has fresh node keys
// and empty mailboxes; nothing of it outlives the page or a stop.
import { rand } from '../core/index.js';
import { NodeCore } from './node-core.js';

export const SIM_URL_PREFIX = 'sim://node';
/** How often every node drops its expired mail, in ms. */
export const SWEEP_EVERY_MS = 5000;

const NEXT_HOP_FAILED = 'next hop failed';

export class SimNetwork {
  constructor() {
    /** url -> NodeCore, in creation order */
    this.cores = new Map();
    this.bootstrap = `${SIM_URL_PREFIX}1`;
    this.timer = null;
    /**
     * Hands a blob to the node at `url`, as a real node's forwarding (which
     * says how many nodes came before) and the app's transport (none) do. An
     * aborted `signal` ends the exchange at once, as a closed connection would,
     * and frees what the nodes on the path hold for it.
     */
    this.forward = async (url, bytes, { hop = 0, signal } = {}) => {
      signal?.throwIfAborted();
      const core = this.cores.get(url);
      const reply = core ? await core.handleOnion(bytes, { hop, signal }) : null;
      signal?.throwIfAborted();
      if (!reply) throw new Error(NEXT_HOP_FAILED);
      return reply;
    };
    this.transport = {
      nodes: async (url) => {
        const core = this.cores.get(url);
        if (!core) throw new Error('unknown node');
        return core.directory();
      },
      // A client's post comes from no node: nobody came before it.
      post: (url, bytes, signal) => this.forward(url, bytes, { signal }),
    };
  }

  /**
   * Builds and starts a network of `count` nodes.
   * @param {number} count
   * @param {object} [opts] extra NodeCore options for every node (may replace url and forward)
   */
  static async create(count, opts = {}) {
    const net = new SimNetwork();
    for (let i = 1; i <= count; i++) {
      const core = new NodeCore({ url: `${SIM_URL_PREFIX}${i}`, forward: net.forward, keyRaw: rand(32), ...opts });
      await core.init();
      net.cores.set(core.url, core);
    }
    // Every node knows every other as a configured peer and a directory entry;
    // each one ignores itself.
    for (const a of net.cores.values()) {
      for (const b of net.cores.values()) {
        a.allowPeer(b.url);
        a.setPeer(b.url, b.pub);
      }
    }
    net.timer = setInterval(() => {
      for (const core of net.cores.values()) core.sweep();
    }, SWEEP_EVERY_MS);
    return net;
  }

  stop() {
    clearInterval(this.timer);
    this.timer = null;
    // Nothing of a stopped network stays held.
    for (const core of this.cores.values()) core.waiters.clear();
  }
}
