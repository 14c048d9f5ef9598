// The measured operations, written once for both runtimes: Node imports this
// module, the browser run bundles it with the core.

import {
  rand, seal, open, dh, ephemeral, identityFromSeed, onionBuild, onionPeel, pbkdf2, xPriv, xPubFromPriv, hex,
} from '../../core/index.js';

/** Runs fn repeatedly for at least budgetMs (and minRuns times); gives ops/s. */
async function rate(fn, budgetMs, minRuns) {
  await fn();
  let runs = 0;
  const start = performance.now();
  let elapsed = 0;
  while (elapsed < budgetMs || runs < minRuns) {
    await fn();
    runs++;
    elapsed = performance.now() - start;
  }
  return (runs * 1000) / elapsed;
}

/** ops/s of each operation, in a fixed order. */
export async function measure({ budgetMs = 1500 } = {}) {
  const key = rand(32);
  const kib = rand(1024);
  const sealed = await seal(key, kib);
  const a = await ephemeral();
  const b = await ephemeral();
  const nodes = [];
  for (let i = 0; i < 3; i++) {
    const raw = rand(32);
    const pub = await xPubFromPriv(raw);
    nodes.push({ url: `http://127.0.0.1:${7001 + i}`, pub: hex(pub), pubBytes: pub, priv: await xPriv(raw) });
  }
  const path = nodes.map(({ url, pub }) => ({ url, pub }));
  const request = { m: 'store', to: 'ab'.repeat(32), data: 'A'.repeat(508), ts: 1765432109876 };
  const { blob } = await onionBuild(path, request);
  const seed = rand(16);
  const salt = rand(16);
  return {
    'dh (one X25519 agreement)': await rate(() => dh(a.priv, b.pub), budgetMs, 20),
    'seal 1 KiB': await rate(() => seal(key, kib), budgetMs, 20),
    'open 1 KiB': await rate(() => open(key, sealed), budgetMs, 20),
    'onionBuild, 3 hops': await rate(() => onionBuild(path, request), budgetMs, 20),
    'onionPeel, one layer': await rate(() => onionPeel(nodes[0].priv, nodes[0].pubBytes, blob), budgetMs, 20),
    identityFromSeed: await rate(() => identityFromSeed(seed), budgetMs, 20),
    'pbkdf2, 600,000 iterations': await rate(() => pbkdf2('correct horse', salt, 600_000), budgetMs, 3),
  };
}
