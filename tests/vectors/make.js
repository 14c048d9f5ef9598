// Writes the shared byte-layout vectors (tests/vectors/*.json) that every
// implementation of the protocol is held to.
//
//   node tests/vectors/make.js          rewrite the files
//
// Everything but the published references is made by core/ itself. Random
// bytes (nonces, ephemeral keys) come from a stream seeded by each case's
// name, so the files only change when a layout or a case changes.

import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  te, td, hex, unhex, b64, concat, rand, jsonText, seal, open, hkdf, dh, xPriv, xPubFromPriv,
  seedToPhrase, identityFromSeed, sealMessage, onionBuild, authKey, authMessage, hmacSign, swarmFor, FRAME_OK, FRAME_FAIL,
} from '../../core/index.js';
import * as ref from './references.js';

const digest = (text) => createHash('sha256').update(text).digest();
const fixed = (label, n) => new Uint8Array(digest(`lumrik vectors: ${label}`).subarray(0, n));

/**
 * Runs fn with the platform's random source replaced by SHA-256 in counter
 * mode over the label; gives fn's result and every draw in order.
 */
export async function withSeededRandom(label, fn) {
  const source = globalThis.crypto;
  const original = Object.getOwnPropertyDescriptor(source, 'getRandomValues');
  const draws = [];
  let counter = 0;
  source.getRandomValues = (array) => {
    const out = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
    for (let at = 0; at < out.length; at += 32) {
      out.set(digest(`${label}#${counter++}`).subarray(0, out.length - at), at);
    }
    draws.push(hex(out));
    return array;
  };
  try {
    return { result: await fn(), draws };
  } finally {
    if (original) Object.defineProperty(source, 'getRandomValues', original);
    else delete source.getRandomValues;
  }
}

const SEEDS = [
  ['zero', new Uint8Array(16)],
  ['counting', Uint8Array.from({ length: 16 }, (_, i) => i)],
  ['ones', new Uint8Array(16).fill(0xff)],
  ['alice', fixed('alice', 16)],
  ['bob', fixed('bob', 16)],
];
const seedOf = (name) => SEEDS.find(([n]) => n === name)[1];

async function identityRecord(name) {
  const seed = seedOf(name);
  const me = await identityFromSeed(seed);
  return { name, seed: hex(seed), id: me.id, me };
}

async function nodeKey(i, url) {
  const priv = fixed(`node ${i}`, 32);
  return { url, priv: hex(priv), pub: hex(await xPubFromPriv(priv)), handle: await xPriv(priv) };
}

const publicNode = ({ url, priv, pub }) => ({ url, priv, pub });

// --- primitives -----------------------------------------------------------

function primitives() {
  const jsonCases = [
    { a: 1, b: 'x' },
    { m: 'store', to: 'ab', data: 'QQ==', ts: 1765432109876 },
    { next: 'http://127.0.0.1:7002' },
    {},
    [],
    { q: '"\\/', c: '\u0000\u0001\b\t\n\u000b\f\r\u001f\u007f', u: '한국어 日本語 中文 é \u2028 😀' },
    { nested: { list: [1, -2, 0, true, false, null, 'x'] }, n: 2 ** 53 - 1 },
  ].map((value) => ({ value, text: jsonText(value) }));
  return {
    about: {
      'x25519[]': 'RFC 7748 5.2: out = X25519(scalar, u); scalar is clamped inside X25519 and the top bit of u is ignored',
      'x25519_iterated[]': 'RFC 7748 5.2: k = u = 09 00..00; repeat iterations times: k, u = X25519(k, u), k; gives k',
      x25519_agreement: 'RFC 7748 6.1: public keys X25519(priv, 9) and the shared secret of both sides',
      'hkdf[]': 'RFC 5869 A.1-A.3, HKDF-SHA-256: okm = Expand(Extract(salt, ikm), info, len); info as bytes',
      'hmac[]': 'RFC 4231 cases 1-4, 6, 7: mac = HMAC-SHA-256(key, data)',
      'aes_gcm[]': 'AES-256-GCM (McGrew-Viega cases 13-16): sealed = iv || cipher || tag is what open(key, sealed, aad) reads; aad "" means none',
      'pbkdf2[]': 'PBKDF2-HMAC-SHA-256, 32-byte key; pass is text (NFKC, then UTF-8)',
      'sha256[]': 'FIPS 180-2 examples',
      'base64_encode[]': 'RFC 4648 section 10: b64(bytes) = text',
      'base64_decode[]': 'forgiving-base64 decode (WHATWG Infra): unb64(text) = bytes; bytes null means it must fail',
      'utf8_decode[]': 'UTF-8 decode with replacement (WHATWG Encoding): one leading BOM dropped, malformed sequences become U+FFFD',
      'json[]': 'compact JSON writing: text is exactly what the writer gives for value (members in the order shown)',
      '*': 'all bytes are lower-case hex strings; texts are JSON strings',
    },
    x25519: ref.x25519,
    x25519_iterated: ref.x25519Iterated,
    x25519_agreement: ref.x25519Agreement,
    hkdf: ref.hkdf,
    hmac: ref.hmac,
    aes_gcm: ref.aesGcm.map((c) => ({ ...c, sealed: c.iv + c.cipher + c.tag })),
    pbkdf2: ref.pbkdf2,
    sha256: ref.sha256,
    base64_encode: ref.base64Encode,
    base64_decode: ref.base64Decode,
    utf8_decode: ref.utf8Decode,
    json: jsonCases,
  };
}

