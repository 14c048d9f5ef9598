// The page's own relay node (NodeCore) behind Node's HTTP server on
// loopback, as a node service puts it: the same endpoints as relayd, so the
// interop tests can ask both the same questions. A client that closes its
// connection ends what the node holds for it.
import http from 'node:http';
import { HttpTransport, NodeCore } from '../../relay/index.js';

async function serve(limits, forward) {
  let core;
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    if (req.method === 'GET' && req.url === '/nodes') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(core.directory()));
      return;
    }
    if (req.method !== 'POST' || req.url !== '/onion') {
      res.writeHead(404).end();
      return;
    }
    const gone = new AbortController();
    res.on('close', () => { if (!res.writableFinished) gone.abort(); });
    const reply = await core.handleOnion(new Uint8Array(Buffer.concat(chunks)), { signal: gone.signal });
    if (reply) res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(reply);
    else res.writeHead(400).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  core = await new NodeCore({ url, limits, forward }).init();
  return {
    url,
    pub: core.pub,
    core,
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

/** `count` page nodes, each knowing every other as a configured peer and a directory entry. */
export async function startPageNetwork(count, { limits } = {}) {
  const transport = new HttpTransport();
  const forward = (url, blob, { signal }) => transport.post(url, blob, signal);
  const nodes = [];
  for (let i = 0; i < count; i++) nodes.push(await serve(limits, forward));
  for (const a of nodes) for (const b of nodes) { a.core.allowPeer(b.url); a.core.setPeer(b.url, b.pub); }
  return {
    nodes,
    urls: nodes.map((n) => n.url),
    async stop() { for (const n of nodes) await n.stop(); },
  };
}
