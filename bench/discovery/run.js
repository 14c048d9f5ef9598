// Learning the network, run by hand (never part of the tests):
//   RELAYD=build/relayd/server/relayd node bench/discovery/run.js [--nodes N] [--check-ms MS] [--texts T]
// Starts N relayd processes (100 by default) on loopback, each on a network
// of its own and given two or three peers (a ring and random chords), and
// measures in one run:
//  - the time until every node serves the same directory, also in rounds of
//    the peer check interval (the default 30 s unless --check-ms is given);
//  - memory per node once converged, beside a lone node with no peers;
//  - requests between nodes per minute at rest, counted for one minute at a
//    proxy in front of node 0, beside the one check per other node per
//    interval that the design calls for;
//  - the time until a node that joins with one peer is listed by all;
//  - T texts (100 by default) between clients on random bootstrap nodes, all
//    of them delivered;
//  - an operator that holds a tenth of the networks and runs twelve nodes on
//    each, every one announcing itself to a random node: how many of its
//    nodes are listed, the time until the directories agree again, and the
//    share of mailboxes whose whole swarm is the operator's, beside the
//    share it would get with as many entries as networks (its share of
//    networks, squared), the share its entries give it (its share of
//    entries, squared: two per network of its own against one per network
//    of everyone else's), and the share the same mailboxes would fall to
//    with all of its nodes listed, as before nodes were bounded per network.
import http from 'node:http';
import { performance } from 'node:perf_hooks';
import { hex, rand, swarmFor } from '../../core/index.js';
import { SWARM_SIZE } from '../../relay/index.js';
import { freePorts, loopbackHost, startNode } from '../../tests/interop/network.js';
import { directoryOf, seeded, sendTexts, sparseGraph, startGraph, waitConverged } from '../../tests/discovery/graph.js';
import { announce, fakeNode } from '../../tests/discovery/hostile-nodes.js';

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
const OPERATOR_NETWORKS = Math.round(NODES / 9); // a tenth of all networks, the operator's included
const OPERATOR_NODES_PER_NETWORK = 12;
const OPERATOR_FIRST_NETWORK = 150;
// Enough that a share of 3 % is known to within about 0.2 % (one standard error).
const MAILBOXES = 10000;
const AGREED_POLLS = 4;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Passes requests on to a node and counts them. */
async function countingProxy() {
  const [port] = await freePorts(1);
  const proxy = { url: `http://127.0.0.1:${port}`, target: null, counted: 0, counting: false };
  // Node 0's port is known only once the graph has started; until then its
  // peers' requests wait, as for a node slow to start, rather than fail.
  const known = new Promise((resolve) => { proxy.aim = (target) => { proxy.target = target; resolve(); }; });
  proxy.server = http.createServer(async (req, res) => {
    await known;
    if (proxy.counting) proxy.counted += 1;
    const up = http.request({ host: proxy.target.host, port: proxy.target.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => { res.writeHead(answer.statusCode, answer.headers); answer.pipe(res); });
    up.on('error', () => res.writeHead(502).end());
    req.pipe(up);
  });
  await new Promise((r) => proxy.server.listen(port, '127.0.0.1', r));
  return proxy;
}

/**
 * Polls until every node serves the same set of at least `least` entries,
 * unchanged for a few polls in a row; gives the milliseconds and the set.
 */
async function waitAgreed(urls, least, deadlineMs) {
  const start = performance.now();
  let same = 0;
  let last = '';
  for (;;) {
    const sets = await Promise.all(urls.map(async (u) =>
      JSON.stringify((await directoryOf(u).catch(() => [])).map((e) => `${e.url} ${e.pub}`).sort())));
    const agreed = sets.every((x) => x === sets[0]) && JSON.parse(sets[0]).length >= least;
    same = agreed && sets[0] === last ? same + 1 : agreed ? 1 : 0;
    last = sets[0];
    if (same >= AGREED_POLLS) return { ms: performance.now() - start, entries: JSON.parse(last) };
    if (performance.now() - start > deadlineMs) throw new Error(`directories did not agree within ${deadlineMs} ms`);
    await sleep(250);
  }
}

/** The share of `mailboxes` whose whole swarm in `directory` is among `theirs` (keys). */
async function capturedShare(mailboxes, directory, theirs) {
  let captured = 0;
  for (const mailbox of mailboxes) {
    const swarm = await swarmFor(mailbox, directory, SWARM_SIZE);
    if (swarm.every((n) => theirs.has(n.pub))) captured += 1;
  }
  return captured / mailboxes.length;
}

/** One more node, given one peer; a port taken meanwhile or a slow start is tried again. */
async function startJoiner(peer) {
  for (let attempt = 1; ; attempt++) {
    const [port] = await freePorts(1);
    try {
      return await startNode({ port, args, peers: [peer], host: loopbackHost(NODES + 1) });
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
proxy.aim({ host: loopbackHost(1), port: net.nodes[0].port });
const operator = [];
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

  for (let n = 0; n < OPERATOR_NETWORKS; n++) {
    for (let i = 1; i <= OPERATOR_NODES_PER_NETWORK; i++) operator.push(await fakeNode(`127.0.${OPERATOR_FIRST_NETWORK + n}.${i}`));
  }
  const opAt = performance.now();
  await Promise.all(operator.map((o) => announce(net.urls[Math.floor(random() * net.urls.length)], o.url)));
  const agreed = await waitAgreed(net.urls, net.urls.length + OPERATOR_NETWORKS, CONVERGE_LIMIT_MS);
  const entries = agreed.entries.map((e) => ({ url: e.split(' ')[0], pub: e.split(' ')[1] }));
  const theirs = new Set(operator.map((o) => o.pub));
  const listed = entries.filter((e) => theirs.has(e.pub)).length;
  const networks = OPERATOR_NETWORKS + net.urls.length;
  const networkShare = OPERATOR_NETWORKS / networks;
  // The same mailboxes against the directory every node held before nodes
  // were bounded per network: the same honest entries and all of the
  // operator's.
  const mailboxes = Array.from({ length: MAILBOXES }, () => hex(rand(32)));
  const share = await capturedShare(mailboxes, entries, theirs);
  const unbounded = [...entries.filter((e) => !theirs.has(e.pub)), ...operator.map((o) => ({ url: o.url, pub: o.pub }))];
  const unboundedShare = await capturedShare(mailboxes, unbounded, theirs);
  console.log(`  an operator on ${OPERATOR_NETWORKS} of ${networks} networks (${(100 * networkShare).toFixed(1)} %),` +
    ` ${OPERATOR_NODES_PER_NETWORK} nodes each: ${listed} of its ${operator.length} nodes listed,` +
    ` ${listed} of ${entries.length} entries (${(100 * listed / entries.length).toFixed(1)} %);` +
    ` directories agree again ${((performance.now() - opAt) / 1000).toFixed(1)} s after its announcements`);
  const entryShare = listed / entries.length;
  console.log(`  mailboxes whose whole swarm is the operator's: ${(100 * share).toFixed(2)} % of ${MAILBOXES}` +
    ` (its share of networks squared: ${(100 * networkShare ** 2).toFixed(2)} %, ratio ${(share / networkShare ** 2).toFixed(2)};` +
    ` its share of entries squared: ${(100 * entryShare ** 2).toFixed(2)} %, ratio ${(share / entryShare ** 2).toFixed(2)})`);
  console.log(`  with all its ${operator.length} nodes listed, as before the bound per network: ${(100 * unboundedShare).toFixed(2)} %` +
    ` of the same mailboxes (bounded against unbounded: ratio ${(share / unboundedShare).toFixed(3)})`);
} finally {
  await Promise.all(operator.map((o) => o.stop()));
  await net.stop();
  await lone.stop();
  proxy.server.close();
}
