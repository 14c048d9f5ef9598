import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { identityFromSeed } from '../../../core/index.js';
import {
  HttpTransport, HTTP_TIMEOUT_MS, LumrikClient, MAX_DIRECTORY_BYTES, MAX_ONION_REPLY_BYTES, NodeCore,
} from '../../../relay/index.js';

/**
 * A loopback HTTP server in front of a NodeCore, as a node service would put
 * it, with switches for the failures a client must survive.
 */
async function serve(makeNode) {
  const seen = [];
  const mode = { nodes: 200, onion: null, delayMs: 0, trickle: false, dateAhead: 0 };
  let node;
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    seen.push({ method: req.method, path: req.url, headers: req.headers });
    if (mode.delayMs && !mode.trickle) await new Promise((r) => setTimeout(r, mode.delayMs));
    res.setHeader('set-cookie', 'session=1; Path=/');
    if (mode.dateAhead) res.setHeader('date', new Date(Date.now() + mode.dateAhead).toUTCString());
    if (req.method === 'GET' && req.url === '/nodes') {
      if (mode.nodes !== 200) return res.writeHead(mode.nodes).end('down');
      const body = JSON.stringify(node.directory());
      if (!mode.trickle) return res.writeHead(200).end(body);
      res.writeHead(200);
      res.write(body.slice(0, 5));
      setTimeout(() => res.end(body.slice(5)), mode.delayMs);
      return undefined;
    }
    if (req.method === 'POST' && req.url === '/onion') {
      if (mode.onion) return res.writeHead(mode.onion).end();
      const reply = await node.handleOnion(new Uint8Array(Buffer.concat(chunks)));
      if (!reply) return res.writeHead(404).end();
      return res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(reply);
    }
    return res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  node = await makeNode(url).init();
  return {
    url, node, seen, mode,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// Short enough for a quick test, long enough for a loaded machine to answer a prompt node.
const SHORT_MS = 300;

describe('HttpTransport against a node on loopback', () => {
  const servers = [];
  const http3 = new HttpTransport();
  before(async () => {
    // Three nodes that forward to each other over HTTP, as real nodes do.
    for (let i = 0; i < 3; i++) servers.push(await serve((url) => new NodeCore({ url, forward: (u, b) => http3.post(u, b) })));
    for (const a of servers) for (const b of servers) { a.node.allowPeer(b.url); a.node.setPeer(b.url, b.node.pub); }
  });
  after(async () => { for (const s of servers) await s.close(); });

  it('times out after 15 s unless told otherwise', () => {
    assert.equal(HTTP_TIMEOUT_MS, 15000);
    assert.equal(new HttpTransport().timeoutMs, 15000);
  });

  it('reaches the same endpoints with any number of trailing slashes', async () => {
    const s = servers[0];
    for (const tail of ['', '/', '///']) {
      s.seen.length = 0;
      assert.deepEqual(await http3.nodes(s.url + tail), s.node.directory());
      assert.equal(await http3.post(s.url + tail, new Uint8Array(70)).catch((e) => e.message), 'node 404');
      assert.deepEqual(s.seen.map((r) => `${r.method} ${r.path}`), ['GET /nodes', 'POST /onion']);
    }
  });

  it('sends no cookie, no Referer, and posts octets', async () => {
    const s = servers[0];
    s.seen.length = 0;
    await http3.nodes(s.url);
    await http3.nodes(s.url); // after a set-cookie answer
    await http3.post(s.url, new Uint8Array(70)).catch(() => {});
    for (const r of s.seen) {
      assert.equal(r.headers.cookie, undefined);
      assert.equal(r.headers.referer, undefined);
      assert.equal(r.headers.authorization, undefined);
    }
    assert.equal(s.seen[2].headers['content-type'], 'application/octet-stream');
  });

  const failures = [
    { name: 'directory answered with 503', set: { nodes: 503 }, call: 'nodes', message: 'directory 503' },
    { name: 'onion answered with 404', set: { onion: 404 }, call: 'post', message: 'node 404' },
    { name: 'onion answered with 500', set: { onion: 500 }, call: 'post', message: 'node 500' },
    { name: 'a node that answers after the timeout', set: { delayMs: SHORT_MS * 5 }, call: 'nodes', name2: 'AbortError', timeout: SHORT_MS },
    { name: 'a node that sends its head at once and its body after the timeout', set: { delayMs: SHORT_MS * 5, trickle: true }, call: 'nodes', name2: 'AbortError', timeout: SHORT_MS },
  ];
  for (const f of failures) {
    it(`fails for ${f.name}`, async () => {
      const s = servers[1];
      Object.assign(s.mode, f.set);
      try {
        const t = new HttpTransport(f.timeout);
        const p = f.call === 'nodes' ? t.nodes(s.url) : t.post(s.url, new Uint8Array(70));
        await assert.rejects(p, f.message ? { message: f.message } : { name: f.name2 });
      } finally {
        Object.assign(s.mode, { nodes: 200, onion: null, delayMs: 0, trickle: false });
      }
    });
  }

  it('tells the nodes\' time only when two distinct nodes agree within a minute, never from an error answer', async () => {
    const MIN = 60000;
    const HOUR = 60 * MIN;
    // what node i answers: its Date ahead of the real time, and its status
    const answer = (i, ahead, status = 200) => ({ i, ahead, status });
    const rows = [
      // the answers, in order, and the nodes' time minus this computer's (null: not known)
      ['one node alone', [answer(0, 10 * MIN)], null],
      ['one node asked twice', [answer(0, 10 * MIN), answer(0, 10 * MIN)], null],
      ['two nodes that agree', [answer(0, 10 * MIN), answer(1, 10 * MIN + 20000)], 10 * MIN],
      ['two nodes three hours apart', [answer(0, 0), answer(1, 3 * HOUR)], null],
      ['a failing node\'s Date', [answer(0, 3 * HOUR, 502), answer(1, 3 * HOUR)], null],
      ['a failing node beside two that agree', [answer(0, 3 * HOUR, 502), answer(1, 0), answer(2, 0)], 0],
      ['one liar against two', [answer(0, 3 * HOUR), answer(1, 0), answer(2, 30000)], 0],
    ];
    try {
      for (const [name, answers, want] of rows) {
        const transport = new HttpTransport();
        for (const { i, ahead, status } of answers) {
          Object.assign(servers[i].mode, { dateAhead: ahead, nodes: status });
          await transport.nodes(servers[i].url).catch(() => {});
        }
        const skew = transport.skew();
        if (want === null) assert.equal(skew, null, name);
        // The Date header counts whole seconds, and the answer takes a moment.
        else assert.ok(skew !== null && Math.abs(skew - want) < 25000, `${name}: ${skew}`);
      }
    } finally {
      for (const s of servers) Object.assign(s.mode, { dateAhead: 0, nodes: 200 });
    }
  });

  it('reaches nothing but http and https URLs, whatever a directory lists', async () => {
    const urls = ['data:application/json,[]', 'file:///etc/passwd', 'sim://node1', 'lumrik://app/x', 'relative/path', '', 5];
    for (const url of urls) {
      await assert.rejects(http3.nodes(url), { message: 'bad node url' }, String(url));
      await assert.rejects(http3.post(url, new Uint8Array(70)), { message: 'bad node url' }, String(url));
    }
    assert.ok(Array.isArray(await http3.nodes(servers[0].url.replace('http:', 'HTTP:'))));
  });

  it('fails with the client\'s own error when nothing listens', async () => {
    const closed = await serve((url) => new NodeCore({ url, forward: async () => new Uint8Array() }));
    await closed.close();
    await assert.rejects(new HttpTransport().nodes(closed.url), TypeError);
  });

  it('carries a client\'s messages through three nodes and back', async () => {
    const alice = await identityFromSeed(new Uint8Array(16).fill(4));
    const bob = await identityFromSeed(new Uint8Array(16).fill(5));
    const boot = [`${servers[2].url}/`];
    const a = new LumrikClient(alice, http3, boot);
    const b = new LumrikClient(bob, http3, boot);
    assert.equal((await a.send(bob.id, { t: 'msg', body: 'over http' })).ok, true);
    assert.equal(a.lastPath.length, 3);
    const held = () => servers.reduce((n, s) => n + s.node.count, 0);
    // The copy to the second swarm member travels on its own; wait for it before fetching.
    for (let i = 0; i < 200 && held() < 2; i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(held(), 2);
    const got = await b.poll();
    assert.deepEqual(got.map((m) => [m.sender, m.payload.body]), [[alice.id, 'over http']]);
    assert.equal(held(), 0, 'fetched mail is deleted from every holder');
  });
});

/**
 * A loopback server that answers every request with `answer(res)`: a node
 * that says anything, of any size. `written` counts the body bytes it got out.
 */
async function liar(answer) {
  const state = { written: 0, done: false };
  const server = http.createServer((req, res) => {
    req.resume();
    answer(res, state);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    state,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

const CHUNK = 64 * 1024;
// Far more than any bound: an answer still streaming this far was read whole.
const ENDLESS_CHUNKS = 1024;

/** Chunks until the reader goes away, and at most ENDLESS_CHUNKS of them. */
async function endless(res, state) {
  res.writeHead(200);
  let gone = false;
  res.on('close', () => (gone = true));
  const chunk = Buffer.alloc(CHUNK, 0x20);
  for (let i = 0; i < ENDLESS_CHUNKS && !gone; i++) {
    state.written += CHUNK;
    if (!res.write(chunk)) await new Promise((r) => { res.once('drain', r); res.once('close', r); });
  }
  res.end();
  state.done = true;
}

describe('HttpTransport reads an answer up to its bound, counted as it streams', () => {
  // A JSON list padded with spaces to exactly `n` bytes.
  const directoryOf = (n) => `[${' '.repeat(n - 2)}]`;
  const cases = [
    { name: 'a directory of exactly the bound', call: 'nodes', body: directoryOf(MAX_DIRECTORY_BYTES), want: [] },
    { name: 'a directory one byte over', call: 'nodes', body: directoryOf(MAX_DIRECTORY_BYTES + 1), error: 'directory too large' },
    { name: 'an onion reply of exactly the bound', call: 'post', body: Buffer.alloc(MAX_ONION_REPLY_BYTES, 1), want: MAX_ONION_REPLY_BYTES },
    { name: 'an onion reply one byte over', call: 'post', body: Buffer.alloc(MAX_ONION_REPLY_BYTES + 1, 1), error: 'node too large' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const s = await liar((res) => {
        // Sent chunked, so that nothing but counting can tell the size.
        res.writeHead(200);
        res.end(c.body);
      });
      try {
        const t = new HttpTransport();
        const p = c.call === 'nodes' ? t.nodes(s.url) : t.post(s.url, new Uint8Array(70));
        if (c.error) await assert.rejects(p, { message: c.error });
        else if (c.call === 'nodes') assert.deepEqual(await p, c.want);
        else assert.equal((await p).length, c.want);
      } finally {
        await s.close();
      }
    });
  }

  for (const call of ['nodes', 'post']) {
    it(`an endless ${call === 'nodes' ? 'directory' : 'onion reply'} is given up past the bound, not read whole`, async () => {
      const s = await liar(endless);
      try {
        const t = new HttpTransport();
        const p = call === 'nodes' ? t.nodes(s.url) : t.post(s.url, new Uint8Array(70));
        await assert.rejects(p, { message: call === 'nodes' ? 'directory too large' : 'node too large' });
        for (let i = 0; i < 500 && !s.state.done; i++) await new Promise((r) => setTimeout(r, 10));
        assert.ok(s.state.written < ENDLESS_CHUNKS * CHUNK, 'the server stopped because the reader went away');
      } finally {
        await s.close();
      }
    });
  }
});
