import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  te, td, hex, concat, rand, hkdf, seal, open, xPriv, xPubFromPriv, ephemeral, dh, jsonText,
  onionBuild, onionPeel, onionOpenReply, onionRequest, FRAME_OK, FRAME_FAIL,
} from '../../../core/index.js';
import { rejectsWith, rejectsAny, flipped } from './fixtures.js';

async function makeNode(url) {
  const raw = rand(32);
  const pub = await xPubFromPriv(raw);
  return { url, pub: hex(pub), pubBytes: pub, priv: await xPriv(raw) };
}

const nodes = [
  await makeNode('http://127.0.0.1:7001'),
  await makeNode('https://relay-two.example:8443/base'),
  await makeNode('http://127.0.0.1:7003'),
];
const entry = ({ url, pub }) => ({ url, pub });
const path3 = nodes.map(entry);
const request = { m: 'retrieve', id: 'ab'.repeat(32), ts: 1765432109876, auth: 'A'.repeat(43) + '=' };

// A layer built by hand from the layout, with any plaintext.
async function handLayer(node, plain) {
  const e = await ephemeral();
  const okm = await hkdf(await dh(e.priv, node.pubBytes), concat(e.pub, node.pubBytes), 'lumrik-onion-v1', 64);
  return { blob: concat(e.pub, await seal(okm.subarray(0, 32), plain)), kResp: okm.subarray(32) };
}

const frame = (status, data) => concat(Uint8Array.of(status), data);

// A relay node's part, as far as the layering goes: forward or answer, then seal.
async function serve(url, blob, answer = (req) => ({ ok: true, echo: req })) {
  const node = nodes.find((n) => n.url === url);
  const { header, inner, kResp } = await onionPeel(node.priv, node.pubBytes, blob);
  const data = header.next ? await serve(header.next, inner, answer) : te(jsonText(answer(JSON.parse(td(inner)))));
  return seal(kResp, frame(FRAME_OK, data));
}

test('each hop peels its layer: next hop URL, then the request at the exit', async () => {
  const { blob, keys } = await onionBuild(path3, request);
  assert.equal(keys.length, 3);
  let current = blob;
  for (let i = 0; i < 3; i++) {
    const { header, inner, kResp } = await onionPeel(nodes[i].priv, nodes[i].pubBytes, current);
    assert.deepEqual(kResp, keys[i], `kResp of hop ${i + 1}`);
    if (i < 2) assert.deepEqual(header, { next: nodes[i + 1].url });
    else {
      assert.deepEqual(header, {});
      assert.equal(td(inner), jsonText(request));
    }
    current = inner;
  }
});

test('a one-hop path is a single layer with the empty header', async () => {
  const copy = { m: 'store', to: 'cd'.repeat(32), data: 'AQID', ttl: 60, replica: true };
  const { blob, keys } = await onionBuild([entry(nodes[2])], copy);
  assert.equal(keys.length, 1);
  assert.equal(blob.length, 64 + jsonText(copy).length);
  const peeled = await onionPeel(nodes[2].priv, nodes[2].pubBytes, blob);
  assert.deepEqual(peeled.header, {});
  assert.deepEqual(JSON.parse(td(peeled.inner)), copy);
});

test('layer growth: 64 bytes at the exit, 73 + URL length per relay hop, header text as written', async () => {
  const text = te(jsonText(request));
  const one = await onionBuild([entry(nodes[2])], request);
  assert.equal(one.blob.length, text.length + 64);
  for (const url of ['http://a', 'https://relay-two.example:8443/base', 'http://127.0.0.1:7003']) {
    const two = await onionBuild([entry(nodes[0]), { url, pub: nodes[2].pub }], request);
    assert.equal(two.blob.length, text.length + 64 + 73 + url.length, url);
  }
  // A URL that needs escaping counts its escaped, UTF-8 form.
  const odd = 'http://h\u00e9/"q"';
  const built = await onionBuild([entry(nodes[0]), { url: odd, pub: nodes[2].pub }], request);
  assert.equal(built.blob.length, text.length + 64 + 62 + te(jsonText({ next: odd })).length);
  assert.deepEqual((await onionPeel(nodes[0].priv, nodes[0].pubBytes, built.blob)).header, { next: odd });
});

