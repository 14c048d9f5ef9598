// The network loop against a lying relay node: one member of the account's
// swarm (the one asked first) lies in each of the ways a hostile node can,
// among honest nodes on loopback HTTP. For every lie: every text arrives once,
// nothing waiting elsewhere is deleted, nothing the node said reaches the
// account state or the screen, and the app keeps working afterwards.
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../app/state.js';
import { screen } from '../../../app/screen.js';
import { startNet, stopNet, netParts } from '../../../app/net.js';
import { FRAME_FAIL, b64, concat, identityFromSeed, rand, swarmFor, te } from '../../../core/index.js';
import { storeRequest } from '../../../relay/index.js';
import { I18N } from '../../../ui/i18n.js';
import { openAccount, closeAccount, addContact } from './messaging-kit.js';
import { networks, realParts, sender, until, waiting, watch } from './net-kit.js';

// A failure text a node might send: markup, control characters, and 10 KB.
const MARKUP = `<img src=x onerror="alert(1)">\u0000\u001b[2J${'x'.repeat(10000)}`;
const TEXTS = 3;
// Cycles the loop gets to bring everything in. Each asks one node, and a
// liar that cannot be reached fails the paths it is a hop of as well.
const MAX_CYCLES = 40;
// Tries of a sender's store: its paths may run through the liar too.
const SEND_TRIES = 5;

const CHUNK = Buffer.alloc(64 * 1024, 0x5b);
const ENDLESS_CHUNKS = 1024;

/** An answer that never ends (at most ENDLESS_CHUNKS chunks), stopped when the reader goes. */
function endless(res) {
  res.writeHead(200);
  let gone = false;
  res.on('close', () => (gone = true));
  (async () => {
    for (let i = 0; i < ENDLESS_CHUNKS && !gone; i++) {
      if (!res.write(CHUNK)) await new Promise((r) => { res.once('drain', r); res.once('close', r); });
    }
    res.end();
  })();
  return true;
}

/** Replaces the liar's answer to retrieve requests, counting the lies told. */
function onRetrieve(liar, lie) {
  const real = liar.node.rpc.bind(liar.node);
  liar.node.rpc = async (req) => {
    if (req?.m !== 'retrieve') return real(req);
    liar.lies += 1;
    return lie(await real(req), req);
  };
}

/** Answers the requests `lie` takes in the node's place, counting them. */
function onHttp(liar, lie) {
  liar.front = (req, res) => {
    if (!lie(req, res)) return false;
    liar.lies += 1;
    return true;
  };
}

const other = await identityFromSeed(new Uint8Array(16).fill(77));

// Each lie is put in place on the liar (a server of net-kit's `serve`) once
// the texts wait in the swarm. `bootFirst` asks the liar for the directory first.
const LIES = [
  {
    name: 'junk data under the true hashes',
    lie: (liar) => onRetrieve(liar, (reply) => ({
      ...reply,
      msgs: (reply.msgs ?? []).map((m) => ({ h: m.h, data: b64(rand(Math.floor((m.data.length * 3) / 4))) })),
    })),
  },
  {
    name: 'the hashes and data of another mailbox',
    lie: (liar) => onRetrieve(liar, () => liar.node.retrieve(other.id)),
  },
  {
    name: 'an onion reply that never ends',
    lie: (liar) => onHttp(liar, (req, res) => req.method === 'POST' && endless(res)),
  },
  {
    name: 'a directory that never ends',
    bootFirst: true,
    lie: (liar) => onHttp(liar, (req, res) => req.method === 'GET' && endless(res)),
  },
  {
    name: 'a directory of 200,000 entries',
    bootFirst: true,
    lie: (liar) => {
      const many = JSON.stringify(Array.from({ length: 200000 }, (_, i) => ({ url: `http://127.0.0.1:1/${i}`, pub: i.toString(16).padStart(64, '0') })));
      onHttp(liar, (req, res) => req.method === 'GET' && Boolean(res.writeHead(200).end(many)));
    },
  },
  {
    name: 'a refusal with markup, control characters and 10 KB of text',
    lie: (liar) => onRetrieve(liar, () => ({ ok: false, error: MARKUP })),
  },
  {
    name: 'a hop failure with markup, control characters and 10 KB of text',
    lie: (liar) => {
      liar.node.answerLayer = async () => {
        liar.lies += 1;
        return concat(Uint8Array.of(FRAME_FAIL), te(MARKUP));
      };
    },
  },
  {
    name: 'replays of envelopes it handed out before',
    lie: (liar) => {
      const handed = new Map();
      onRetrieve(liar, (reply) => {
        for (const m of reply.msgs ?? []) handed.set(m.h, m);
        return { ...reply, msgs: [...handed.values()] };
      });
    },
  },
];

