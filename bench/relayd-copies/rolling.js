// Rolling restart of a relayd group, run by hand (never part of the tests):
//   node bench/relayd-copies/rolling.js BUILD [--nodes N] [--texts T]
// Ten nodes by default, all peers of each other, with the default check
// interval. 300 texts wait in 30 mailboxes; then each node in turn is
// restarted as docs/running-a-node.md says (SIGTERM, start again with the
// same key, go on once its peers list it and it lists them). Printed: how
// many texts are on both members of their swarm right after the last
// restart and then every five seconds for a minute, and how many a node
// killed with SIGKILL afterwards leaves on the other member (all of them,
// when nothing was lost).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { identityFromSeed, newSeed, swarmFor } from '../../core/index.js';
import { HttpTransport, LumrikClient } from '../../relay/index.js';

const BUILD = process.argv[2] ?? 'build';
process.env.RELAYD ??= resolve(BUILD, 'relayd/server/relayd');
const { freePorts, startNode } = await import('../../tests/interop/network.js');
const argValue = (name, def) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const NODES = argValue('--nodes', 10);
const TEXTS = argValue('--texts', 300);
const BOXES = 30;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const keyDir = mkdtempSync(join(tmpdir(), 'relayd-rolling-'));
const ports = await freePorts(NODES);
const urls = ports.map((p) => `http://127.0.0.1:${p}`);
const start = (i) => startNode({ port: ports[i], keyDir, peers: urls.filter((_, j) => j !== i) });
const nodes = await Promise.all(ports.map((_, i) => start(i)));
const listing = async (url) => (await (await fetch(`${url}/nodes`)).json()).map((e) => `${e.url} ${e.pub}`);
async function untilListed(i) {
  for (let tries = 0; tries < 600; tries++) {
    const lists = await Promise.all(urls.map((u) => listing(u).catch(() => [])));
    const me = `${urls[i]} ${nodes[i].pub}`;
    if (lists.every((l, j) => j === i || l.includes(me)) && lists[i].length === NODES) return;
    await sleep(100);
  }
  throw new Error(`node ${i} is not listed`);
}
for (let i = 0; i < NODES; i++) await untilListed(i);

const client = (me) => new LumrikClient(me, new HttpTransport(), [urls[0]]);
const alice = await identityFromSeed(newSeed());
const owners = await Promise.all(Array.from({ length: BOXES }, () => identityFromSeed(newSeed())));
const sender = client(alice);
for (let t = 0; t < TEXTS; t++) {
  await sender.send(owners[t % BOXES].id, { t: 'msg', id: `m${t}`, body: `text ${t}`, ts: Date.now() });
}
// Texts found on each member of each owner's swarm.
async function census({ skip } = {}) {
  let both = 0;
  let some = 0;
  for (const owner of owners) {
    const c = client(owner);
    await c.refresh();
    const members = await swarmFor(owner.id, c.nodes, 2);
    const held = await Promise.all(members.map(async (m) => (skip === m.url ? new Set()
      : new Set((await c.fetch(m).catch(() => ({ messages: [] }))).messages.map((x) => x.payload.body)))));
    const all = new Set(held.flatMap((h) => [...h]));
    some += all.size;
    both += [...all].filter((b) => held.every((h) => h.has(b))).length;
  }
  return { both, some };
}
console.log(`${NODES} nodes, ${TEXTS} texts in ${BOXES} mailboxes; before: ${JSON.stringify(await census())}`);

for (let i = 0; i < NODES; i++) {
  await nodes[i].stop('SIGTERM');
  nodes[i] = await start(i);
  await untilListed(i);
}
const t0 = performance.now();
for (let s = 0; s <= 60; s += 5) {
  const at = (performance.now() - t0) / 1000;
  const { both } = await census();
  console.log(`  ${at.toFixed(0)} s after the last restart: ${both} of ${TEXTS} on both members`);
  if (both === TEXTS) break;
  await sleep(Math.max(0, (s + 5) * 1000 - (performance.now() - t0)));
}
const victim = Math.floor(NODES / 2);
await nodes[victim].stop('SIGKILL');
const { some } = await census({ skip: urls[victim] });
console.log(`  node ${victim} killed: ${some} of ${TEXTS} still held by a member (ratio ${(some / TEXTS).toFixed(3)})`);
await Promise.all(nodes.map((n) => n.stop()));
rmSync(keyDir, { recursive: true, force: true });
