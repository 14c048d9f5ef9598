// Shared set-up of the network loop's tests: relay nodes on loopback HTTP or
// in the page's demo network, a watch on the loop's fetches and pauses (the
// test releases each pause), and senders that leave texts for the open account.
import http from 'node:http';
import { S } from '../../../app/state.js';
import { env } from '../../../app/env.js';
import { netParts } from '../../../app/net.js';
import { HttpTransport, LumrikClient, NodeCore, SimNetwork } from '../../../relay/index.js';
import { identityFromSeed } from '../../../core/index.js';
import { win } from './messaging-kit.js';

export const realParts = { ...netParts };

/** Waits, in real time, until `cond()` holds. */
export async function until(cond, what = 'condition') {
  const end = Date.now() + 20000;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// A NodeCore behind a loopback HTTP server, as the node service puts it.
// `front`, when set, may answer a request itself (true) in the node's place.
// A client that closes its connection ends what the node holds for it.
export async function serve(opts) {
  let node;
  const self = { front: null };
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    if (self.front?.(req, res)) return undefined;
    if (req.method === 'GET' && req.url === '/nodes') return res.writeHead(200).end(JSON.stringify(node.directory()));
    if (req.method === 'POST' && req.url === '/onion') {
      const gone = new AbortController();
      res.on('close', () => { if (!res.writableFinished) gone.abort(); });
      const reply = await node.handleOnion(new Uint8Array(Buffer.concat(chunks)), { signal: gone.signal });
      return reply ? res.writeHead(200).end(reply) : res.writeHead(404).end();
    }
    return res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  node = await new NodeCore({ url, ...opts }).init();
  return Object.assign(self, { url, node, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) });
}

// The two networks the loop is driven over: the in-page demo network, and
// nodes on loopback reached through HttpTransport. Their nodes answer at once
// unless a test lets them hold a fetch, so that a cycle ends in its pause.
export const AT_ONCE = { maxWaiters: 0 };
export const networks = {
  async sim(count, limits = AT_ONCE) {
    const sim = await SimNetwork.create(count, { limits });
    return { cores: [...sim.cores.values()], transport: sim.transport, bootstrap: [sim.bootstrap], close: async () => sim.stop() };
  },
  async http(count, limits = AT_ONCE) {
    const transport = new HttpTransport();
    const servers = [];
    for (let i = 0; i < count; i++) {
      servers.push(await serve({ limits, forward: (u, b, { signal }) => transport.post(u, b, signal) }));
    }
    for (const a of servers) for (const b of servers) { a.node.allowPeer(b.url); a.node.setPeer(b.url, b.node.pub); }
    return {
      servers, cores: servers.map((s) => s.node), transport, bootstrap: [servers[0].url],
      close: async () => { for (const s of servers) await s.close(); },
    };
  },
};

/** Retrieves the nodes hold for mail to arrive. */
export const held = (net) => net.cores.reduce((n, core) => n + core.waiters.size, 0);

/** Distinct messages waiting for `id` on any node (of `cores`, when given). */
export function waiting(net, id, cores = net.cores) {
  const hashes = new Set();
  for (const core of cores) for (const h of core.boxes.get(id)?.msgs.keys() ?? []) hashes.add(h);
  return hashes.size;
}

// Watches the loop: every fetch (with the node it continued with), every
// directory refresh, every pause (released by the test), and the clients made
// (with the client options given, such as a fixed random source).
export function watch(net, options = {}) {
  const w = { fetches: [], refreshes: 0, pauses: [], clients: [], afterFetch: null, failFetch: false };
  if (net) netParts.http = () => net.transport;
  netParts.client = (identity, transport, bootstrap) => {
    const c = new LumrikClient(identity, transport, bootstrap, options);
    const fetch = c.fetch.bind(c);
    const refresh = c.refresh.bind(c);
    c.fetch = async (from, o) => {
      w.fetches.push({ from, wait: o?.wait, client: c });
      if (w.failFetch) {
        w.failFetch = false;
        throw new Error('node 502');
      }
      const got = await fetch(from, o);
      if (w.afterFetch) await w.afterFetch(got);
      return got;
    };
    c.refresh = async () => {
      w.refreshes += 1;
      return refresh();
    };
    w.clients.push(c);
    return c;
  };
  env.sleep = (ms) => new Promise((go) => w.pauses.push({ ms, go }));
  w.resume = () => w.pauses[w.pauses.length - 1].go();
  return w;
}

let others = 0;
/** A sender on `net`: `send(n)` leaves n texts for the open account. */
export async function sender(net) {
  others += 1;
  const me = await identityFromSeed(new Uint8Array(16).fill(100 + others));
  const client = new LumrikClient(me, net.transport, net.bootstrap);
  let k = 0;
  return {
    id: me.id,
    /** How many texts it has tried to send; the last one's body is `text ${tried}`. */
    get tried() {
      return k;
    },
    async send(n, to = S.identity.id) {
      for (let i = 0; i < n; i++) {
        k += 1;
        await client.send(to, { t: 'msg', id: `${me.id.slice(0, 4)}-${k}`, ts: win.time, body: `text ${k}`, ttl: 0 });
      }
    },
    /** Leaves payload `p` for the open account. */
    post: (p) => client.send(S.identity.id, p),
    /** The payloads waiting in its own mailbox, taken off the nodes. */
    async inbox() {
      const got = await client.fetch();
      await got.ack();
      return got.messages.map((m) => m.payload);
    },
  };
}

export const texts = (id) => (S.data.contacts[id]?.msgs ?? []).filter((m) => m.dir === 'in').length;