// --- recovery phrase and identity -----------------------------------------

async function identity() {
  const identities = [];
  for (const [name] of SEEDS) {
    const { seed, me } = await identityRecord(name);
    const block = te('lumrik-phrase-v1');
    const sum = createHash('sha256').update(block).update(seedOf(name)).digest().subarray(0, 2);
    const sk = await hkdf(seedOf(name), te('tamzil-v1'), 'identity-x25519', 32);
    identities.push({
      name,
      seed,
      checksum: hex(sum),
      phrase: await seedToPhrase(seedOf(name)),
      identity_priv: hex(sk),
      pub: hex(me.pub),
      id: me.id,
      storage_key: hex(me.storageKey),
    });
  }
  const words = [];
  for (const value of [0, 1, 4660, 65535]) {
    // The first word of a phrase carries seed bytes 0 and 1.
    const seed = new Uint8Array(16);
    seed[0] = value >> 8;
    seed[1] = value & 255;
    words.push({ value, word: (await seedToPhrase(seed)).split(' ')[0] });
  }
  return {
    about: {
      'words[]': '{ value, word }: the five-letter word that carries the 16-bit value',
      'identities[].name': 'a label for the case',
      'identities[].seed': 'the 16-byte seed',
      'identities[].checksum': 'first 2 bytes of SHA-256("lumrik-phrase-v1" || seed)',
      'identities[].phrase': 'the nine words of seed || checksum, 2 bytes (big-endian) per word, joined by single spaces',
      'identities[].identity_priv': 'HKDF-SHA-256(seed, salt "tamzil-v1", info "identity-x25519", 32): the raw identity private key',
      'identities[].pub': 'X25519(identity_priv, 9)',
      'identities[].id': 'the account ID: hex of pub',
      'identities[].storage_key': 'HKDF-SHA-256(seed, salt "tamzil-v1", info "local-state", 32)',
    },
    words,
    identities,
  };
}

// --- envelope ---------------------------------------------------------------

