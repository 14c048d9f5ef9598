// Looking through the account: chats by name or ID, and messages by their
// words across the whole stored history, newest first. Nothing is indexed:
// every search reads the messages in memory and the chunks on the device,
// merged by time across the chats. Chunks are read outside the account
// state, those of the chats next in line fetched ahead together in a few
// transactions. All the work (opening a chunk, looking through it, merging
// the chats, drawing the hits) runs in slices short enough that the page
// keeps drawing and typing between them: a chunk is opened only when the
// search comes to it, and hits are handed over a few at a time. The hits
// are the only thing kept, and only until the next search.
import { S } from './state.js';
import { env } from './env.js';
import { suggestionOf } from './names.js';
import { olderChunks } from './older-chunks.js';
import { chunkMsgs, lastOf } from './ledger.js';

/** A search stops once it has this many message hits: the newest ones. */
export const MAX_HITS = 200;
/** Work done between two returns to the page, in milliseconds. */
export const SLICE_MS = 8;
/** An ID is looked for from this many hex characters on; fewer would match most IDs. */
export const MIN_ID_CHARS = 6;
/** Chats whose first chunk is read ahead of the one looked through. */
export const READ_AHEAD = 64;
/** A chat's own chunks read together, ahead of the one looked through. */
export const CHUNKS_AHEAD = 8;
// How often, in messages, a slice looks at the clock; a chunk opened or a
// batch of hits drawn makes it look at once.
const CLOCK_EVERY = 64;
/** Hits handed over together at most: drawing them is part of a slice. */
export const DRAW_EVERY = 16;

const ASCII = /^[\x00-\x7f]*$/;
const SPACE = /\s+/u;

// Case and width folded away: NFKC makes full-width letters and digits plain
// and half-width kana whole, then small letters; a final sigma is a sigma.
const foldOne = (s) => (ASCII.test(s) ? s.toLowerCase() : s.normalize('NFKC').toLowerCase().replace(/ς/g, 'σ'));

/** `s` as searches compare it. */
export const fold = (s) => foldOne(String(s));

/**
 * What query `q` looks for: its words (folded), each of which a text must
 * hold somewhere, not only at a word's start, so that Chinese, Japanese and
 * Korean, written without spaces, are found by any part. Null for a query
 * of white space alone.
 */
export function parseQuery(q) {
  const terms = fold(q).split(SPACE).filter(Boolean);
  if (terms.length === 0) return null;
  const hex = String(q).replace(/\s+/g, '').toLowerCase();
  return {
    terms,
    hex: /^[0-9a-f]+$/.test(hex) && hex.length >= MIN_ID_CHARS ? hex : null,
    // Words JSON writes as they are can be looked for in a chunk's text.
    plain: terms.every((w) => !JSON_ESCAPED.test(w)),
  };
}

