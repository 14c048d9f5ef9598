// The page's NodeCore behind a minimal Node HTTP server, for side-by-side
// comparison with relayd only. Prints "URL PUB" once listening.
//   node bench/relayd/js-node.js PORT
import http from 'node:http';
import { NodeCore } from '../../relay/index.js';

const port = Number(process.argv[2]);
const url = `http://127.0.0.1:${port}`;
const core = new NodeCore({
  url,
  forward: async () => { throw new Error('next hop failed'); },
  limits: JSON.parse(process.argv[3] ?? '{}'),
});
await core.init();

http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    if (req.method === 'GET' && req.url === '/nodes') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(core.directory()));
    } else if (req.method === 'POST' && req.url === '/onion') {
      const reply = await core.handleOnion(new Uint8Array(Buffer.concat(chunks)));
      if (reply) res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(reply);
      else res.writeHead(400).end();
    } else {
      res.writeHead(404).end();
    }
  });
}).listen(port, '127.0.0.1', () => console.log(`${url} ${core.info().pub}`));