async function envelope() {
  const cases = [];
  const payloads = [
    ['empty object', 'alice', 'bob', {}],
    ['message', 'alice', 'bob', { t: 'msg', id: '0123456789abcdef', b: 'Hello, Bob!', ts: 1765432109876, ttl: 0 }],
    ['non-ASCII text', 'bob', 'alice', { t: 'msg', b: '안녕하세요 こんにちは 你好' }],
    ['253-byte text, two blocks', 'alice', 'bob', { t: 'msg', b: 'x'.repeat(253 - '{"t":"msg","b":""}'.length) }],
    ['sealed to oneself', 'alice', 'alice', { t: 'timer', ttl: 3600 }],
  ];
  for (const [name, from, to, payload] of payloads) {
    const sender = await identityRecord(from);
    const recipient = await identityRecord(to);
    const R = recipient.me.pub;
    const S = sender.me.pub;
    const { result: env, draws } = await withSeededRandom(`envelope ${name}`, () => sealMessage(sender.me, R, payload));
    // Draw order inside sealMessage: ephemeral key, nonce of c1, nonce of c2.
    const ephPriv = await xPriv(unhex(draws[0]));
    const E = env.subarray(1, 33);
    const dh1 = await dh(ephPriv, R);
    const dh2 = await dh(sender.me.priv, R);
    const text = te(jsonText(payload));
    cases.push({
      name,
      sender_seed: sender.seed,
      sender_id: sender.id,
      recipient_seed: recipient.seed,
      recipient_id: recipient.id,
      payload,
      payload_text: jsonText(payload),
      payload_len: text.length,
      ephemeral_priv: draws[0],
      E: hex(E),
      dh1: hex(dh1),
      k1: hex(await hkdf(dh1, concat(E, R), 'lumrik-e2e-k1', 32)),
      dh2: hex(dh2),
      k2: hex(await hkdf(concat(dh1, dh2), concat(E, R, S), 'lumrik-e2e-k2', 32)),
      padded_len: Math.ceil((text.length + 4) / 256) * 256,
      envelope: hex(env),
      envelope_len: env.length,
    });
  }
  return {
    about: {
      'cases[]': 'envelopes made by sealMessage; opening envelope with the recipient identity gives sender_id and payload',
      'cases[].name': 'a label for the case',
      'cases[].sender_seed': 'seed of the sender identity (derived as in identity.json); sender_id is its account ID, S its public key',
      'cases[].recipient_seed': 'seed of the recipient identity; recipient_id is its account ID, R its public key',
      'cases[].payload': 'the payload object',
      'cases[].payload_text': 'compact JSON of payload; payload_len is its length in UTF-8 bytes',
      'cases[].ephemeral_priv': 'raw private key e; E = X25519(e, 9) = envelope bytes 1..32',
      'cases[].dh1': 'X25519(e, R) = X25519(r, E); k1 = HKDF(dh1, E || R, "lumrik-e2e-k1", 32)',
      'cases[].dh2': 'X25519(s, R) = X25519(r, S); k2 = HKDF(dh1 || dh2, E || R || S, "lumrik-e2e-k2", 32)',
      'cases[].padded_len': 'length of the padded payload: uint32be(payload_len) || payload_text || zeros, a multiple of 256',
      'cases[].envelope': '01 || E || seal(k1, S) (60 bytes) || seal(k2, padded payload); seal = nonce (12) || AES-256-GCM ciphertext || tag (16)',
      'cases[].envelope_len': 'length of envelope in bytes: 121 + padded_len',
    },
    cases,
  };
}

// --- onion layers -------------------------------------------------------------

// The reply a path gives back: each hop seals its frame with its kResp; a
// failing hop's frame is 01 || text and the hops before it wrap it as data.
async function layeredReply(keys, lastData, failAt, failText) {
  const frames = [];
  let data = lastData;
  for (let i = keys.length - 1; i >= 0; i--) {
    if (failAt !== undefined && i > failAt - 1) continue;
    const frame = i === failAt - 1 ? concat(Uint8Array.of(FRAME_FAIL), te(failText)) : concat(Uint8Array.of(FRAME_OK), data);
    data = await seal(keys[i], frame);
    frames.unshift({ hop: i + 1, frame: hex(frame), sealed: hex(data) });
  }
  return { frames, data: hex(data) };
}

async function onionCase(name, nodes, request, relayReply) {
  const path = nodes.map(({ url, pub }) => ({ url, pub }));
  const { result, draws } = await withSeededRandom(`onion ${name}`, () => onionBuild(path, request));
  // Layers are made innermost first, each drawing its ephemeral key, then its nonce.
  const ephPrivs = draws.filter((d) => d.length === 64).reverse();
  const layers = [];
  let blob = result.blob;
  for (let i = 0; i < nodes.length; i++) {
    const E = blob.subarray(0, 32);
    const P = unhex(nodes[i].pub);
    const shared = await dh(nodes[i].handle, E);
    const okm = await hkdf(shared, concat(E, P), 'lumrik-onion-v1', 64);
    // Opened with the primitives, not onionPeel, so the layout is spelled out here.
    const plain = await open(okm.subarray(0, 32), blob.subarray(32));
    const H = (plain[0] << 8) | plain[1];
    const inner = plain.subarray(2 + H);
    layers.push({
      hop: i + 1,
      blob: hex(blob),
      ephemeral_priv: ephPrivs[i],
      E: hex(E),
      shared: hex(shared),
      kReq: hex(okm.subarray(0, 32)),
      kResp: hex(okm.subarray(32)),
      header: JSON.parse(td(plain.subarray(2, 2 + H))),
      header_text: td(plain.subarray(2, 2 + H)),
      inner: hex(inner),
    });
    blob = inner;
  }
  const keys = result.keys;
  const replyText = jsonText(relayReply);
  const { result: reply } = await withSeededRandom(`onion ${name} reply`, () => layeredReply(keys, te(replyText)));
  const out = {
    name,
    path,
    request,
    request_text: jsonText(request),
    blob: hex(result.blob),
    layers,
    reply: { relay_reply: relayReply, relay_reply_text: replyText, ...reply },
  };
  if (nodes.length > 1) {
    const failText = 'unknown next hop';
    const { result: failure } = await withSeededRandom(`onion ${name} failure`, () => layeredReply(keys, null, 2, failText));
    out.failure_reply = { failing_hop: 2, text: failText, error: `hop 2: ${failText}`, ...failure };
  }
  return out;
}

