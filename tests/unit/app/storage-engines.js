// Runs the storage layer's checks inside the browser engines the app meets
// (headless Chromium, and WebKitGTK's MiniBrowser with a profile on disk, as
// the shell runs it): records written in one transaction, a refused write
// that lands nothing and stays readable from memory, erasing the database,
// records sealed with their names bound in. It also reports the engine's
// storage quota and writes 64 MB in one transaction. Exits non-zero on any
// failure.
//
//   node tests/unit/app/storage-engines.js [chromium] [webkit]
//   QUOTA_PROBE_MB=2048 ENGINE_TIMEOUT_MS=900000 node tests/unit/app/storage-engines.js webkit

import { fileURLToPath } from 'node:url';
import { runInEngines } from '../engines-kit.js';

const ENTRY = `
import { createRecords } from '../../../app/records.js';
import { sealRecord, openRecord } from '../../../app/ledger.js';

const MB = 1024 * 1024;
// How far to probe for the engine's first refusal: QUOTA_PROBE_MB in the
// environment (0, the default, for none; a measurement, not a check).
const QUOTA_PROBE_MB = ${Number(process.env.QUOTA_PROBE_MB) || 0};
const bytes = (n, fill) => new Uint8Array(n).fill(fill);
const same = (a, b) => a && b && a.length === b.length && a.every((x, i) => x === b[i]);

globalThis.runChecks = async () => {
  const failures = [];
  const notes = [];
  const check = (ok, what) => ok || failures.push(what);
  try {
    // The app's store, and a second one that sees only what the device holds.
    const app = createRecords(() => indexedDB);
    const disk = createRecords(() => indexedDB);
    const yes = () => true;

    check(await app.write([['a', bytes(10, 1)], ['b', bytes(20, 2)]], [], yes), 'a plain write commits');
    let got = await disk.read(['a', 'b', 'c']);
    check(same(got.get('a'), bytes(10, 1)) && same(got.get('b'), bytes(20, 2)) && !got.has('c'), 'what was written reads back');

    // A full disk ends the transaction: nothing of the write lands.
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (v, k) {
      const req = put.call(this, v, k);
      this.transaction.abort();
      return req;
    };
    const refused = await app.write([['a', bytes(10, 9)], ['c', bytes(5, 3)]], ['b'], yes);
    IDBObjectStore.prototype.put = put;
    check(refused === false, 'a refused write says so');
    got = await disk.read(['a', 'b', 'c']);
    check(same(got.get('a'), bytes(10, 1)) && got.has('b') && !got.has('c'), 'a refused write lands nothing');
    got = await app.read(['a', 'b', 'c']);
    check(same(got.get('a'), bytes(10, 9)) && !got.has('b') && same(got.get('c'), bytes(5, 3)), 'what was refused reads back from memory');

    check(await app.write([['d', bytes(4, 4)]], [], yes), 'the next write commits');
    got = await disk.read(['a', 'b', 'c', 'd']);
    check(same(got.get('a'), bytes(10, 9)) && !got.has('b') && same(got.get('c'), bytes(5, 3)) && got.has('d'), 'it carries what was refused');
    check((await app.write([['e', bytes(1, 1)]], [], () => false)) === null, 'a write the account left writes nothing');

    // Sealed records open only under their own name.
    const key = crypto.getRandomValues(new Uint8Array(32));
    const sealed = await sealRecord(key, 'n1', '{"x":1}');
    check((await openRecord(key, 'n1', sealed)).x === 1, 'a sealed record opens');
    let swapped = false;
    try {
      await openRecord(key, 'n2', sealed);
    } catch {
      swapped = true;
    }
    check(swapped, 'a sealed record does not open under another name');

    // Large writes, and what the engine says it allows.
    const est = await navigator.storage?.estimate?.();
    if (est) notes.push('quota ' + Math.round(est.quota / MB) + ' MB, used ' + Math.round(est.usage / MB) + ' MB before the large write');
    const big = Array.from({ length: 32 }, (_, i) => ['big' + i, bytes(2 * MB, i)]);
    check(await app.write(big, [], yes), '64 MB in one transaction commits');
    const after = await navigator.storage?.estimate?.();
    if (after) notes.push('used ' + Math.round(after.usage / MB) + ' MB after it');
    if (!est) notes.push('no storage estimate in this engine');

    // Where the engine first refuses, up to QUOTA_PROBE_MB: 64 MB at a time.
    let stored = 64;
    for (let i = 1; QUOTA_PROBE_MB > 0 && stored < QUOTA_PROBE_MB; i++) {
      const batch = Array.from({ length: 32 }, (_, j) => ['q' + i + '-' + j, bytes(2 * MB, j)]);
      if (!(await app.write(batch, [], yes))) {
        notes.push('first refusal after ' + stored + ' MB');
        break;
      }
      stored += 64;
    }
    if (QUOTA_PROBE_MB > 0 && stored >= QUOTA_PROBE_MB) notes.push('no refusal up to ' + stored + ' MB');

    await app.erase();
    got = await disk.read(['a', 'd', 'big0']);
    check(got.size === 0, 'erasing deletes every record');
  } catch (e) {
    failures.push('crashed: ' + e.message);
  }
  return { failures, notes };
};
`;

await runInEngines(ENTRY, fileURLToPath(new URL('.', import.meta.url)), 'storage checks', { keep: true });
