// Checks vector files written by another implementation (same file names and
// schema as this folder's) with this core: the blobs, envelopes, replies and
// tags they hold must open and verify here.
//
//   node tests/vectors/check.js DIR
//
// Files missing from DIR are taken from this folder. Exits non-zero on any
// failure and lists them.

import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { conformance } from '../unit/core/conformance.js';

const NAMES = ['primitives', 'identity', 'envelope', 'onion', 'auth', 'swarm'];
const OWN = fileURLToPath(new URL('.', import.meta.url));

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node tests/vectors/check.js DIR');
  process.exit(2);
}
const read = (folder, name) => JSON.parse(readFileSync(join(folder, `${name}.json`), 'utf8'));
const found = NAMES.filter((name) => existsSync(join(dir, `${name}.json`)));
const files = Object.fromEntries(NAMES.map((name) => [name, read(found.includes(name) ? dir : OWN, name)]));
const failures = await conformance(files);
console.log(`checked ${found.join(', ') || 'nothing'} from ${dir}`);
for (const f of failures) console.log(`  ${f}`);
process.exitCode = failures.length ? 1 : 0;
