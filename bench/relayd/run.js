// relayd benchmark, run by hand (never part of the tests):
//   node bench/relayd/run.js BUILD [--messages N]
// Measures in one run, side by side on this machine:
//  - X25519 operations per second of one core (openssl speed ecdhx25519), the ceiling;
//  - store and retrieve requests per second and p50/p99 latency, directly at
//    an exit node (relayd with one loop thread, and the page's NodeCore behind
//    a minimal Node HTTP server) and through a four-node relayd network;
//  - relayd's memory growth per stored smallest envelope.
// and prints the ratios. Blobs are built before each timed run, so the
// client's own cryptography is not timed.
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import {
  MIN_ENVELOPE, authKey, authMessage, b64, hmacSign, identityFromSeed, newSeed, onionBuild, onionOpenReply, rand,
} from '../../core/index.js';
import { freePorts } from '../../tests/interop/network.js';

const BUILD = process.argv[2] ?? 'build';
const RELAYD = resolve(BUILD, 'relayd/server/relayd');
const argValue = (name, def) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const MEMORY_MESSAGES = argValue('--messages', 200000);
const LEVELS = [1, 16, 64];
const REQUESTS = { exit: 4000, network: 1500 };
const RECIPIENTS = 500;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- processes -------------------------------------------------------------

