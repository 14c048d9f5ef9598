// What the nodes hold for an account, read from outside the app the way its
// own client reads it, without deleting anything.
import { HttpTransport, LumrikClient, SWARM_SIZE } from '../../relay/index.js';
import { swarmFor } from '../../core/index.js';

/** The account's swarm as the running nodes compute it: node entries `{ url, pub }`. */
export async function swarmOf(id, urls) {
  const client = new LumrikClient({ id }, new HttpTransport(), urls);
  return swarmFor(id, await client.refresh(), SWARM_SIZE);
}

/**
 * The texts waiting for the account of `identity` on each node of `swarm`
 * that answers, by URL. Nothing is acknowledged, so nothing is deleted.
 */
export async function waiting(identity, urls, swarm) {
  const client = new LumrikClient(identity, new HttpTransport(), urls);
  await client.refresh();
  const out = {};
  for (const node of swarm) {
    try {
      const got = await client.fetch(node);
      out[node.url] = got.messages.map((m) => m.payload?.body ?? `(${m.payload?.t})`).sort();
    } catch {
      // a stopped node holds nothing anyone can fetch
    }
  }
  return out;
}

/** Every text waiting on any node of the swarm, each once, sorted. */
export async function waitingTexts(identity, urls, swarm) {
  return [...new Set(Object.values(await waiting(identity, urls, swarm)).flat())].sort();
}
