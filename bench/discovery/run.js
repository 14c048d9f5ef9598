// Learning the network, run by hand (never part of the tests):
//   RELAYD=build/relayd/server/relayd node bench/discovery/run.js [--nodes N] [--check-ms MS] [--texts T]
// Starts N relayd processes (100 by default) on loopback, each given two or
// three peers (a ring and random chords), and measures in one run:
//  - the time until every node serves the same directory, also in rounds of
//    the peer check interval (the default 30 s unless --check-ms is given);
//  - memory per node once converged, beside a lone node with no peers;
//  - requests between nodes per minute at rest, counted for one minute at a
//    proxy in front of node 0, beside the one check per other node per
//    interval that the design calls for;
//  - the time until a node that joins with one peer is listed by all;
//  - T texts (100 by default) between clients on random bootstrap nodes, all
//    of them delivered.
import http from 'node:http';
import { performance } from 'node:perf_hooks';
import { freePorts, startNode } from '../../tests/interop/network.js';
import { seeded, sendTexts, sparseGraph, startGraph, waitConverged } from '../../tests/discovery/graph.js';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const NODES = arg('--nodes', 100);
const CHECK_MS = arg('--check-ms', 0);
const TEXTS = arg('--texts', 100);
const INTERVAL_MS = CHECK_MS || 30000;
const CONVERGE_LIMIT_MS = 20 * INTERVAL_MS + 60000;
const REST_MS = 60000;
const MIB = 1024 * 1024;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Passes requests on to a node and counts them. */
async function countingProxy() {
  const [port] = await freePorts(1);
  const proxy = { url: `http://127.0.0.1:${port}`, target: 0, counted: 0, counting: false };
  proxy.server = http.createServer((req, res) => {
    if (proxy.counting) proxy.counted += 1;
    const up = http.request({ host: '127.0.0.1', port: proxy.target, method: req.method, path: req.url, headers: req.headers },
      (answer) => { res.writeHead(answer.statusCode, answer.headers); answer.pipe(res); });
    up.on('error', () => res.writeHead(502).end());
    req.pipe(up);
  });
  await new Promise((r) => proxy.server.listen(port, '127.0.0.1', r));
  return proxy;
}

/** One more node, given one peer; a port taken meanwhile or a slow start is tried again. */
async function startJoiner(peer) {
  for (let attempt = 1; ; attempt++) {
    const [port] = await freePorts(1);
    try {
      return await startNode({ port, args, peers: [peer] });
    } catch (e) {
      if (attempt >= 3) throw e;
    }
  }
}

const random = seeded(100);
const args = CHECK_MS ? ['--peer-check-ms', String(CHECK_MS), '--threads', '1'] : ['--threads', '1'];
const proxy = await countingProxy();
const [lonePort] = await freePorts(1);
const lone = await startNode({ port: lonePort, args: ['--threads', '1'] });
const started = performance.now();
const net = await startGraph(sparseGraph(NODES, random), { args, fronted: { 0: proxy.url } });
proxy.target = net.nodes[0].port;
try {
  const startMs = performance.now() - started;
  const { ms } = await waitConverged(net.urls, NODES, CONVERGE_LIMIT_MS);
  const rss = net.nodes.map((n) => n.rss());
  const mean = rss.reduce((a, b) => a + b, 0) / rss.length;
  const loneRss = lone.rss();
  console.log(`${NODES} nodes, peer check every ${INTERVAL_MS} ms${CHECK_MS ? ' (--peer-check-ms)' : ' (default)'}`);
  console.log(`  all started in ${(startMs / 1000).toFixed(1)} s; every directory the same ${(ms / 1000).toFixed(1)} s later` +
    ` = ${(ms / INTERVAL_MS).toFixed(2)} check intervals`);
  console.log(`  memory per node: mean ${(mean / MIB).toFixed(1)} MiB, max ${(Math.max(...rss) / MIB).toFixed(1)} MiB;` +
    ` a lone node ${(loneRss / MIB).toFixed(1)} MiB (ratio ${(mean / loneRss).toFixed(2)})`);

  proxy.counting = true;
  await sleep(REST_MS);
  proxy.counting = false;
  const perMinute = proxy.counted * 60000 / REST_MS;
  const expected = (NODES - 1) * 60000 / INTERVAL_MS;
  console.log(`  at rest: node 0 was asked ${perMinute.toFixed(0)} times a minute by the others` +
    ` (one check per other node per interval: ${expected.toFixed(0)}; ratio ${(perMinute / expected).toFixed(2)});` +
    ` between all nodes about ${(perMinute * NODES).toFixed(0)} a minute`);

  const joinedAt = performance.now();
  const joiner = await startJoiner(net.urls[Math.floor(random() * NODES)]);
  net.nodes.push(joiner);
  net.urls.push(joiner.url);
  await waitConverged(net.urls, NODES + 1, CONVERGE_LIMIT_MS);
  const joinMs = performance.now() - joinedAt;
  console.log(`  a node joining with one peer is listed by all ${(joinMs / 1000).toFixed(1)} s after its start` +
    ` = ${(joinMs / INTERVAL_MS).toFixed(2)} check intervals`);

  const t0 = performance.now();
  const stranded = await sendTexts(net.urls, TEXTS, { random });
  console.log(`  texts: ${TEXTS - stranded.length} of ${TEXTS} delivered between clients on random bootstrap nodes` +
    ` in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  if (stranded.length) process.exitCode = 1;
} finally {
  await net.stop();
  await lone.stop();
  proxy.server.close();
}
