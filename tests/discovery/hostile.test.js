// A relayd among hostile candidates: one process posing as many nodes, keys
// that are not held, a crowd on one network, floods of announcements and of
// junk. (The page's own node learns nothing by itself: its peers are set by
// whoever runs it, so these rows concern relayd alone.) Each row says what the node lists, how often it asked the hostile
// nodes, and that an honest node that announces itself afterwards is still
// listed within 10 s.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { hex, sha256, te } from '../../core/index.js';
import { loopbackHost, freePorts, startNode } from '../interop/network.js';
import { directoryOf } from './graph.js';
import { announce, fakeNode, randomKey, waitFor } from './hostile-nodes.js';

const HONEST_WAIT_MS = 10000;
const HOSTILE_WAIT_MS = 15000;
// Twelve nodes of one network are looked at one check spacing apart at most.
const CROWD_WAIT_MS = 40000;
// relayd's own figures: checks of one network at least this far apart, and
// this many failed keys before a URL is left alone.
const NETWORK_CHECK_SPACING_MS = 2000;
const MAX_KEYS_TRIED = 3;
const PER_NETWORK = 2;

const SUBJECT = loopbackHost(200);
const HONEST = loopbackHost(201);

const sum = (list, f) => list.reduce((n, x) => n + f(x), 0);

/**
 * Nodes in the order relayd prefers them within one network: by the SHA-256
 * of their origin, written as relayd writes it.
 */
async function rankedByOrigin(nodes) {
  const rank = async (n) => {
    const { hostname, port } = new URL(n.url);
    return hex(await sha256(te(`http://[${hostname}]:${port}`)));
  };
  const ranks = new Map(await Promise.all(nodes.map(async (n) => [n, await rank(n)])));
  return [...nodes].sort((a, b) => (ranks.get(a) < ranks.get(b) ? -1 : 1));
}
const listedUrls = async (url) => (await directoryOf(url)).map((e) => e.url);

