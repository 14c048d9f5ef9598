// Starts relayd processes on loopback for the interop tests and stops them.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const RELAYD = resolve(process.env.RELAYD ?? 'build/relayd/server/relayd');
// Peer checks start two seconds after a node starts.
const DIRECTORY_WAIT_MS = 15000;
const START_WAIT_MS = 10000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Ports that were free a moment ago. */
export async function freePorts(n) {
  const servers = await Promise.all(Array.from({ length: n }, () => new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => res(s));
  })));
  const ports = servers.map((s) => s.address().port);
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  return ports;
}

/**
/**
 * The loopback address of network `n`: each /24 of 127.0.0.0/8 counts as a
 * network of its own, so tests can place nodes as if run by many operators.
 */
export const loopbackHost = (n) => `127.0.${n}.1`;

/**
 * One relayd: resolves once it has printed its URL and key. `args` may set
 * --threads in place of the default here (relayd takes each flag once).
 */
export function startNode({ port, peers = [], args = [], keyDir, host = '127.0.0.1' }) {
  const keyArgs = keyDir ? ['--key-file', join(keyDir, `node-${host}-${port}.key`)] : [];
  const defaults = [['--threads', '2']].filter(([flag]) => !args.includes(flag));
  const proc = spawn(RELAYD, [
    '--listen', host, '--port', String(port), ...defaults.flat(), ...keyArgs, ...peers.flatMap((p) => ['--peer', p]), ...args,
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  return new Promise((res, rej) => {
    const timer = setTimeout(() => { proc.kill('SIGKILL'); rej(new Error(`relayd did not start: ${err}`)); }, START_WAIT_MS);
    proc.once('exit', (code) => { clearTimeout(timer); rej(new Error(`relayd exited ${code}: ${err}`)); });
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      proc.removeAllListeners('exit');
      const [url, pub] = out.slice(0, nl).split(' ');
      const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
      res({
        url, pub, port, proc, exited,
        output: () => out,
        errors: () => err,
        rss: () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${proc.pid}/status`, 'utf8'))[1]) * 1024,
        async stop(signal = 'SIGTERM') {
          if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
          return exited;
        },
      });
    });
  });
}

/** `count` nodes, each with all others as peers, once every directory lists them all. */
export async function startNetwork(count = 4, { args = [] } = {}) {
  const keyDir = mkdtempSync(join(tmpdir(), 'relayd-interop-'));
  const ports = await freePorts(count);
  const urls = ports.map((p) => `http://127.0.0.1:${p}`);
  const nodes = await Promise.all(ports.map((port, i) =>
    startNode({ port, keyDir, args, peers: urls.filter((_, j) => j !== i) })));
  const deadline = Date.now() + DIRECTORY_WAIT_MS;
  for (const node of nodes) {
    for (;;) {
      const dir = await (await fetch(`${node.url}/nodes`)).json();
      if (dir.length === count) break;
      if (Date.now() > deadline) throw new Error(`directory of ${node.url} stays at ${dir.length}`);
      await sleep(200);
    }
  }
  return {
    nodes,
    urls,
    byPub: (pub) => nodes.find((n) => n.pub === pub),
    async stop() {
      await Promise.all(nodes.map((n) => n.stop()));
      rmSync(keyDir, { recursive: true, force: true });
    },
  };
}