let net = null;
let said = [];
const realSay = screen.say;
beforeEach(async () => {
  await openAccount();
  said = [];
  screen.say = (key) => said.push(key);
});
afterEach(async () => {
  stopNet();
  Object.assign(netParts, realParts);
  screen.say = realSay;
  await closeAccount();
  if (net) await net.close();
  net = null;
});

const bodies = (id) => (S.data.contacts[id]?.msgs ?? []).filter((m) => m.dir === 'in').map((m) => m.body).sort();
const want = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `text ${from + i}`).sort();

/** Lets the loop run one more cycle, up to its next pause. */
async function nextCycle(w) {
  const seen = w.pauses.length;
  if (seen > 0) w.resume();
  await until(() => w.pauses.length > seen, 'a cycle');
}

/** Runs cycles until `done()` holds, at most MAX_CYCLES of them. */
async function cycleUntil(w, done, what) {
  for (let i = 0; i < MAX_CYCLES && !done(); i++) await nextCycle(w);
  assert.ok(done(), what);
}

describe('a lying swarm member', () => {
  for (const row of LIES) {
    test(row.name, async () => {
      net = await networks.http(4);
      const me = S.identity.id;
      const swarm = await swarmFor(me, net.cores[0].directory(), 2);
      const liar = net.servers.find((s) => s.url === swarm[0].url);
      const honest = net.servers.find((s) => !swarm.some((n) => n.url === s.url));
      const b = await sender(net);
      addContact(b.id);
      await b.send(TEXTS);
      // Mail for another account, on the liar and beside it, must stay where it is.
      await liar.node.put(storeRequest(other.id, b64(rand(377)), Date.now()));
      await until(() => swarm.every((n) => net.cores.find((c) => c.url === n.url).count >= TEXTS), 'the copies');
      const othersMail = waiting(net, other.id);
      liar.lies = 0;
      row.lie(liar);
      // A liar may keep its copies; the honest nodes must end up empty.
      const honestCores = net.cores.filter((c) => c !== liar.node);

      // With a fixed random source the client asks the bootstrap list in reverse.
      const w = watch(net, row.bootFirst ? { random: () => 0 } : {});
      S.data.bootstrap = row.bootFirst ? [honest.url, liar.url] : [honest.url];
      startNet();
      await cycleUntil(w, () => bodies(b.id).length === TEXTS && waiting(net, me, honestCores) === 0, 'every text arrived and was deleted');
      assert.ok(liar.lies > 0, 'the liar was asked');
      assert.deepEqual(bodies(b.id), want(1, TEXTS));
      assert.equal(waiting(net, other.id), othersMail, 'another mailbox lost nothing');

      // The app keeps working: a later text arrives too, once. (A store that
      // failed on the sender's side may still have landed: it is a text too.)
      let stored = false;
      for (let i = 0; i < SEND_TRIES && !stored; i++) stored = await b.send(1).then(() => true, () => false);
      assert.ok(stored, 'the sender got a later text through');
      const later = `text ${b.tried}`;
      await cycleUntil(w, () => bodies(b.id).includes(later), 'the later text arrived');
      for (let i = 0; i < 3; i++) await nextCycle(w);
      const all = bodies(b.id);
      assert.equal(new Set(all).size, all.length, 'nothing twice');
      assert.deepEqual(all.slice(0, TEXTS), want(1, TEXTS));

      // Nothing the node said is kept or shown: one chat, the texts as sent,
      // and the screen was told text keys only.
      assert.deepEqual(Object.keys(S.data.contacts), [b.id]);
      const kept = JSON.stringify(S.data);
      for (const trace of ['onerror', '\\u0000', '\\u001b', '127.0.0.1:1/']) assert.ok(!kept.includes(trace), trace);
      assert.ok(said.every((key) => Object.hasOwn(I18N.en, key)), JSON.stringify(said));
      assert.ok(['ok', 'off'].includes(S.net.state));
    });
  }
});