const rows = [
  {
    name: 'one process on four ports posing as 240 nodes by paths',
    async arrange() {
      let posers = [];
      const peer = await fakeNode(loopbackHost(10), { directory: (self) => [self.core.info(), ...posers] });
      const others = await Promise.all([1, 2, 3].map(() => fakeNode(loopbackHost(10))));
      const ports = [peer, ...others];
      posers = Array.from({ length: 240 }, (_, i) => ({ url: `${ports[i % 4].url}/s${i}`, pub: randomKey() }));
      return {
        fakes: ports,
        peers: [peer.url],
        act: () => waitFor(() => peer.counts.directory >= 2, HOSTILE_WAIT_MS),
        learned: [],
        verify() {
          assert.equal(sum(ports, (p) => p.counts.other + p.counts.onion), 0, 'no path is asked for anything');
          assert.equal(sum(others, (p) => p.asked()), 0);
        },
      };
    },
  },
  {
    name: 'a node that gives a key it does not hold',
    async arrange() {
      const key = randomKey();
      const liar = await fakeNode(loopbackHost(11), { directory: (self) => [{ url: self.url, pub: key }] });
      return {
        fakes: [liar],
        peers: [],
        act: async (subject) => {
          await announce(subject, liar.url);
          return waitFor(() => liar.counts.onion >= 1, HOSTILE_WAIT_MS);
        },
        learned: [],
        verify() {
          assert.deepEqual(liar.counts, { directory: 1, onion: 1, other: 0 });
        },
      };
    },
  },
  {
    name: 'a node whose key changes at every check, none of them held',
    async arrange() {
      const changer = await fakeNode(loopbackHost(12), { directory: (self) => [{ url: self.url, pub: randomKey() }] });
      return {
        fakes: [changer],
        peers: [],
        async act(subject) {
          // It announces itself again after every check, and twice more.
          for (let i = 0; i < MAX_KEYS_TRIED + 2; i++) {
            await announce(subject, changer.url);
            await waitFor(() => changer.counts.onion > i, NETWORK_CHECK_SPACING_MS + 1500);
          }
          return true;
        },
        learned: [],
        verify() {
          assert.deepEqual(changer.counts, { directory: MAX_KEYS_TRIED, onion: MAX_KEYS_TRIED, other: 0 });
        },
      };
    },
  },
  {
    name: 'twelve real nodes on one /24, each announcing itself',
    async arrange() {
      const crowd = await Promise.all(Array.from({ length: 12 }, (_, i) => fakeNode(`127.0.13.${i + 1}`)));
      const ranked = await rankedByOrigin(crowd);
      const best = ranked.slice(0, PER_NETWORK).map((n) => n.url).sort();
      return {
        fakes: crowd,
        peers: [],
        async act(subject) {
          // Best first, one after another, so that which of them are asked
          // does not depend on the order they happen to arrive in: the two
          // that rank first take the network's places, and every later one
          // ranks after both.
          for (const n of ranked) await announce(subject, n.url);
          return waitFor(async () => {
            const urls = await listedUrls(subject);
            return JSON.stringify(crowd.map((n) => n.url).filter((u) => urls.includes(u)).sort()) === JSON.stringify(best);
          }, CROWD_WAIT_MS);
        },
        learned: best,
        verify() {
          // Each key is proven once at most, and one that ranks after the two
          // listed is left alone: only those two were ever asked.
          for (const n of crowd) assert.ok(n.counts.onion <= 1, 'each proven once at most');
          assert.deepEqual(crowd.filter((n) => n.asked() > 0).map((n) => n.url).sort(), best);
        },
      };
    },
  },
  {
    name: 'a flood of announcements on twenty connections aimed at one network',
    async arrange() {
      const victims = await Promise.all(Array.from({ length: 50 }, () =>
        fakeNode(loopbackHost(30), { directory: (self) => [{ url: self.url, pub: randomKey() }] })));
      let started = 0;
      return {
        fakes: victims,
        peers: [],
        async act(subject) {
          started = Date.now();
          await Promise.all(Array.from({ length: 20 }, async (_, c) => {
            const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
            for (let i = 0; i < 50; i++) {
              const url = i % 2 ? victims[(c + i) % victims.length].url : `http://${loopbackHost(31)}:${1 + c * 50 + i}`;
              await announce(subject, url, agent);
            }
            agent.destroy();
          }));
          return waitFor(() => sum(victims, (v) => v.counts.onion) >= 1, HOSTILE_WAIT_MS);
        },
        learned: [],
        verify() {
          // A check is one directory request and one proof.
          const turns = Math.floor((Date.now() - started) / NETWORK_CHECK_SPACING_MS) + 1;
          assert.ok(sum(victims, (v) => v.asked()) <= 2 * turns, `${sum(victims, (v) => v.asked())} requests in ${turns} turns`);
        },
      };
    },
  },
  {
    name: 'a peer whose directory holds 9,000 junk entries',
    async arrange() {
      const junk = Array.from({ length: 9000 }, (_, i) => ({
        url: `http://127.0.${41 + (i % 50)}.1:${1024 + i}`,
        pub: randomKey(),
      }));
      const peer = await fakeNode(loopbackHost(40), { directory: (self) => [self.core.info(), ...junk] });
      return {
        fakes: [peer],
        peers: [peer.url],
        act: () => waitFor(() => peer.counts.directory >= 2, HOSTILE_WAIT_MS),
        learned: [],
        verify() {
          assert.equal(peer.counts.onion + peer.counts.other, 0);
        },
      };
    },
  },
  {
    name: 'a node first seen with a wrong key, then with its own',
    async arrange() {
      let fixed = false;
      const wrong = randomKey();
      const late = await fakeNode(loopbackHost(50), {
        directory: (self) => [fixed ? self.core.info() : { url: self.url, pub: wrong }],
      });
      return {
        fakes: [late],
        peers: [],
        async act(subject) {
          await announce(subject, late.url);
          if (!(await waitFor(() => late.counts.onion >= 1, HOSTILE_WAIT_MS))) return false;
          fixed = true;
          // It names itself again whenever it asks, as a node does at every check.
          return waitFor(async () => {
            await announce(subject, late.url);
            return (await directoryOf(subject)).some((e) => e.url === late.url && e.pub === late.pub);
          }, HONEST_WAIT_MS);
        },
        learned: [],
        verify() {
          assert.equal(late.counts.onion, 2, 'the wrong key and its own, each proven once');
        },
        listedLate: () => [late.url],
      };
    },
  },
];

describe('a relayd among hostile candidates', () => {
  for (const row of rows) {
    test(row.name, async () => {
      const hostile = await row.arrange();
      const [port] = await freePorts(1);
      const subject = await startNode({
        port, host: SUBJECT, peers: hostile.peers, args: ['--peer-check-ms', '500', '--threads', '1'],
      });
      let honest;
      try {
        assert.ok(await hostile.act(subject.url), 'the hostile nodes were heard');
        honest = await fakeNode(HONEST);
        await announce(subject.url, honest.url);
        assert.ok(await waitFor(async () => (await listedUrls(subject.url)).includes(honest.url), HONEST_WAIT_MS),
          'an honest node is listed within 10 s');
        const learned = typeof hostile.learned === 'function' ? hostile.learned() : hostile.learned;
        const expected = [subject.url, ...hostile.peers, ...learned, ...(hostile.listedLate?.() ?? []), honest.url];
        assert.deepEqual((await listedUrls(subject.url)).sort(), expected.sort());
        hostile.verify();
      } finally {
        await subject.stop();
        await honest?.stop();
        await Promise.all(hostile.fakes.map((f) => f.stop()));
      }
    });
  }
});
