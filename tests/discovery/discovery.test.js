// relayd processes given only a few peers, each on a loopback network of its
// own, learn the whole network from one another, the page's own node among
// them (its key proven like every other's); then texts between clients that
// bootstrap on different nodes all arrive.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { HttpTransport, NodeCore } from '../../relay/index.js';
import { freePorts } from '../interop/network.js';
import { directoryOf, seeded, sendTexts, sparseGraph, startGraph, waitConverged } from './graph.js';

const NODES = 8;
const CHECK_MS = 1000;
const CONVERGE_WAIT_MS = 60000;
const TEXTS = 12;

/**
 * The page's NodeCore behind a minimal HTTP server, as a node service would
 * put it: its directory, and onions, which is how it proves its key and how
 * it forwards the paths clients lay through it.
 */
async function startPageNode() {
  const [port] = await freePorts(1);
  const url = `http://127.0.0.1:${port}`;
  const transport = new HttpTransport();
  const core = await new NodeCore({ url, forward: (u, b, { signal }) => transport.post(u, b, signal) }).init();
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    if (req.method === 'GET' && req.url === '/nodes') {
      res.end(JSON.stringify(core.directory()));
      return;
    }
    const reply = req.method === 'POST' && req.url === '/onion'
      ? await core.handleOnion(new Uint8Array(Buffer.concat(chunks)))
      : null;
    if (reply) res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(reply);
    else res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return { url, core, stop: () => new Promise((r) => server.close(r)) };
}

describe('a sparse graph of relayd nodes', () => {
  let net;
  let page;
  const random = seeded(20);
  before(async () => {
    page = await startPageNode();
    // Node 0 is given the page's node as one of its peers, and the page's
    // node lists node 3, as its own service would after checking it.
    net = await startGraph(sparseGraph(NODES, random), {
      args: ['--peer-check-ms', String(CHECK_MS)],
      extraPeers: { 0: [page.url] },
    });
    page.core.setPeer(net.urls[3], net.nodes[3].pub);
    // Every relayd lists the page's node, so clients lay paths through it to
    // any of them. Its operator configured them all as peers it forwards to;
    // it still learns none of them: its directory is its own.
    for (const u of net.urls) page.core.allowPeer(u);
  });
  after(async () => {
    await net?.stop();
    await page?.stop();
  });

  test('converges until every node serves the same directory, the page node in it', async () => {
    const { directory } = await waitConverged(net.urls, NODES + 1, CONVERGE_WAIT_MS);
    assert.deepEqual(directory.map((e) => e.url).sort(), [...net.urls, page.url].sort());
    assert.deepEqual(directory.find((e) => e.url === page.url), page.core.info());
  });

  test('texts between clients on different bootstrap nodes all arrive', async () => {
    await waitConverged(net.urls, NODES + 1, CONVERGE_WAIT_MS);
    // Clients bootstrap on relayd nodes: the page's node does not learn.
    assert.deepEqual(await sendTexts(net.urls, TEXTS, { random }), []);
  });

  test('the page node is learned but learns nothing itself', async () => {
    const dir = await directoryOf(page.url);
    assert.deepEqual(dir.map((e) => e.url), [page.url, net.urls[3]]);
  });
});