const flip = (bytes, i) => {
  const out = bytes.slice();
  out[i] ^= 1;
  return out;
};

// A layer for node with any plaintext, built from the primitives.
async function handLayer(name, node, plain) {
  const { result } = await withSeededRandom(`onion hand layer ${name}`, async () => {
    const eph = rand(32);
    const E = await xPubFromPriv(eph);
    const P = unhex(node.pub);
    const okm = await hkdf(await dh(await xPriv(eph), P), concat(E, P), 'lumrik-onion-v1', 64);
    return concat(E, await seal(okm.subarray(0, 32), plain));
  });
  return result;
}

async function onion() {
  const nodes = [
    await nodeKey(1, 'http://127.0.0.1:7001'),
    await nodeKey(2, 'https://relay-two.example:8443'),
    await nodeKey(3, 'http://127.0.0.1:7003'),
  ];
  const alice = await identityRecord('alice');
  const threeHop = await onionCase(
    'three hops, retrieve',
    nodes,
    { m: 'retrieve', id: alice.id, ts: 1765432109876, auth: b64(new Uint8Array(32).fill(7)) },
    { ok: true, msgs: [{ h: 'ab'.repeat(32), data: 'AQID' }], more: true },
  );
  const oneHop = await onionCase(
    'one hop, replica store',
    [nodes[2]],
    { m: 'store', to: alice.id, data: b64(new Uint8Array(377).fill(1)), ttl: 3600, replica: true },
    { ok: true, h: 'cd'.repeat(32) },
  );
  const badBlobs = [
    ['61 bytes', 0, unhex(threeHop.blob).subarray(0, 61), 'short onion'],
    ['for another node', 1, unhex(threeHop.blob), null],
    ['one byte changed', 0, flip(unhex(threeHop.blob), 100), null],
    ['degenerate E', 0, concat(new Uint8Array(32), unhex(threeHop.blob).subarray(32)), 'bad public key'],
    ['empty header text', 0, await handLayer('empty header', nodes[0], Uint8Array.of(0, 0)), null],
    ['header length past the end', 0, await handLayer('long header', nodes[0], Uint8Array.of(0, 5, 0x7b, 0x7d)), 'bad onion header'],
  ].map(([name, node, blob, error]) => ({ name, node, blob: hex(blob), error }));
  return {
    about: {
      'nodes[]': 'relay nodes: url (base URL), priv (raw private key), pub (X25519(priv, 9))',
      'cases[].name': 'a label for the case',
      'cases[].path': 'node entries { url, pub }, first hop first',
      'cases[].request': 'the relay request object; request_text is its compact JSON',
      'cases[].blob': 'what onionBuild(path, request) gave: the outermost layer, posted to path[0]',
      'cases[].layers[].hop': 'hop number, 1 = first hop; layers[i] is peeled by path[i]',
      'cases[].layers[].blob': 'the layer as that hop receives it: E || seal(kReq, uint16be(H) || header_text || inner), H = UTF-8 length of header_text',
      'cases[].layers[].ephemeral_priv': 'the raw ephemeral private key; E = X25519(ephemeral_priv, 9) = blob bytes 0..31',
      'cases[].layers[].shared': 'X25519(node priv, E) = X25519(ephemeral_priv, node pub)',
      'cases[].layers[].kReq': 'first 32 bytes of HKDF-SHA-256(shared, salt E || node pub, info "lumrik-onion-v1", 64); kResp is the last 32',
      'cases[].layers[].header': 'the parsed header: { next: next hop url } for a relay hop, {} for the last hop; header_text is its exact text',
      'cases[].layers[].inner': 'the next layer\'s blob, or the UTF-8 of request_text at the last hop',
      'cases[].reply.relay_reply': 'the last hop\'s relay reply; relay_reply_text is its compact JSON',
      'cases[].reply.frames[]': '{ hop, frame, sealed }: sealed = seal(that hop\'s kResp, frame); the last hop\'s frame is 00 || relay_reply_text, every other hop\'s is 00 || the next hop\'s sealed',
      'cases[].reply.data': 'what the device receives (= frames[0].sealed); opening it with the keys in path order gives relay_reply',
      'cases[].failure_reply': 'the same path where hop failing_hop answers the frame 01 || text and the hops before it wrap it; opening data fails with error; the keys of later hops are not used',
      'bad_blobs[]': '{ name, node, blob, error }: peeling blob as nodes[node] must fail, with exactly the text error, or with a failure of the implementation\'s own (authentication, unreadable header JSON) where error is null',
    },
    nodes: nodes.map(publicNode),
    cases: [threeHop, oneHop],
    bad_blobs: badBlobs,
  };
}

