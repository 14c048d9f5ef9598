// relayd processes on loopback joined as a sparse graph: each node is given
// two or three peers, the graph is connected, and the nodes have to learn the
// rest of the network from each other.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { identityFromSeed, newSeed } from '../../core/index.js';
import { HttpTransport, LumrikClient } from '../../relay/index.js';
import { freePorts, loopbackHost, startNode } from '../interop/network.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const POLL_MS = 250;
const START_ATTEMPTS = 3;

/** A small deterministic generator, so a failing graph can be run again. */
export function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/**
 * Peers by index: a ring (i gives i + 1), which keeps the graph connected,
 * and one or two chords to random other nodes.
 */
export function sparseGraph(count, random) {
  return Array.from({ length: count }, (_, i) => {
    const peers = new Set([(i + 1) % count]);
    const chords = 1 + Math.floor(random() * 2);
    for (let tries = 0; peers.size < 1 + chords && tries < 10; tries++) {
      const j = Math.floor(random() * count);
      if (j !== i) peers.add(j);
    }
    return [...peers];
  });
}

/**
 * Starts one relayd per graph node, node i on loopback network i + 1 (a node
 * learns only a few others per network); `extraPeers[i]` adds URLs to node
 * i's peers, `fronted[i]` is a URL in front of node i (a proxy) under which
 * it announces itself and the others reach it.
 */
export async function startGraph(graph, { args = [], extraPeers = {}, fronted = {} } = {}) {
  const keyDir = mkdtempSync(join(tmpdir(), 'relayd-graph-'));
  let nodes;
  let urls;
  // A port found free may be taken by someone else before a node binds it;
  // the peers name each other's ports, so the whole graph starts again.
  for (let attempt = 1; !nodes; attempt++) {
    const ports = await freePorts(graph.length);
    const hosts = graph.map((_, i) => loopbackHost(i + 1));
    urls = ports.map((p, i) => fronted[i] ?? `http://${hosts[i]}:${p}`);
    const started = await Promise.allSettled(graph.map((peers, i) => startNode({
      port: ports[i],
      host: hosts[i],
      keyDir,
      args: fronted[i] ? [...args, '--url', fronted[i]] : args,
      peers: [...peers.map((j) => urls[j]), ...(extraPeers[i] ?? [])],
    })));
    const failed = started.find((r) => r.status === 'rejected');
    if (!failed) {
      nodes = started.map((r) => r.value);
    } else {
      await Promise.all(started.filter((r) => r.status === 'fulfilled').map((r) => r.value.stop()));
      if (attempt >= START_ATTEMPTS) {
        rmSync(keyDir, { recursive: true, force: true });
        throw failed.reason;
      }
    }
  }
  return {
    nodes,
    urls,
    async stop() {
      await Promise.all(nodes.map((n) => n.stop()));
      rmSync(keyDir, { recursive: true, force: true });
    },
  };
}

export async function directoryOf(url) {
  return (await fetch(`${url}/nodes`)).json();
}

const byUrl = (a, b) => (a.url < b.url ? -1 : a.url > b.url ? 1 : 0);
const sameList = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Polls every node until each serves the same directory, its own entry first
 * and the others in one shared order, holding `expected` nodes; gives the
 * milliseconds it took, or throws at the deadline.
 */
export async function waitConverged(urls, expected, deadlineMs) {
  const start = Date.now();
  for (;;) {
    // Entries as the app reads them: a node's own entry also carries the
    // instance of its current start, which no other node repeats.
    const dirs = await Promise.all(urls.map(async (u) => (await directoryOf(u).catch(() => [])).map(({ url, pub }) => ({ url, pub }))));
    const whole = dirs.map((d) => [...d].sort(byUrl));
    const converged = whole.every((w) => w.length === expected && sameList(w, whole[0])) &&
      dirs.every((d, i) => d[0]?.url === urls[i] && sameList(d.slice(1), d.slice(1).sort(byUrl)));
    if (converged) return { ms: Date.now() - start, directory: whole[0] };
    if (Date.now() - start > deadlineMs) {
      const sizes = dirs.map((d) => d.length).join(' ');
      throw new Error(`directories did not agree within ${deadlineMs} ms (sizes ${sizes})`);
    }
    await sleep(POLL_MS);
  }
}

/**
 * `count` texts, each from a client bootstrapping on one random node to a
 * client bootstrapping on another; every recipient polls until its text is
 * there or `polls` polls have passed. Gives the texts that never arrived.
 */
export async function sendTexts(urls, count, { random, polls = 12, pauseMs = 500 } = {}) {
  const pick = () => urls[Math.floor(random() * urls.length)];
  const pairs = await Promise.all(Array.from({ length: count }, async (_, n) => {
    const from = pick();
    let to = pick();
    while (urls.length > 1 && to === from) to = pick();
    const [alice, bob] = await Promise.all([identityFromSeed(newSeed()), identityFromSeed(newSeed())]);
    return {
      n,
      sender: new LumrikClient(alice, new HttpTransport(), [from]),
      recipient: new LumrikClient(bob, new HttpTransport(), [to]),
      bob,
    };
  }));
  for (const p of pairs) await p.sender.send(p.bob.id, { t: 'msg', id: `m${p.n}`, body: `text ${p.n}`, ts: Date.now() });
  const stranded = [];
  await Promise.all(pairs.map(async (p) => {
    await p.recipient.refresh();
    for (let i = 0; i < polls; i++) {
      const got = await p.recipient.poll().catch(() => []);
      if (got.some((m) => m.payload.body === `text ${p.n}`)) return;
      await sleep(pauseMs);
    }
    stranded.push(p.n);
  }));
  return stranded;
}
