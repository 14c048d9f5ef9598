// A network of relayd processes on loopback for the end-to-end suite. Every
// node keeps its key in a file, so a node stopped and started again comes
// back under the same URL and key; what it held went to its swarms when it
// was stopped, and is gone when it crashed.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { freePorts } from '../interop/network.js';

export const RELAYD = resolve(process.env.RELAYD ?? 'build/relayd/server/relayd');
// Generous: the machine may be busy; these bound waits for an outcome, they time nothing.
const START_WAIT_MS = 20000;
const PEERED_WAIT_MS = 30000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One process; resolves with its URL and key once it has printed its start line.
function spawnNode(port, peers, keyFile, args) {
  const proc = spawn(RELAYD, [
    '--listen', '127.0.0.1', '--port', String(port), '--threads', '2', '--key-file', keyFile,
    ...peers.flatMap((p) => ['--peer', p]), ...args,
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
  return new Promise((res, rej) => {
    const timer = setTimeout(() => { proc.kill('SIGKILL'); rej(new Error(`relayd did not start: ${err}`)); }, START_WAIT_MS);
    exited.then(({ code }) => { clearTimeout(timer); rej(new Error(`relayd exited ${code}: ${err}`)); });
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      const [url, pub] = out.slice(0, nl).split(' ');
      res({ url, pub, proc, exited });
    });
  });
}

async function directory(url) {
  try {
    const res = await fetch(`${url}/nodes`);
    return res.ok ? await res.json() : [];
  } catch {
    return [];
  }
}

/**
 * `count` nodes, each with all others as peers. `nodes[i]` has `url`, `pub`,
 * `up`, `stop()` and `start()`; the network's `stop()` ends every process.
 * `args` are added to every node's flags.
 */
export async function startNetwork(count = 4, { args = [] } = {}) {
  const keyDir = mkdtempSync(join(tmpdir(), 'lumrik-e2e-'));
  const ports = await freePorts(count);
  const urls = ports.map((p) => `http://127.0.0.1:${p}`);
  const nodes = ports.map((port, i) => {
    const node = {
      url: urls[i],
      pub: null,
      running: null,
      get up() { return this.running !== null; },
      async start() {
        if (node.running) return;
        const r = await spawnNode(port, urls.filter((_, j) => j !== i), join(keyDir, `node-${port}.key`), args);
        node.pub = r.pub;
        node.running = r;
      },
      /** SIGTERM hands what the node holds to its swarms first; SIGKILL is a crash. */
      async stop(signal = 'SIGTERM') {
        const r = node.running;
        if (!r) return;
        node.running = null;
        if (r.proc.exitCode === null && r.proc.signalCode === null) r.proc.kill(signal);
        await r.exited;
      },
    };
    return node;
  });
  const net = {
    nodes,
    urls,
    byUrl: (url) => nodes.find((n) => n.url === url),
    /** Waits until every running node lists every running node. */
    async peered() {
      const deadline = Date.now() + PEERED_WAIT_MS;
      for (;;) {
        const live = nodes.filter((n) => n.up);
        const want = live.map((n) => n.pub).sort().join();
        const dirs = await Promise.all(live.map((n) => directory(n.url)));
        if (dirs.every((d) => d.map((e) => e.pub).sort().join() === want)) return;
        if (Date.now() > deadline) throw new Error('the nodes do not list each other');
        await sleep(250);
      }
    },
    async restart(node, signal) {
      await node.stop(signal);
      await node.start();
      await net.peered();
    },
    async stop() {
      await Promise.all(nodes.map((n) => n.stop()));
      rmSync(keyDir, { recursive: true, force: true });
    },
  };
  try {
    await Promise.all(nodes.map((n) => n.start()));
    await net.peered();
  } catch (e) {
    await net.stop();
    throw e;
  }
  return net;
}