// --- mailbox auth -------------------------------------------------------------

async function auth() {
  const account = await identityRecord('alice');
  const nodes = [await nodeKey(1, 'http://127.0.0.1:7001'), await nodeKey(2, 'https://relay-two.example:8443')];
  const cases = [];
  for (const [node, m, ts] of [
    [0, 'retrieve', 5],
    [0, 'retrieve', 1765432109876],
    [0, 'delete', 1765432109876],
    [1, 'retrieve', 1765432109876],
  ]) {
    const key = await authKey(account.me.priv, unhex(nodes[node].pub));
    const message = authMessage(m, account.id, ts);
    const tag = await hmacSign(key, message);
    cases.push({ node, m, id: account.id, ts, auth_key: hex(key), message_text: new TextDecoder().decode(message), message: hex(message), tag: hex(tag), auth: b64(tag) });
  }
  return {
    about: {
      account: 'the account: seed and id (identity derived as in identity.json)',
      'nodes[]': 'relay nodes: url, priv (raw private key), pub',
      'cases[].node': 'index into nodes',
      'cases[].m': 'the request method; id and ts as in the request',
      'cases[].auth_key': 'HKDF-SHA-256(X25519(account priv, node pub), salt "tamzil-v1", info "lumrik-auth", 32), equal to the node side\'s X25519(node priv, account pub)',
      'cases[].message_text': 'm "|" id "|" ts (ts as the shortest decimal text); message is its UTF-8 bytes',
      'cases[].tag': 'HMAC-SHA-256(auth_key, message)',
      'cases[].auth': 'Base64 of tag, as the request carries it',
    },
    account: { seed: account.seed, id: account.id },
    nodes: nodes.map(publicNode),
    cases,
  };
}

// --- swarm --------------------------------------------------------------------

async function swarm() {
  const directory = [];
  for (let i = 1; i <= 10; i++) {
    const { url, pub } = await nodeKey(i, `http://127.0.0.1:${7000 + i}`);
    directory.push({ url, pub });
  }
  const accounts = [];
  for (const [name] of SEEDS) accounts.push((await identityRecord(name)).id);
  const cases = [];
  for (const id of accounts) {
    const idb = unhex(id);
    const scores = directory.map((n) => createHash('sha256').update(Buffer.from(n.pub, 'hex')).update(idb).digest('hex'));
    const all = await swarmFor(id, directory, directory.length);
    cases.push({ id, scores, order: all.map((n) => directory.indexOf(n)), swarm: (await swarmFor(id, directory, 2)).map((n) => n.url) });
  }
  const shared = [
    { url: 'http://127.0.0.1:7101', pub: directory[0].pub },
    { url: 'http://127.0.0.1:7102', pub: directory[1].pub },
    { url: 'http://127.0.0.1:7103', pub: directory[0].pub },
  ];
  const tie = await swarmFor(accounts[3], shared, 3);
  return {
    about: {
      directory: 'node entries { url, pub } in directory order',
      'cases[].id': 'the account ID',
      'cases[].scores': 'scores[i] = hex(SHA-256(directory[i].pub bytes || id bytes))',
      'cases[].order': 'directory indexes sorted by score, smallest first',
      'cases[].swarm': 'URLs of the swarm of 2',
      tie: '{ id, nodes, order }: entries sharing a public key score the same and keep their input order',
    },
    directory,
    cases,
    tie: { id: accounts[3], nodes: shared, order: tie.map((n) => shared.indexOf(n)) },
  };
}

/** Every vector file's content by file name. */
export async function makeVectors() {
  return {
    'primitives.json': primitives(),
    'identity.json': await identity(),
    'envelope.json': await envelope(),
    'onion.json': await onion(),
    'auth.json': await auth(),
    'swarm.json': await swarm(),
  };
}

/** The exact text a vector file holds. */
export const fileText = (content) => `${JSON.stringify(content, null, 1)}\n`;

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = fileURLToPath(new URL('.', import.meta.url));
  for (const [name, content] of Object.entries(await makeVectors())) writeFileSync(dir + name, fileText(content));
}
