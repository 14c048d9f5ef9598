// Checks the core against the shared vectors using nothing but the core
// itself, so that the same checks run in Node and inside each browser
// engine the page meets (Chromium, WebKitGTK). Gives a list of failures.

import {
  te, td, hex, unhex, b64, unb64, concat, jsonText, rand, sha256, pbkdf2, seal, open, hmacSign, hmacVerify,
  xPriv, xPubFromPriv, dh, ephemeral, seedToPhrase, phraseToSeed, identityFromSeed, sealMessage, openMessage,
  onionBuild, onionPeel, onionOpenReply, authKey, authMessage, swarmFor,
} from '../../../core/index.js';
import { hkdfBytes } from '../../../core/primitives.js';

// Only vectors that stay fast in a page: PBKDF2 is run for its small counts.
const PBKDF2_MAX_ITERATIONS = 5000;

async function failureText(promise) {
  try {
    await promise;
    return 'no failure';
  } catch (e) {
    return e.message;
  }
}

/** v: the parsed vector files by name (primitives, identity, ...). */
export async function conformance(v) {
  const failures = [];
  const check = (name, ok) => {
    if (!ok) failures.push(name);
  };
  const guard = async (name, fn) => {
    try {
      await fn();
    } catch (e) {
      failures.push(`${name}: threw ${e.message}`);
    }
  };
  const P = v.primitives;

  await guard('primitives', async () => {
    for (const c of P.sha256) check(`sha256 ${c.data}`, hex(await sha256(unhex(c.data))) === c.digest);
    for (const c of P.hkdf) check(`hkdf ${c.len}`, hex(await hkdfBytes(unhex(c.ikm), unhex(c.salt), unhex(c.info), c.len)) === c.okm);
    for (const c of P.hmac) {
      check(`hmac ${c.mac}`, hex(await hmacSign(unhex(c.key), unhex(c.data))) === c.mac);
      check(`hmacVerify ${c.mac}`, await hmacVerify(unhex(c.key), unhex(c.mac), unhex(c.data)));
      check(`hmacVerify short ${c.mac}`, !(await hmacVerify(unhex(c.key), unhex(c.mac).subarray(1), unhex(c.data))));
    }
    for (const c of P.aes_gcm) {
      const aad = c.aad === '' ? undefined : unhex(c.aad);
      check(`aes-gcm ${c.tag}`, hex(await open(unhex(c.key), unhex(c.sealed), aad)) === c.plain);
    }
    for (const c of P.pbkdf2.filter((x) => x.iterations <= PBKDF2_MAX_ITERATIONS)) {
      check(`pbkdf2 ${c.pass}/${c.iterations}`, hex(await pbkdf2(c.pass, unhex(c.salt), c.iterations)) === c.key);
    }
    const salt = rand(16);
    check('pbkdf2 NFKC', hex(await pbkdf2('\uff30w', salt, 2)) === hex(await pbkdf2('Pw', salt, 2)));
    for (const c of P.x25519) check(`x25519 ${c.out}`, hex(await dh(await xPriv(unhex(c.scalar)), unhex(c.u))) === c.out);
    const a = P.x25519_agreement;
    check('x25519 public key', hex(await xPubFromPriv(unhex(a.alice_priv))) === a.alice_pub);
    check('x25519 agreement', hex(await dh(await xPriv(unhex(a.bob_priv)), unhex(a.alice_pub))) === a.shared);
    // A first byte of 0 to 7 is one key once clamped: an engine must take a
    // key that starts with zero and agree with it like with any other.
    const [zero, seven] = [0, 7].map((first) => concat(Uint8Array.of(first), unhex(a.alice_priv).subarray(1)));
    const zeroPub = await xPubFromPriv(zero);
    check('x25519 key with a zero first byte', hex(zeroPub) === hex(await xPubFromPriv(seven)));
    check('x25519 agreement with a zero first byte',
      hex(await dh(await xPriv(zero), unhex(a.bob_pub))) === hex(await dh(await xPriv(unhex(a.bob_priv)), zeroPub)));
    for (const c of P.base64_encode) check(`b64 ${c.text}`, b64(unhex(c.bytes)) === c.text);
    for (const c of P.base64_decode) {
      let got = null;
      try {
        got = hex(unb64(c.text));
      } catch {
        got = null;
      }
      check(`unb64 ${JSON.stringify(c.text)}`, got === c.bytes);
    }
    for (const c of P.utf8_decode) check(`utf8 ${c.bytes}`, td(unhex(c.bytes)) === c.text);
    for (const c of P.json) check(`json ${c.text}`, jsonText(c.value) === c.text);
  });

  await guard('fixed failures', async () => {
    const me = await ephemeral();
    check('handle not extractable', me.priv.extractable === false);
    check('dh zero key', (await failureText(dh(me.priv, new Uint8Array(32)))) === 'bad public key');
    const order8 = unhex('e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800');
    check('dh small order', (await failureText(dh(me.priv, order8))) === 'bad public key');
    check('dh short key', (await failureText(dh(me.priv, new Uint8Array(31)))) === 'bad public key');
    check('open short', (await failureText(open(rand(32), new Uint8Array(27)))) === 'short ciphertext');
    check('open changed', (await failureText(open(rand(32), new Uint8Array(28)))) !== 'no failure');
    check('unhex', (await failureText(Promise.resolve().then(() => unhex('0x')))) === 'bad hex');
    check('seed length', (await failureText(seedToPhrase(new Uint8Array(15)))) === 'seed must be 16 bytes');
    check('short onion', (await failureText(onionPeel(me.priv, me.pub, new Uint8Array(61)))) === 'short onion');
    check('bad envelope', (await failureText(openMessage(me, new Uint8Array(120)))) === 'bad envelope');
  });

  await guard('identity', async () => {
    for (const c of v.identity.identities) {
      const me = await identityFromSeed(unhex(c.seed));
      check(`identity ${c.name}`, me.id === c.id && hex(me.storageKey) === c.storage_key);
      check(`phrase ${c.name}`, (await seedToPhrase(unhex(c.seed))) === c.phrase);
      check(`phrase back ${c.name}`, hex(await phraseToSeed(c.phrase.toUpperCase())) === c.seed);
    }
  });

  await guard('envelope', async () => {
    for (const c of v.envelope.cases) {
      const opened = await openMessage(await identityFromSeed(unhex(c.recipient_seed)), unhex(c.envelope));
      check(`envelope ${c.name}`, opened.sender === c.sender_id && jsonText(opened.payload) === c.payload_text);
    }
    const s = await identityFromSeed(rand(16));
    const r = await identityFromSeed(rand(16));
    const payload = { t: 'msg', b: '안녕 こんにちは 你好' };
    const env = await sealMessage(s, r.pub, payload);
    const back = await openMessage(r, env);
    check('envelope round trip', env.length === 377 && back.sender === s.id && back.payload.b === payload.b);
  });

  await guard('onion', async () => {
    const nodes = new Map();
    for (const n of v.onion.nodes) nodes.set(n.url, { priv: await xPriv(unhex(n.priv)), pub: unhex(n.pub) });
    for (const c of v.onion.cases) {
      for (const [i, layer] of c.layers.entries()) {
        const node = nodes.get(c.path[i].url);
        const peeled = await onionPeel(node.priv, node.pub, unhex(layer.blob));
        check(`onion ${c.name} hop ${layer.hop}`, jsonText(peeled.header) === layer.header_text && hex(peeled.inner) === layer.inner && hex(peeled.kResp) === layer.kResp);
      }
      const keys = c.layers.map((l) => unhex(l.kResp));
      check(`onion reply ${c.name}`, jsonText(await onionOpenReply(keys, unhex(c.reply.data))) === c.reply.relay_reply_text);
      if (c.failure_reply) check(`onion failure ${c.name}`, (await failureText(onionOpenReply(keys, unhex(c.failure_reply.data)))) === c.failure_reply.error);
    }
    for (const b of v.onion.bad_blobs) {
      const node = nodes.get(v.onion.nodes[b.node].url);
      const text = await failureText(onionPeel(node.priv, node.pub, unhex(b.blob)));
      check(`onion bad blob ${b.name}`, b.error === null ? text !== 'no failure' : text === b.error);
    }
    const path = v.onion.nodes.map(({ url, pub }) => ({ url, pub }));
    const { blob, keys } = await onionBuild(path, { m: 'retrieve' });
    const first = await onionPeel(nodes.get(path[0].url).priv, unhex(path[0].pub), blob);
    check('onion fresh build', first.header.next === path[1].url && hex(first.kResp) === hex(keys[0]));
  });

  await guard('auth', async () => {
    const account = await identityFromSeed(unhex(v.auth.account.seed));
    for (const c of v.auth.cases) {
      const key = await authKey(account.priv, unhex(v.auth.nodes[c.node].pub));
      const tag = await hmacSign(key, authMessage(c.m, c.id, c.ts));
      check(`auth ${c.m} ${c.ts}`, hex(key) === c.auth_key && b64(tag) === c.auth);
    }
  });

  await guard('swarm', async () => {
    const { directory, cases, tie } = v.swarm;
    for (const c of cases) check(`swarm ${c.id}`, jsonText((await swarmFor(c.id, directory, 2)).map((n) => n.url)) === jsonText(c.swarm));
    const order = (await swarmFor(tie.id, tie.nodes, 3)).map((n) => tie.nodes.indexOf(n));
    check('swarm tie', jsonText(order) === jsonText(tie.order));
  });

  check('byte helpers', hex(concat(te('a'), Uint8Array.of(255))) === '61ff');
  return failures;
}
