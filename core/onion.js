// Onion layers: each hop of a path peels one layer, learns only the next
// hop's URL, and seals its reply once more on the way back.
//
// Blob:            E (32) | seal(kReq, H (2, big-endian) | header JSON | inner)
// Reply frame:     0x00 | data   or   0x01 | failure text, sealed with kResp

import { te, td, unhex, concat } from './bytes.js';
import { jsonText } from './json.js';
import { hkdf, seal, open, SEAL_OVERHEAD, SYM_KEY_LEN } from './primitives.js';
import { dh, ephemeral, X25519_LEN } from './x25519.js';

const HEADER_LEN = 2;
const MAX_HEADER = 0xffff;
const MIN_BLOB = X25519_LEN + SEAL_OVERHEAD + HEADER_LEN;
/** First byte of a reply frame: success data follows, or a failure text. */
export const FRAME_OK = 0x00;
export const FRAME_FAIL = 0x01;

/** kReq seals the request layer, kResp this hop's reply. */
async function onionKeys(shared, E, P) {
  const okm = await hkdf(shared, concat(E, P), 'lumrik-onion-v1', 2 * SYM_KEY_LEN);
  return { kReq: okm.slice(0, SYM_KEY_LEN), kResp: okm.slice(SYM_KEY_LEN) };
}

/** One layer for the node with public key P, under a fresh ephemeral key. */
async function onionWrap(P, header, inner) {
  const eph = await ephemeral();
  const { kReq, kResp } = await onionKeys(await dh(eph.priv, P), eph.pub, P);
  const hdr = te(jsonText(header));
  if (hdr.length > MAX_HEADER) throw new Error('onion header too long');
  const H = Uint8Array.of(hdr.length >> 8, hdr.length & 255);
  return { blob: concat(eph.pub, await seal(kReq, concat(H, hdr, inner))), kResp };
}

/** Layers a relay request for the path: { blob for path[0], keys in path order }. */
export async function onionBuild(path, request) {
  // With no hop there would be no layer: the request would leave in the clear.
  if (path.length === 0) throw new Error('empty path');
  let inner = te(jsonText(request));
  const keys = new Array(path.length);
  for (let i = path.length - 1; i >= 0; i--) {
    const header = i === path.length - 1 ? {} : { next: path[i + 1].url };
    const layer = await onionWrap(unhex(path[i].pub), header, inner);
    inner = layer.blob;
    keys[i] = layer.kResp;
  }
  return { blob: inner, keys };
}

/** A node's view of a blob sent to it: { header, inner, kResp }. */
export async function onionPeel(nodePriv, nodePub, blob) {
  if (blob.length < MIN_BLOB) throw new Error('short onion');
  const E = blob.subarray(0, X25519_LEN);
  const { kReq, kResp } = await onionKeys(await dh(nodePriv, E), E, nodePub);
  const plain = await open(kReq, blob.subarray(X25519_LEN));
  const H = (plain[0] << 8) | plain[1];
  if (H > plain.length - HEADER_LEN) throw new Error('bad onion header');
  const header = JSON.parse(td(plain.subarray(HEADER_LEN, HEADER_LEN + H)));
  return { header, inner: plain.subarray(HEADER_LEN + H), kResp };
}

/**
 * Opens the first hop's reply layer by layer. A failure frame from hop N
 * becomes "hop N: text"; the keys after it are never used.
 */
export async function onionOpenReply(keys, data) {
  for (let i = 0; i < keys.length; i++) {
    const frame = await open(keys[i], data);
    if (frame[0] === FRAME_FAIL) throw new Error(`hop ${i + 1}: ${td(frame.subarray(1))}`);
    data = frame.subarray(1);
  }
  return JSON.parse(td(data));
}

/** One whole request over a path; post(url, bytes) delivers to the first hop. */
export async function onionRequest(path, request, post) {
  const { blob, keys } = await onionBuild(path, request);
  return onionOpenReply(keys, await post(path[0].url, blob));
}