test('building the same request twice gives unrelated blobs and keys', async () => {
  const a = await onionBuild(path3, request);
  const b = await onionBuild(path3, request);
  assert.equal(a.blob.length, b.blob.length);
  assert.notDeepEqual(a.blob.subarray(0, 32), b.blob.subarray(0, 32));
  for (let i = 0; i < 3; i++) assert.notDeepEqual(a.keys[i], b.keys[i]);
});

test('onionRequest carries a request over three hops and back; a reply grows 29 bytes per hop', async () => {
  const posted = [];
  const post = async (url, blob) => {
    posted.push(url);
    return serve(url, blob);
  };
  assert.deepEqual(await onionRequest(path3, request, post), { ok: true, echo: request });
  assert.deepEqual(posted, [nodes[0].url], 'only the first hop is posted to');
  const { blob, keys } = await onionBuild(path3, request);
  const reply = await serve(nodes[0].url, blob);
  const text = jsonText({ ok: true, echo: request });
  assert.equal(reply.length, te(text).length + 87);
  assert.deepEqual(await onionOpenReply(keys, reply), JSON.parse(text));
  const single = await onionBuild([entry(nodes[1])], request);
  assert.equal((await serve(nodes[1].url, single.blob)).length, te(text).length + 29);
});

test('a failure frame names its hop and leaves the later keys unused', async () => {
  const keys = [rand(32), rand(32), rand(32)];
  const fail = await seal(keys[0], frame(FRAME_FAIL, te('unknown next hop')));
  // The other keys are not 32 bytes: touching them would fail differently.
  await rejectsWith(onionOpenReply([keys[0], new Uint8Array(1), new Uint8Array(1)], fail), 'hop 1: unknown next hop');
  const inner = await seal(keys[1], frame(FRAME_FAIL, te('next hop failed')));
  const outer = await seal(keys[0], frame(FRAME_OK, inner));
  await rejectsWith(onionOpenReply([keys[0], keys[1], new Uint8Array(1)], outer), 'hop 2: next hop failed');
  const third = await seal(keys[0], frame(FRAME_OK, await seal(keys[1], frame(FRAME_OK, await seal(keys[2], frame(FRAME_FAIL, te('error')))))));
  await rejectsWith(onionOpenReply(keys, third), 'hop 3: error');
  await rejectsWith(onionOpenReply([keys[0]], await seal(keys[0], frame(FRAME_FAIL, new Uint8Array(0)))), 'hop 1: ');
});

test('onionOpenReply: other first bytes pass, empty data and wrong keys fail', async () => {
  const [k1, k2] = [rand(32), rand(32)];
  const ok = te('{"ok":true}');
  assert.deepEqual(await onionOpenReply([k1], await seal(k1, frame(0x02, ok))), { ok: true });
  assert.deepEqual(await onionOpenReply([k1], await seal(k1, frame(0xff, ok))), { ok: true });
  // An empty frame passes on empty data, which the next hop's key cannot open.
  await rejectsWith(onionOpenReply([k1, k2], await seal(k1, new Uint8Array(0))), 'short ciphertext');
  await rejectsWith(onionOpenReply([k1], new Uint8Array(27)), 'short ciphertext');
  const sealed = await seal(k1, frame(FRAME_OK, ok));
  await rejectsAny(onionOpenReply([k2], sealed));
  await rejectsAny(onionOpenReply([k1], flipped(sealed, sealed.length - 1)));
  await assert.rejects(onionOpenReply([k1], await seal(k1, frame(FRAME_OK, te('not json')))), SyntaxError);
  await assert.rejects(onionOpenReply([k1], await seal(k1, frame(FRAME_OK, new Uint8Array(0)))), SyntaxError);
});