// What JSON text writes escaped: quotes, backslashes, control characters and lone surrogates.
const JSON_ESCAPED = /["\\\u0000-\u001f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

/**
 * Whether chunk text `text` may hold a message that matches parsed query
 * `p`: every word is somewhere in the text. Only a chunk that may is parsed;
 * the others make no garbage.
 */
export function mayHold(p, text) {
  if (!p.plain) return true;
  const f = foldOne(text);
  return p.terms.every((w) => f.includes(w));
}

/** Whether `text` holds every word of parsed query `p`. */
export function matches(p, text) {
  if (typeof text !== 'string' || text === '') return false;
  const f = foldOne(text);
  return p.terms.every((w) => f.includes(w));
}

// An ID typed in part, or whole with its check characters.
const idMatches = (p, id) => p.hex !== null && (id.includes(p.hex) || (p.hex.length > id.length && p.hex.startsWith(id)));

/** The chats whose own name, suggested name or ID matches parsed query `p`, newest activity first. */
export function chatHits(contacts, p) {
  return Object.values(contacts)
    .filter((c) => matches(p, c.name) || matches(p, suggestionOf(c)) || idMatches(p, c.id))
    .sort((a, b) => (b.last || 0) - (a.last || 0));
}

/**
 * Where the first word of parsed query `p` stands in `text`, as
 * `[start, end]` in the text's own UTF-16 units, or null. Folding may change
 * a character's length (ﾊﾟ is one character folded, İ two), so the text is
 * folded one grapheme at a time and a hit widened to whole graphemes.
 */
export function hitRange(p, text) {
  const w = p.terms[0];
  const starts = [];
  const ends = [];
  let f = '';
  for (const { segment, index } of graphemes(text)) {
    const g = foldOne(segment);
    for (let i = 0; i < g.length; i += 1) {
      starts.push(index);
      ends.push(index + segment.length);
    }
    f += g;
  }
  const at = f.indexOf(w);
  if (at < 0) return null;
  return [starts[at], ends[at + w.length - 1]];
}

let segmenter = null;
function graphemes(text) {
  segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  return segmenter.segment(text);
}

const searchable = (m) => (m.dir === 'in' || m.dir === 'out') && typeof m.body === 'string';

// A binary heap of the chats' cursors, the one whose next message is the
// newest on top, so that hits come out newest first across all chats.
function newestFirst(items) {
  const a = [...items];
  // Equal times go by rank, the order in which chunks are read ahead.
  const above = (i, j) => a[i].bound > a[j].bound || (a[i].bound === a[j].bound && a[i].rank < a[j].rank);
  const swap = (i, j) => ([a[i], a[j]] = [a[j], a[i]]);
  function down(i) {
    for (;;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let top = i;
      if (l < a.length && above(l, top)) top = l;
      if (r < a.length && above(r, top)) top = r;
      if (top === i) return;
      swap(i, top);
      i = top;
    }
  }
  for (let i = (a.length >> 1) - 1; i >= 0; i -= 1) down(i);
  return {
    top: () => a[0],
    size: () => a.length,
    fixTop: () => down(0),
    pop() {
      const last = a.pop();
      if (a.length > 0) {
        a[0] = last;
        down(0);
      }
    },
  };
}

// One chat's place in the search: its messages not looked at yet (the ones
// in memory first, then each older chunk as it is read; `started` holds the
// chunks being fetched, oldest last, each with its fetch under way) and
// `bound`, the time of the next one, or of the last one seen while the next
// chunk is still on the device (its messages are older). A chat with nothing in memory starts at the time of
// its last entry.
function cursor(c) {
  const buf = c.msgs.slice();
  const i = buf.length - 1;
  const bound = i >= 0 ? buf[i].ts || 0 : (lastOf(c)?.ts ?? c.last ?? Number.MAX_SAFE_INTEGER);
  return { c, buf, i, chunks: olderChunks(c), next: 0, started: [], bound, rank: 0 };
}

// Starts reading chat `cur`'s next `n` chunks; those started in one turn
// come from the device in one transaction.
function startRead(cur, n) {
  for (let k = 0; k < n && cur.next < cur.chunks.length; k += 1) {
    const chunk = cur.chunks[cur.next++];
    cur.started.push({ chunk, sealed: chunk.fetch() });
  }
}

// A turn of the event loop: the page draws and takes input before the next
// slice. Messages to a channel of our own, not timers, whose nesting the
// engine would slow to 4 ms a turn; one channel for every turn, which holds
// the process open (where it can say so) only while a turn is awaited.
let turns = null;
function nextTurn() {
  if (!turns) {
    const { port1, port2 } = new MessageChannel();
    const waiting = [];
    port1.onmessage = () => {
      waiting.shift()();
      if (waiting.length === 0) port1.unref?.();
    };
    turns = { waiting, port1, port2 };
  }
  return new Promise((resolve) => {
    turns.waiting.push(resolve);
    turns.port1.ref?.();
    turns.port2.postMessage(null);
  });
}

/**
 * Follows the chats from now on for parsed query `p`: each call of the
 * function it returns answers the texts added to any chat since the last
 * call (or since this one) that match, as hits (`{ c, m }`), newest first.
 * A chat's new texts are those after the last one it held in memory; where
 * it held none, or that one went, those dated from now on. A search of the
 * history begun in the same turn meets none of them.
 */
export function followChats(p) {
  const since = env.now();
  const tails = new Map();
  const tailOf = (c) => c.msgs[c.msgs.length - 1] ?? null;
  for (const c of Object.values(S.data?.contacts ?? {})) tails.set(c.id, tailOf(c));
  return () => {
    const hits = [];
    for (const c of Object.values(S.data?.contacts ?? {})) {
      const tail = tails.get(c.id) ?? null;
      const from = tail ? c.msgs.lastIndexOf(tail) : -1;
      for (let i = c.msgs.length - 1; i > from; i -= 1) {
        const m = c.msgs[i];
        if (from < 0 && (m.ts || 0) < since) break;
        if (searchable(m) && matches(p, m.body)) hits.push({ c, m });
      }
      tails.set(c.id, tailOf(c) ?? tail);
    }
    return hits.sort((a, b) => (b.m.ts || 0) - (a.m.ts || 0));
  };
}

/**
 * Searches the messages of every chat for `query`, newest first. `onHits`
 * gets each new batch of hits (`{ c, m }`) as the search goes; `onDone`
 * gets whether it stopped at MAX_HITS. `cancel()` stops it at the next
 * slice, and nothing is reported after it. A search of the account that is
 * left (locked, erased) stops by itself.
 */
export function searchMessages(query, { onHits, onDone, now = () => performance.now() }) {
  const p = parseQuery(query);
  let stopped = false;
  const { data, gen } = S;
  const live = () => !stopped && S.gen === gen && S.data === data && data !== null;
  // A batch's receiver may have cancelled the search.
  const finish = (capped) => {
    if (live()) onDone(capped);
  };
  (async () => {
    // The caller holds the handle before the first batch comes.
    await null;
    if (!live()) return;
    if (!p || !data) {
      finish(false);
      return;
    }
    const order = Object.values(data.contacts)
      .map(cursor)
      .filter((x) => x.i >= 0 || x.chunks.length > 0)
      .sort((a, b) => b.bound - a.bound);
    order.forEach((x, rank) => (x.rank = rank));
    const heap = newestFirst(order);
    // Chats ahead of the one being read have their first chunk read along,
    // half of READ_AHEAD at a time once the lead has shrunk to half.
    let lead = 0;
    const readAhead = (rank) => {
      if (lead > rank + READ_AHEAD / 2) return;
      for (; lead < order.length && lead <= rank + READ_AHEAD; lead += 1) {
        const o = order[lead];
        if (o.i < 0 && o.next === 0) startRead(o, 1);
      }
    };
    const seen = new Set();
    let found = 0;
    let batch = [];
    let sliceAt = now();
    let work = 0;
    const flush = () => {
      if (batch.length > 0) onHits(batch);
      batch = [];
    };
    // Whether the slice has run its time, after work worth `cost` messages.
    const due = (cost) => {
      work += cost;
      if (work < CLOCK_EVERY) return false;
      work = 0;
      return now() - sliceAt >= SLICE_MS;
    };
    // Ends the slice, the hits so far drawn first; false when the search
    // stopped meanwhile.
    const breathe = async () => {
      flush();
      await nextTurn();
      sliceAt = now();
      return live();
    };
    while (heap.size() > 0) {
      const cur = heap.top();
      if (cur.i < 0) {
        if (cur.next >= cur.chunks.length && cur.started.length === 0) {
          heap.pop();
          continue;
        }
        flush();
        if (cur.started.length === 0) startRead(cur, 1);
        const { chunk, sealed } = cur.started.shift();
        // The chunks after it are fetched while this one is looked through.
        if (cur.started.length === 0) startRead(cur, CHUNKS_AHEAD);
        readAhead(cur.rank);
        // Opened only now, inside the slice: those fetched together are not
        // all opened at once when their transaction ends.
        const text = await chunk.open(await sealed);
        if (!live()) return;
        cur.buf = text !== null && mayHold(p, text) ? chunkMsgs(text) || [] : [];
        cur.i = cur.buf.length - 1;
        if (cur.i >= 0) cur.bound = Math.min(cur.bound, cur.buf[cur.i].ts || 0);
        heap.fixTop();
        // A chunk already read is taken without a turn of the page between.
        if (due(CLOCK_EVERY) && !(await breathe())) return;
        continue;
      }
      const m = cur.buf[cur.i];
      cur.i -= 1;
      if (cur.i >= 0) cur.bound = cur.buf[cur.i].ts || 0;
      heap.fixTop();
      let cost = 1;
      if (searchable(m) && matches(p, m.body)) {
        // A chunk read from the device while the reader loaded it too.
        const key = `${cur.c.id} ${m.id}`;
        if (!seen.has(key)) {
          seen.add(key);
          batch.push({ c: cur.c, m });
          found += 1;
          if (found >= MAX_HITS) {
            flush();
            finish(true);
            return;
          }
          if (batch.length >= DRAW_EVERY) {
            flush();
            cost = CLOCK_EVERY;
          }
        }
      }
      if (due(cost) && !(await breathe())) return;
    }
    flush();
    finish(false);
  })().catch(() => finish(false));
  return {
    cancel() {
      stopped = true;
    },
  };
}
