// Prints, side by side in one run in headless Chromium (medians over the
// rounds), what the main screen costs over an account of 200 chats:
//   opening a 2,000-message chat against opening a 50-message chat;
//   a send and an arrival in the 2,000-message chat, from one frame to the
//   frame that shows it, against an idle frame;
//   a change that moves one row of the 200-chat list against one
//   JSON.stringify of the account state.
//
//   node bench/ui/run.js [--rounds 15]

import { fileURLToPath } from 'node:url';
import { inChromium } from '../chromium.js';

const at = process.argv.indexOf('--rounds');
const rounds = at > 0 ? Number(process.argv[at + 1]) : 15;

const r = await inChromium(fileURLToPath(new URL('.', import.meta.url)), 'page.js', rounds);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (xs) => `${median(xs).toFixed(2).padStart(8)} ms`;
const line = (name, xs, base, unit) => console.log(`  ${name.padEnd(34)} ${ms(xs)}  ${(median(xs) / median(base)).toFixed(2).padStart(6)} ${unit}`);
console.log(`main screen over 200 chats in Chromium, median of ${rounds} rounds`);
console.log('opening a chat (against the 50-message chat; target 1.5 at most)');
line('50 messages', r.openShort, r.openShort, '×');
line('2,000 messages', r.openLong, r.openShort, '×');
console.log('in the 2,000-message chat, frame to frame (in idle frames; target 3 at most)');
line('idle', r.idle, r.idle, 'frames');
line('send', r.send, r.idle, 'frames');
line('arrival', r.arrival, r.idle, 'frames');
console.log('a change in the 200-chat list (against JSON.stringify of the state; target 2 at most)');
line('JSON.stringify', r.stringify, r.stringify, '×');
line('changed(): one row moves', r.listChange, r.stringify, '×');
