// Memory a JS relay node really uses per stored message, beside what it charges.
// Stores 200,000 smallest envelopes into one NodeCore and prints the process's
// growth per message next to the envelope size and the charge, as ratios
// measured in this one run. relayd's store is held to beat these figures.
//
//   node --expose-gc bench/node-store/run.js [messages]
import { b64, MIN_ENVELOPE } from '../../core/index.js';
import { NodeCore, DEFAULTS } from '../../relay/index.js';

if (typeof globalThis.gc !== 'function') {
  process.stderr.write('run with: node --expose-gc bench/node-store/run.js\n');
  process.exit(2);
}

const TOTAL = Number(process.argv[2] ?? DEFAULTS.maxMessages);
const SIZE = MIN_ENVELOPE;

function settle() {
  for (let i = 0; i < 4; i++) globalThis.gc();
  const m = process.memoryUsage();
  return { rss: m.rss, heap: m.heapUsed + m.external };
}

/** Stores TOTAL envelopes spread over `boxes` mailboxes; gives growth per message. */
async function measure(label, boxes) {
  const node = await new NodeCore({ url: 'bench://node', forward: async () => { throw new Error('alone'); } }).init();
  const env = new Uint8Array(SIZE);
  env[0] = 1;
  const view = new DataView(env.buffer);
  const before = settle();
  for (let i = 0; i < TOTAL; i++) {
    view.setUint32(1, i);
    const to = (i % boxes).toString(16).padStart(64, '0');
    const r = await node.rpc({ m: 'store', to, data: b64(env) });
    if (!r.ok) throw new Error(`store ${i}: ${r.error}`);
  }
  const after = settle();
  const stats = node.stats();
  if (stats.messages !== TOTAL) throw new Error(`held ${stats.messages} of ${TOTAL}`);
  const per = (k) => (after[k] - before[k]) / TOTAL;
  const charged = stats.bytes / TOTAL;
  return { label, boxes, rss: per('rss'), heap: per('heap'), charged, node };
}

const fmt = (n) => n.toFixed(0).padStart(7);
const ratio = (n) => n.toFixed(2).padStart(6);

const SCENARIOS = { dense: DEFAULTS.maxPerMailbox, sparse: 2 };

if (process.argv[3]) {
  // One scenario per process: RSS freed by a previous run is not given back reliably.
  const r = await measure(process.argv[3], Math.ceil(TOTAL / SCENARIOS[process.argv[3]]));
  delete r.node;
  process.stdout.write(JSON.stringify(r));
} else {
  const { execFileSync } = await import('node:child_process');
  const self = new URL(import.meta.url).pathname;
  const rows = Object.keys(SCENARIOS).map((name) =>
    JSON.parse(execFileSync(process.execPath, ['--expose-gc', self, String(TOTAL), name], { encoding: 'utf8' })));
  process.stdout.write(`${TOTAL} envelopes of ${SIZE} bytes into one NodeCore (node ${process.version}), one process per scenario\n`);
  process.stdout.write('scenario  mailboxes  rss/msg  heap+ext/msg  rss-beyond-envelope  charged/msg  rss:envelope  rss:charged\n');
  for (const r of rows) {
    process.stdout.write(
      `${r.label.padEnd(8)}  ${String(r.boxes).padStart(9)}  ${fmt(r.rss)}  ${fmt(r.heap).padStart(12)}  ${fmt(r.rss - SIZE).padStart(19)}` +
      `  ${fmt(r.charged).padStart(11)}  ${ratio(r.rss / SIZE).padStart(12)}  ${ratio(r.rss / r.charged).padStart(11)}\n`,
    );
  }
}
