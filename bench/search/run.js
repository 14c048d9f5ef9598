// Prints, side by side in one run in headless Chromium (medians over the
// rounds), what search costs on the 100,000-message account of the storage
// benchmark (1,000 chats, one of 20,000 texts) against the 4,000-message
// one (200 chats), each entered as the app enters it, with the older chunks
// on the device: the time from typing a rare word to its first result, the
// time to search the whole history for a word it does not hold, the frames
// dropped meanwhile, and the longest task of the page's main thread while
// it searched for either word, on the clock and in the thread's own time
// (a busy machine lengthens the first, not the second). The load average
// before and after is printed beside: the times on the clock grow with it.
//
//   node bench/search/run.js [--rounds 5]

import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { inChromium } from '../chromium.js';

const at = process.argv.indexOf('--rounds');
const rounds = at > 0 ? Number(process.argv[at + 1]) : 5;

const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
const before = load();
const { small, large } = await inChromium(fileURLToPath(new URL('.', import.meta.url)), 'page.js', rounds);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ratio = (a, b) => (a === 0 ? (b === 0 ? '1.00' : 'inf') : (b / a).toFixed(2));
const line = (name, a, b, unit) => console.log(`  ${name.padEnd(36)} ${a.toFixed(1).padStart(8)} ${b.toFixed(1).padStart(8)} ${unit.padEnd(7)} ratio ${ratio(a, b)}`);
console.log(`load average ${before} before, ${load()} after`);
console.log(`search in Chromium, median of ${rounds} rounds${' '.repeat(12)}4,000  100,000 messages`);
line('first result of a rare word', median(small.first), median(large.first), 'ms');
line('whole history searched, no hit', median(small.scan), median(large.scan), 'ms');
line('60 Hz frames dropped meanwhile', median(small.dropped), median(large.dropped), 'frames');
line('longest frame meanwhile', median(small.longest), median(large.longest), 'ms');
line('longest frame, page left alone', median(small.idle), median(large.idle), 'ms');
const worst = (o, k) => Math.max(...o.task.map((x) => x[k]));
line('longest task, any round, on the clock', worst(small, 'wall'), worst(large, 'wall'), 'ms');
line('longest task, any round, thread time', worst(small, 'cpu'), worst(large, 'cpu'), 'ms');
line('  of them the script\'s and the page\'s', worst(small, 'script'), worst(large, 'script'), 'ms');
line('  of them the collector\'s', worst(small, 'gc'), worst(large, 'gc'), 'ms');
const within = (o) => median(o.longest) / median(o.idle);
line('longest frame: searching / alone', within(small), within(large), '×');
