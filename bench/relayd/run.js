// relayd benchmark, run by hand (never part of the tests):
//   node bench/relayd/run.js BUILD [--messages N] [--seconds S]
// Measures in one run, side by side on this machine:
//  - X25519 operations per second of one core (openssl speed ecdhx25519,
//    which divides by the CPU time it used), the ceiling, taken right before
//    and right after each relayd exit store run;
//  - store and retrieve requests per second and p50/p99 latency, directly at
//    an exit node (relayd with one loop thread, and the page's NodeCore behind
//    a minimal Node HTTP server) and through a four-node relayd network;
//    for the comparison with Node, relayd also runs a loop thread per core;
//    "per core" divides the requests by the CPU time the node processes used;
//  - relayd's memory growth per stored smallest envelope;
//  - the 3-hop store rate with the per-connection and in-progress limits
//    on (set too high to refuse anything, so only their bookkeeping costs)
//    and off, side by side;
//  - the exit store rate of two relayd nodes alike but for --metrics (its
//    figures served and scraped during the run) and without, in turns;
//  - a flood of stores against a node whose one peer accepts copies and
//    never answers: the node's open descriptors and RSS before and after.
// and prints the ratios. The load comes from wrk (one thread) posting onion
// requests built beforehand by relayd_bench_blobs, so no client cryptography
// or client-side JavaScript is timed.
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { MIN_ENVELOPE } from '../../core/index.js';
import { freePorts } from '../../tests/interop/network.js';

const BUILD = process.argv[2] ?? 'build';
const RELAYD = resolve(BUILD, 'relayd/server/relayd');
const MAKE_BLOBS = resolve(BUILD, 'relayd/core/bench-blobs/relayd_bench_blobs');
const POST_BLOBS = resolve('bench/relayd/post-blobs.lua');
const argValue = (name, def) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const MEMORY_MESSAGES = argValue('--messages', 200000);
const SECONDS = argValue('--seconds', 3);
const LEVELS = [1, 16, 64];
// Requests built per timed run: more than the node answers in SECONDS, so
// that none is sent twice (a repeated store is cheaper than a new one).
const BLOBS = { relayd: 25000 * SECONDS, js: 5000 * SECONDS, network: 8000 * SECONDS };
// Room for every store of the runs, so that no limit refuses or evicts.
const ROOMY = ['--limit', 'maxMessages=4000000', '--limit', 'maxTotalBytes=8589934592', '--limit', 'maxMailboxes=1000000'];
// wrk sends as fast as the node answers over few connections, which the
// default per-connection rate would cut at once: the runs turn the limits
// off, or keep them on at a rate no run reaches, to time their bookkeeping.
const LIMITS_OFF = ['--rate', '0', '--max-in-progress', '0', '--request-memory', '0'];
const LIMITS_UNREACHED = ['--rate', '1000000', '--burst', '1000000', '--max-in-progress', '1000000'];
const FLOOD_STORES = 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), 'relayd-bench-'));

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

/** LIMITS_OFF without the flags `args` sets itself: relayd takes each flag once. */
const limitsOffBut = (args) => LIMITS_OFF.filter((v, i) => (i % 2 ? !args.includes(LIMITS_OFF[i - 1]) : !args.includes(v)));

// One loop thread unless told otherwise.
const relayd = (port, args = [], threads = 1) => startProcess(RELAYD,
  ['--port', String(port), ...(threads ? ['--threads', String(threads)] : []), ...limitsOffBut(args), ...args]);
const jsNode = (port) => startProcess(process.execPath, [
  resolve('bench/relayd/js-node.js'), String(port), JSON.stringify({ maxMessages: 4000000, maxTotalBytes: 2 ** 33, maxMailboxes: 1000000 })]);

/** CPU time in seconds all threads of `pid` have used so far. */
function cpuSeconds(pid) {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
  }
  return ns / 1e9;
}

/** Open descriptors of `pid`. */
const descriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;

/**
 * A peer that answers its directory check and accepts every onion post
 * without ever answering it; counts the posts it holds.
 */