function startProcess(cmd, args) {
  const proc = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((res, rej) => {
    let out = '';
    proc.once('exit', (code) => rej(new Error(`${cmd} exited ${code}`)));
    proc.stdout.on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      proc.removeAllListeners('exit');
      const [url, pub] = out.trim().split(' ');
      res({
        url, pub, proc,
        rss: () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${proc.pid}/status`, 'utf8'))[1]) * 1024,
        stop: () => new Promise((r) => { proc.once('exit', r); proc.kill('SIGTERM'); }),
      });
    });
  });
}

const relayd = (port, args = []) => startProcess(RELAYD, ['--port', String(port), '--threads', '1', ...args]);
const jsNode = (port, limits = {}) => startProcess(process.execPath, [
  resolve('bench/relayd/js-node.js'), String(port), JSON.stringify(limits)]);

// --- requests --------------------------------------------------------------

const recipients = Array.from({ length: RECIPIENTS }, () => Buffer.from(rand(32)).toString('hex'));
const smallestEnvelope = () => b64(rand(MIN_ENVELOPE));

async function storeBlobs(path, n, to = null) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const req = { m: 'store', to: to ?? recipients[i % RECIPIENTS], data: smallestEnvelope(), ts: Date.now() };
    out.push(await onionBuild(path, req));
  }
  return out;
}

async function retrieveBlobs(path, owner, n) {
  const exit = path[path.length - 1];
  const key = await authKey(owner.priv, Buffer.from(exit.pub, 'hex'));
  const out = [];
  for (let i = 0; i < n; i++) {
    const ts = Date.now();
    const auth = b64(await hmacSign(key, authMessage('retrieve', owner.id, ts)));
    out.push(await onionBuild(path, { m: 'retrieve', id: owner.id, ts, auth }));
  }
  return out;
}

function post(agent, url, body) {
  return new Promise((res, rej) => {
    const req = http.request(`${url}/onion`, {
      method: 'POST', agent, headers: { 'content-type': 'application/octet-stream', 'content-length': body.length },
    }, (r) => {
      const chunks = [];
      r.on('data', (c) => chunks.push(c));
      r.on('end', () => (r.statusCode === 200 ? res(Buffer.concat(chunks)) : rej(new Error(`node ${r.statusCode}`))));
    });
    req.on('error', rej);
    req.end(body);
  });
}

/** Sends every blob with `level` requests in flight; gives rate and latencies. */
async function load(url, blobs, level) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: level });
  const latencies = [];
  let next = 0;
  let failed = 0;
  const started = process.hrtime.bigint();
  await Promise.all(Array.from({ length: level }, async () => {
    while (next < blobs.length) {
      const blob = blobs[next++];
      const t0 = process.hrtime.bigint();
      try {
        await post(agent, url, blob.blob);
      } catch {
        failed++;
      }
      latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
  }));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  agent.destroy();
  latencies.sort((a, b) => a - b);
  const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))];
  return { rps: blobs.length / seconds, p50: pct(0.5), p99: pct(0.99), failed };
}

async function checkReply(url, built, agent = new http.Agent({ keepAlive: false })) {
  const reply = await onionOpenReply(built.keys, new Uint8Array(await post(agent, url, built.blob)));
  if (reply.ok !== true) throw new Error(`unexpected reply ${JSON.stringify(reply)}`);
}

// --- measurements ----------------------------------------------------------

function x25519Ceiling() {
  // OpenSSL 3.0 names the X25519 key agreement "ecdhx25519".
  const out = execFileSync('openssl', ['speed', '-seconds', '2', 'ecdhx25519'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const line = out.split('\n').find((l) => /X25519/.test(l) && /\d/.test(l));
  const nums = line.trim().split(/\s+/).filter((t) => /^\d+(\.\d+)?$/.test(t)).map(Number);
  return nums[nums.length - 1];
}

const fmt = (r) => `${r.rps.toFixed(0).padStart(7)} req/s  p50 ${r.p50.toFixed(2).padStart(7)} ms  p99 ${r.p99.toFixed(2).padStart(7)} ms${r.failed ? `  (${r.failed} failed)` : ''}`;

async function exitRuns(name, node, owner) {
  const path = [{ url: node.url, pub: node.pub }];
  // The owner's mailbox holds a few messages, so every retrieve returns some.
  for (const built of await storeBlobs(path, 5, owner.id)) await checkReply(node.url, built);
  const results = {};
  for (const level of LEVELS) {
    const store = await load(node.url, await storeBlobs(path, REQUESTS.exit), level);
    const retrieve = await load(node.url, await retrieveBlobs(path, owner, REQUESTS.exit / 2), level);
    results[level] = { store, retrieve };
    console.log(`${name.padEnd(16)} c=${String(level).padEnd(3)} store    ${fmt(store)}`);
    console.log(`${name.padEnd(16)} c=${String(level).padEnd(3)} retrieve ${fmt(retrieve)}`);
  }
  return results;
}

async function main() {
  const ceiling = x25519Ceiling();
  console.log(`X25519 ceiling (openssl speed, one core): ${ceiling.toFixed(0)} ops/s`);
  const owner = await identityFromSeed(newSeed());
  const [pr, pj, pm, ...pn] = await freePorts(7);

  // Exit only: relayd with one loop thread against the page's NodeCore.
  const r = await relayd(pr);
  const j = await jsNode(pj);
  const rExit = await exitRuns('relayd exit', r, owner);
  const jExit = await exitRuns('Node NodeCore', j, owner);
  await r.stop();
  await j.stop();

  // Through four relayd nodes, three hops.
  const urls = pn.map((p) => `http://127.0.0.1:${p}`);
  const nodes = await Promise.all(pn.map((p, i) => relayd(p, urls.filter((_, k) => k !== i).flatMap((u) => ['--peer', u]))));
  await sleep(3000);  // first peer checks
  const path = nodes.slice(0, 3).map((n) => ({ url: n.url, pub: n.pub }));
  await checkReply(path[0].url, (await storeBlobs(path, 1))[0]);
  const net = {};
  for (const level of LEVELS) {
    net[level] = await load(path[0].url, await storeBlobs(path, REQUESTS.network), level);
    console.log(`${'relayd 3 hops'.padEnd(16)} c=${String(level).padEnd(3)} store    ${fmt(net[level])}`);
  }
  await Promise.all(nodes.map((n) => n.stop()));

  // Memory per stored message, smallest envelopes, in blocks built ahead.
  const m = await relayd(pm, ['--limit', `maxMessages=${MEMORY_MESSAGES * 2}`, '--limit', 'maxTotalBytes=4294967296',
    '--limit', 'maxMailboxes=1000000']);
  const mpath = [{ url: m.url, pub: m.pub }];
  await load(m.url, await storeBlobs(mpath, 1000), 16);  // warm up buffers and pools
  const rssBefore = m.rss();
  for (let done = 1000; done < MEMORY_MESSAGES + 1000;) {
    const n = Math.min(10000, MEMORY_MESSAGES + 1000 - done);
    await load(m.url, await storeBlobs(mpath, n), 16);
    done += n;
  }
  const perMessage = (m.rss() - rssBefore) / MEMORY_MESSAGES;
  await m.stop();

  const best = (res, kind) => Math.max(...LEVELS.map((l) => res[l][kind].rps));
  const rStore = best(rExit, 'store');
  const jStore = best(jExit, 'store');
  console.log('\nRatios (same machine, same run):');
  console.log(`  relayd exit store / X25519 ceiling of one core: ${(rStore / ceiling).toFixed(2)}  (target >= 0.5; one loop thread)`);
  console.log(`  relayd exit store / Node NodeCore store:        ${(rStore / jStore).toFixed(2)}  (target >= 5)`);
  console.log(`  relayd exit retrieve / Node NodeCore retrieve:  ${(best(rExit, 'retrieve') / best(jExit, 'retrieve')).toFixed(2)}`);
  console.log(`  relayd 3-hop store / relayd exit store:         ${(Math.max(...LEVELS.map((l) => net[l].rps)) / rStore).toFixed(2)}`);
  console.log(`  relayd memory per stored message: ${perMessage.toFixed(0)} bytes RSS, ` +
    `${(perMessage - MIN_ENVELOPE).toFixed(0)} beyond its ${MIN_ENVELOPE}-byte ciphertext (target <= 160) over ${MEMORY_MESSAGES} messages`);
}

await main();