test('onionPeel refuses short, foreign, changed and malformed layers', async () => {
  const [a, b] = nodes;
  const { blob } = await onionBuild([entry(a)], request);
  await rejectsWith(onionPeel(a.priv, a.pubBytes, blob.subarray(0, 61)), 'short onion');
  await rejectsWith(onionPeel(a.priv, a.pubBytes, new Uint8Array(0)), 'short onion');
  await rejectsAny(onionPeel(b.priv, b.pubBytes, blob));
  await rejectsAny(onionPeel(a.priv, b.pubBytes, blob), 'the salt binds the node\'s own key');
  for (const i of [0, 31, 32, 44, blob.length - 17, blob.length - 1]) await rejectsAny(onionPeel(a.priv, a.pubBytes, flipped(blob, i)));
  await rejectsWith(onionPeel(a.priv, a.pubBytes, concat(new Uint8Array(32), blob.subarray(32))), 'bad public key');

  const empty = await handLayer(a, Uint8Array.of(0, 0));
  assert.equal(empty.blob.length, 62);
  await assert.rejects(onionPeel(a.priv, a.pubBytes, empty.blob), SyntaxError, 'an empty header text is not JSON');
  for (const plain of [Uint8Array.of(0, 1), Uint8Array.of(0, 3, 0x7b, 0x7d), Uint8Array.of(0xff, 0xff, 0x7b, 0x7d)]) {
    await rejectsWith(onionPeel(a.priv, a.pubBytes, (await handLayer(a, plain)).blob), 'bad onion header');
  }
  await rejectsWith(onionPeel(a.priv, a.pubBytes, (await handLayer(a, new Uint8Array(0))).blob), 'short onion');
  // A header that exactly fills the plaintext leaves empty inner bytes.
  const exact = await onionPeel(a.priv, a.pubBytes, (await handLayer(a, Uint8Array.of(0, 2, 0x7b, 0x7d))).blob);
  assert.deepEqual([exact.header, exact.inner.length], [{}, 0]);
  // Any JSON value is handed back as the header; what it means is the node's business.
  const odd = await onionPeel(a.priv, a.pubBytes, (await handLayer(a, concat(Uint8Array.of(0, 4), te('null'), te('x')))).blob);
  assert.deepEqual([odd.header, td(odd.inner)], [null, 'x']);
});

test('onionBuild refuses malformed node keys and headers too long to express', async () => {
  const cases = [
    [[{ url: 'http://a', pub: 'xyz' }], 'bad hex'],
    [[{ url: 'http://a', pub: 12 }], 'bad hex'],
    [[entry(nodes[0]), { url: 'http://b', pub: '0'.repeat(63) }], 'bad hex'],
    [[{ url: 'http://a', pub: '0'.repeat(64) }], 'bad public key'],
    [[{ url: 'http://a', pub: 'ab'.repeat(31) }], 'bad public key'],
  ];
  for (const [path, message] of cases) await rejectsWith(onionBuild(path, request), message);
  await rejectsWith(onionBuild([], request), 'empty path');
  const longest = 65_535 - '{"next":""}'.length;
  const fits = await onionBuild([entry(nodes[0]), { url: 'h'.repeat(longest), pub: nodes[1].pub }], request);
  assert.equal((await onionPeel(nodes[0].priv, nodes[0].pubBytes, fits.blob)).header.next.length, longest);
  await assert.rejects(onionBuild([entry(nodes[0]), { url: 'h'.repeat(longest + 1), pub: nodes[1].pub }], request));
});

test('onionRequest passes on a failing post and a hop\'s failure', async () => {
  const down = async () => {
    throw new Error('node 503');
  };
  await rejectsWith(onionRequest(path3, request, down), 'node 503');
  const refuseAtTwo = async (url, blob) => {
    const { inner, kResp } = await onionPeel(nodes[0].priv, nodes[0].pubBytes, blob);
    const second = await onionPeel(nodes[1].priv, nodes[1].pubBytes, inner);
    return seal(kResp, frame(FRAME_OK, await seal(second.kResp, frame(FRAME_FAIL, te('unknown next hop')))));
  };
  await rejectsWith(onionRequest(path3, request, refuseAtTwo), 'hop 2: unknown next hop');
});

test('layer keys come from the ephemeral key and the hop key as the layout says', async () => {
  const { blob, keys } = await onionBuild([entry(nodes[1])], request);
  const E = blob.subarray(0, 32);
  const okm = await hkdf(await dh(nodes[1].priv, E), concat(E, nodes[1].pubBytes), 'lumrik-onion-v1', 64);
  assert.deepEqual(keys[0], okm.subarray(32));
  const plain = await open(okm.subarray(0, 32), blob.subarray(32));
  assert.deepEqual(plain.subarray(0, 4), Uint8Array.of(0, 2, 0x7b, 0x7d));
  assert.equal(td(plain.subarray(4)), jsonText(request));
});