function silentPeer(port) {
  const url = `http://127.0.0.1:${port}`;
  const held = new Set();
  const server = http.createServer((req, res) => {
    if (req.url === '/nodes') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify([{ url, pub: 'c'.repeat(64) }]));
      return;
    }
    held.add(res);
    req.resume();
    req.on('close', () => held.delete(res));
  });
  server.keepAliveTimeout = 60000;
  return new Promise((r) => server.listen(port, '127.0.0.1', () => r({
    url, held: () => held.size,
    stop: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

// --- requests --------------------------------------------------------------

let files = 0;
/** Writes `n` requests of `kind` for `path` (exit last) to a file; gives its name. */
function makeBlobs(kind, n, path) {
  const file = join(work, `blobs-${files++}`);
  execFileSync(MAKE_BLOBS, [kind, String(n), file, ...path.map((h) => `${h.url}=${h.pub}`)]);
  return file;
}

function readBlobs(file) {
  const all = readFileSync(file);
  const out = [];
  for (let at = 0; at < all.length;) {
    const nl = all.indexOf(10, at);
    const size = Number(all.subarray(at, nl).toString());
    out.push(all.subarray(nl + 1, nl + 1 + size));
    at = nl + 1 + size;
  }
  return out;
}

function post(agent, url, body) {
  return new Promise((res, rej) => {
    const req = http.request(`${url}/onion`, {
      method: 'POST', agent, headers: { 'content-type': 'application/octet-stream', 'content-length': body.length },
    }, (r) => {
      r.resume();
      r.on('end', () => (r.statusCode === 200 ? res() : rej(new Error(`node ${r.statusCode}`))));
    });
    req.on('error', rej);
    req.end(body);
  });
}

/** Posts every request of `file` once, `level` at a time (for filling, not timed). */
async function postAll(url, file, level) {
  const blobs = readBlobs(file);
  const agent = new http.Agent({ keepAlive: true, maxSockets: level });
  let next = 0;
  await Promise.all(Array.from({ length: level }, async () => {
    while (next < blobs.length) await post(agent, url, blobs[next++]);
  }));
  agent.destroy();
}

/** One timed wrk run of `file` against `url`, `level` connections. */
function load(url, file, built, level, pids) {
  const before = pids.reduce((t, p) => t + cpuSeconds(p), 0);
  const out = execFileSync('wrk', ['-t1', `-c${level}`, `-d${SECONDS}s`, '-s', POST_BLOBS, url, '--', file, '1'],
    { encoding: 'utf8' });
  const cpu = pids.reduce((t, p) => t + cpuSeconds(p), 0) - before;
  const r = JSON.parse(out.trim().split('\n').pop());
  return {
    rps: r.requests / r.seconds, perCore: r.requests / cpu, cores: cpu / r.seconds,
    p50: r.p50, p99: r.p99, failed: r.failed, repeated: r.requests > built,
  };
}

// --- measurements ----------------------------------------------------------

function x25519Ceiling() {
  // OpenSSL 3.0 names the X25519 key agreement "ecdhx25519".
  const out = execFileSync('openssl', ['speed', '-seconds', '1', 'ecdhx25519'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const line = out.split('\n').find((l) => /X25519/.test(l) && /\d/.test(l));
  const nums = line.trim().split(/\s+/).filter((t) => /^\d+(\.\d+)?$/.test(t)).map(Number);
  return nums[nums.length - 1];
}

const fmt = (r) => `${r.rps.toFixed(0).padStart(6)} req/s  ${r.perCore.toFixed(0).padStart(6)} per core (${r.cores.toFixed(2)} used)` +
  `  p50 ${r.p50.toFixed(2).padStart(6)} ms  p99 ${r.p99.toFixed(2).padStart(6)} ms` +
  `${r.failed ? `  (${r.failed} failed)` : ''}${r.repeated ? '  (requests repeated: build more)' : ''}`;

async function exitRuns(name, node, blobCount, withCeiling = false) {
  const path = [{ url: node.url, pub: node.pub }];
  const results = {};
  for (const level of LEVELS) {
    const stores = makeBlobs('store', blobCount, path);
    // This machine's speed drifts within a run, so each store run is set
    // against the mean of ceilings taken right before and right after it.
    const before = withCeiling ? x25519Ceiling() : 0;
    const store = load(node.url, stores, blobCount, level, [node.proc.pid]);
    if (withCeiling) store.ceiling = (before + x25519Ceiling()) / 2;
    // The owner's mailbox holds five messages, so every retrieve returns them.
    const retrieves = makeBlobs('retrieve', blobCount, path);
    await postAll(node.url, `${retrieves}.fill`, 1);
    const retrieve = load(node.url, retrieves, blobCount, level, [node.proc.pid]);
    results[level] = { store, retrieve };
    console.log(`${name.padEnd(14)} c=${String(level).padEnd(3)} store    ${fmt(store)}` +
      (store.ceiling ? `  X25519 ${store.ceiling.toFixed(0)}/s: ${(store.perCore / store.ceiling).toFixed(2)}` : ''));
    console.log(`${name.padEnd(14)} c=${String(level).padEnd(3)} retrieve ${fmt(retrieve)}`);
  }
  return results;
}

/** Store rates per level over a fresh four-node relayd network, three hops. */
async function threeHopRuns(label, ports, flags) {
  const urls = ports.map((p) => `http://127.0.0.1:${p}`);
  const nodes = await Promise.all(ports.map((p, i) => relayd(p, [...ROOMY, ...flags,
    ...urls.filter((_, k) => k !== i).flatMap((u) => ['--peer', u])])));
  await sleep(3000);  // first peer checks
  // Each network has keys of its own, so its onions are built for them.
  const path = nodes.slice(0, 3).map((n) => ({ url: n.url, pub: n.pub }));
  const runs = {};
  for (const level of LEVELS) {
    runs[level] = load(path[0].url, makeBlobs('store', BLOBS.network, path), BLOBS.network, level, nodes.map((n) => n.proc.pid));
    console.log(`${label.padEnd(14)} c=${String(level).padEnd(3)} store    ${fmt(runs[level])}`);
  }
  await Promise.all(nodes.map((n) => n.stop()));
  return runs;
}

/** GETs a URL; gives its body. */
const fetchText = (url) => new Promise((res, rej) => {
  http.get(url, (r) => {
    let body = '';
    r.on('data', (d) => { body += d; });
    r.on('end', () => res(body));
  }).on('error', rej);
});

/**
 * Exit store rates per level of two single-loop nodes, one counting its work
 * for --metrics and one not, run in turns (off, on, on, off: drift on this
 * shared machine then favours neither), the better run of each side kept.
 * The counting node is scraped once a second throughout, as a monitoring
 * system would; the scraper runs during both sides' runs.
 */
async function metricsRuns(ports) {
  const [pOff, pOn, pMetrics] = ports;
  const metricsUrl = `http://127.0.0.1:${pMetrics}/metrics`;
  const off = await relayd(pOff, ROOMY);
  const on = await relayd(pOn, [...ROOMY, '--metrics', `127.0.0.1:${pMetrics}`]);
  // wrk blocks this process, so the scraper is a process of its own.
  const scraper = spawn(process.execPath, ['-e', `setInterval(() => fetch('${metricsUrl}').then((r) => r.text()), 1000)`],
    { stdio: 'ignore' });
  const run = (node, level) => load(node.url, makeBlobs('store', BLOBS.relayd, [{ url: node.url, pub: node.pub }]),
    BLOBS.relayd, level, [node.proc.pid]);
  const better = (a, b) => (a.rps >= b.rps ? a : b);
  const runs = {};
  for (const level of LEVELS) {
    const first = { off: run(off, level), on: run(on, level) };
    const second = { on: run(on, level), off: run(off, level) };
    runs[level] = { off: better(first.off, second.off), on: better(first.on, second.on) };
    console.log(`${'metrics off'.padEnd(14)} c=${String(level).padEnd(3)} store    ${fmt(runs[level].off)}`);
    console.log(`${'metrics on'.padEnd(14)} c=${String(level).padEnd(3)} store    ${fmt(runs[level].on)}`);
  }
  scraper.kill();
  const counted = /lumrik_relayd_requests_total\{method="store",outcome="ok"\} (\d+)/.exec(await fetchText(metricsUrl));
  await Promise.all([off.stop(), on.stop()]);
  return { runs, counted: Number(counted?.[1] ?? 0) };
}

async function main() {
  const [pr, pa, pj, pm, ...pn] = await freePorts(8);

  // Exit only: relayd with one loop thread against the page's NodeCore.
  const r = await relayd(pr, ROOMY);
  const rExit = await exitRuns('relayd exit', r, BLOBS.relayd, true);
  await r.stop();
  // Node spreads its cryptography over threads of its own, so for the
  // throughput comparison relayd too runs a loop thread per core.
  const ra = await relayd(pa, ROOMY, 0);
  const raExit = await exitRuns('relayd all', ra, BLOBS.relayd);
  await ra.stop();
  const j = await jsNode(pj);
  const jExit = await exitRuns('Node NodeCore', j, BLOBS.js);
  await j.stop();

  // Through four relayd nodes, three hops; every node's CPU time counts. Run
  // once with the limits off and once on, at a rate no run reaches.
  const net = await threeHopRuns('relayd 3 hops', pn, []);
  const netLimited = await threeHopRuns('3 hops, limits', pn, LIMITS_UNREACHED);

  const metrics = await metricsRuns(await freePorts(3));

  // A flood of stores at a node whose only peer never answers a copy.
  const [ps, pf] = await freePorts(2);
  const silent = await silentPeer(ps);
  const f = await relayd(pf, [...ROOMY, '--peer', silent.url], 0);
  await sleep(3000);  // the first peer check puts the silent peer in the directory
  const fpath = [{ url: f.url, pub: f.pub }];
  await postAll(f.url, makeBlobs('store', 200, fpath), 16);  // warm up buffers and pools
  const floodBefore = { fds: descriptors(f.proc.pid), rss: f.rss() };
  await postAll(f.url, makeBlobs('store', FLOOD_STORES, fpath), 16);
  const floodAfter = { fds: descriptors(f.proc.pid), rss: f.rss(), held: silent.held() };
  await f.stop();
  await silent.stop();

  // Memory per stored message, smallest envelopes, in blocks built ahead.
  const m = await relayd(pm, ['--limit', `maxMessages=${MEMORY_MESSAGES * 2}`, '--limit', 'maxTotalBytes=4294967296',
    '--limit', 'maxMailboxes=1000000']);
  const mpath = [{ url: m.url, pub: m.pub }];
  await postAll(m.url, makeBlobs('store', 1000, mpath), 16);  // warm up buffers and pools
  const rssBefore = m.rss();
  for (let done = 0; done < MEMORY_MESSAGES;) {
    const n = Math.min(20000, MEMORY_MESSAGES - done);
    await postAll(m.url, makeBlobs('store', n, mpath), 16);
    done += n;
  }
  const perMessage = (m.rss() - rssBefore) / MEMORY_MESSAGES;
  await m.stop();
  rmSync(work, { recursive: true, force: true });

  const best = (res, kind, key) => Math.max(...LEVELS.map((l) => res[l][kind][key]));
  const ratios = LEVELS.map((l) => rExit[l].store.perCore / rExit[l].store.ceiling);
  console.log('\nRatios (same machine, same run):');
  console.log(`  relayd exit store per core / X25519 ceiling of one core: ${Math.max(...ratios).toFixed(2)}  (target >= 0.5; best level; c=${LEVELS.join('/')}: ${ratios.map((r) => r.toFixed(2)).join('/')})`);
  for (const kind of ['store', 'retrieve']) {
    console.log(`  relayd exit ${kind} / Node NodeCore ${kind}: ${(best(raExit, kind, 'rps') / best(jExit, kind, 'rps')).toFixed(2)} per second,` +
      ` ${(best(rExit, kind, 'perCore') / best(jExit, kind, 'perCore')).toFixed(2)} per core${kind === 'store' ? '  (target >= 5)' : ''}`);
  }
  console.log(`  relayd 3-hop store / relayd exit store:         ${(Math.max(...LEVELS.map((l) => net[l].rps)) / best(rExit, 'store', 'rps')).toFixed(2)}`);
  const bestNet = (res) => Math.max(...LEVELS.map((l) => res[l].rps));
  console.log(`  relayd 3-hop store, limits on / limits off:     ${(bestNet(netLimited) / bestNet(net)).toFixed(2)}` +
    `  (best level; c=${LEVELS.join('/')}: ${LEVELS.map((l) => (netLimited[l].rps / net[l].rps).toFixed(2)).join('/')})`);
  const metricsRatio = (key) => {
    const bestOf = (side) => Math.max(...LEVELS.map((l) => metrics.runs[l][side][key]));
    return `${(bestOf('on') / bestOf('off')).toFixed(2)} (c=${LEVELS.join('/')}: ` +
      `${LEVELS.map((l) => (metrics.runs[l].on[key] / metrics.runs[l].off[key]).toFixed(2)).join('/')})`;
  };
  console.log(`  relayd exit store, metrics on / metrics off:    ${metricsRatio('rps')} per second,` +
    ` ${metricsRatio('perCore')} per core, best level; ${metrics.counted} stores counted`);
  console.log(`  flood of ${FLOOD_STORES} stores against a silent peer: descriptors ${floodBefore.fds} -> ${floodAfter.fds},` +
    ` RSS ${(floodBefore.rss / 2 ** 20).toFixed(1)} -> ${(floodAfter.rss / 2 ** 20).toFixed(1)} MiB,` +
    ` copies held by the peer ${floodAfter.held}`);
  console.log(`  relayd memory per stored message: ${perMessage.toFixed(0)} bytes RSS, ` +
    `${(perMessage - MIN_ENVELOPE).toFixed(0)} beyond its ${MIN_ENVELOPE}-byte ciphertext (target <= 160) over ${MEMORY_MESSAGES} messages`);
}

await main();
