// Stand-ins for the nodes a relayd may hear of, honest or not: the page's
// NodeCore behind a small HTTP server on a loopback address, serving its own
// directory or one given to it, and counting what it is asked.
import http from 'node:http';
import { hex, rand } from '../../core/index.js';
import { NodeCore } from '../../relay/index.js';

const POLL_MS = 100;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const randomKey = () => hex(rand(32));

/**
 * A node on `host`. `directory(node)` gives the entries it serves (its own
 * directory when absent); it answers onions sealed to its own key only.
 */
export async function fakeNode(host, { directory } = {}) {
  const counts = { directory: 0, onion: 0, other: 0 };
  let core;
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    if (req.method === 'GET' && req.url === '/nodes') {
      counts.directory += 1;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(directory ? directory(node) : core.directory()));
      return;
    }
    if (req.method === 'POST' && req.url === '/onion') {
      counts.onion += 1;
      const reply = await core.handleOnion(new Uint8Array(Buffer.concat(chunks)));
      if (reply) res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(reply);
      else res.writeHead(400).end();
      return;
    }
    counts.other += 1;
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, host, r));
  const url = `http://${host}:${server.address().port}`;
  core = await new NodeCore({ url, forward: async () => { throw new Error('next hop failed'); } }).init();
  const node = {
    url,
    pub: core.pub,
    core,
    counts,
    asked: () => counts.directory + counts.onion + counts.other,
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
  return node;
}

/**
 * Asks `subject` for its directory naming `url` as the asker's own, as a
 * node does; `agent` keeps the connection (none: a connection of its own).
 */
export function announce(subject, url, agent = false) {
  return new Promise((resolve) => {
    const req = http.get(`${subject}/nodes`, { agent, headers: { 'node-url': url } }, (res) => {
      res.resume();
      res.on('end', resolve);
    });
    req.on('error', resolve);
  });
}

/** Polls until `done()` holds or `ms` pass; gives whether it held. */
export async function waitFor(done, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await done()) return true;
    if (Date.now() > deadline) return false;
    await sleep(POLL_MS);
  }
}
