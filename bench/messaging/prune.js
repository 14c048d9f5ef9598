// Cost of pruning the seen keys when one text too many arrives (20,001 keys),
// for the ways the keys can be spread over senders, beside the cost of merely
// reading the same keys once (Object.entries), which any prune must pay.
// Rounds of all cases are interleaved and each case's median is reported as a
// ratio to the baseline measured in the same run.
//
//   node bench/messaging/prune.js [rounds]
import { S } from '../../app/state.js';
import { SEEN_MAX, pruneSeen } from '../../app/incoming.js';

const ROUNDS = Number(process.argv[2] ?? 7);
const NOW = 1_800_000_000_000;
const KEYS = SEEN_MAX + 1;

/** KEYS seen keys spread round-robin over `senders`, older as they go. */
function seenAt(senders) {
  const out = {};
  for (let i = 0; i < KEYS; i++) out[`${(i % senders).toString(16).padStart(16, '0')}:${i.toString(16)}`] = NOW - i;
  return out;
}

const cases = [
  ['baseline: read every key once', (s) => { Object.entries(s); }],
  ['prune: one sender', null, 1],
  ['prune: 2 senders', null, 2],
  ['prune: 100 senders', null, 100],
  ['prune: every key its own sender', null, KEYS],
];

const times = cases.map(() => []);
for (let r = 0; r < ROUNDS; r++) {
  cases.forEach(([, run, senders], i) => {
    const s = seenAt(senders ?? 1);
    S.data = { contacts: {}, seenAt: s, wiped: {} };
    const t = performance.now();
    if (run) run(s);
    else pruneSeen(NOW);
    times[i].push(performance.now() - t);
    if (!run && Object.keys(s).length > SEEN_MAX) throw new Error('not pruned');
  });
}

const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
const base = median(times[0]);
console.log(`${KEYS} seen keys, ${ROUNDS} interleaved rounds, medians as a ratio to the baseline`);
cases.forEach(([label], i) => console.log(`${label.padEnd(36)} ${(median(times[i]) / base).toFixed(2)}x`));
