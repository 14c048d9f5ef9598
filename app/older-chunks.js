// A chat's history that is on the device and not in memory, read for a look
// through it without adding it to the account state: each chunk is read and
// opened on its own when asked for, handed over, and left to be collected.
// Nothing here writes, and nothing of what it opens is kept.
import { S } from './state.js';
import { records } from './records.js';
import { bookOf, openText, recordKey } from './ledger.js';
import { tdScript } from '../core/index.js';

// Chunks asked for in the same turn are read in one transaction: a look
// through a thousand chats costs a few dozen trips to the device, not a
// thousand.
let asked = null;
function readChunk(name) {
  if (!asked) {
    const names = [];
    const got = Promise.resolve().then(() => {
      asked = null;
      return records.read(names);
    });
    asked = { names, got };
  }
  asked.names.push(name);
  return asked.got.then((found) => found.get(name));
}

/**
 * The chunks of chat `c` that are not in memory, newest first, as taken
 * now. Each is read in two steps, so that many can be fetched from the
 * device together while each is opened only when its reader comes to it:
 * `fetch()` starts reading the sealed record and resolves to what `open`
 * takes, and `open(sealed)` resolves to the chunk's text (the JSON of its
 * messages, oldest first). Either gives null when the chunk went
 * meanwhile, does not open, or the account was left. The text is handed
 * over unparsed, so a reader can pass over a chunk without making an object
 * of each message. A chunk the reader loads into memory later is still
 * read from the device here, so a look that began with the messages in
 * memory meets none of them twice.
 */
export function olderChunks(c) {
  const b = bookOf(c);
  if (!b) return [];
  const { identity, gen } = S;
  const still = () => identity !== null && S.gen === gen;
  const out = [];
  for (const e of b.chunks) {
    if (e.loaded) continue;
    out.unshift({
      async fetch() {
        if (!still()) return null;
        // An erasure that waits for the next save is newer than the device.
        if (e.pending !== undefined) return e.pending;
        try {
          return (await readChunk(e.name)) ?? null;
        } catch {
          return null;
        }
      },
      async open(sealed) {
        if (sealed === null || !still()) return null;
        if (typeof sealed === 'string') return sealed;
        try {
          // Decoded by the script: a look through the whole history
          // leaves thousands of these texts to the collector.
          const text = await openText(await recordKey(identity.storageKey), e.name, sealed, tdScript);
          return still() ? text : null;
        } catch {
          return null;
        }
      },
    });
  }
  return out;
}
