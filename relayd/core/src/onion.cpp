/*
 * Builds packets that a path of nodes opens layer by layer, and opens the replies that come back
 * the same way. Each layer is sealed under keys derived from a fresh ephemeral key and the node's
 * public key; its header names the next node, or none at the last. A node peels its layer, keeps
 * the layer's reply key and later seals its answer with it. The client keeps the reply keys in
 * path order, since the first node's seal is the outermost on a reply.
 */
#include "relayd/onion.hpp"

#include <algorithm>

namespace relayd {

// The two keys are separate halves of one derived block, so a request and its reply are not sealed
// under the same key. Both sides must salt in this order, ephemeral key first, or they derive
// different keys.
OnionKeys onionKeys(ByteView shared, ByteView ephemeralPub, ByteView nodePub) {
  Bytes salt(ephemeralPub.begin(), ephemeralPub.end());
  salt.insert(salt.end(), nodePub.begin(), nodePub.end());
  Bytes okm = hkdf(shared, salt, ONION_INFO, 2 * KEY_BYTES);
  OnionKeys k;
  std::copy_n(okm.begin(), KEY_BYTES, k.kReq.begin());
  std::copy_n(okm.begin() + KEY_BYTES, KEY_BYTES, k.kResp.begin());
  return k;
}

Wrapped onionWrap(ByteView nodePub, const OrderedJson& header, ByteView inner) {
  std::string hdr = compactJson(header);
  if (hdr.size() > MAX_HEADER_BYTES) throw Failure("header too long");
  EphemeralKey e = ephemeral();
  Key32 shared = dh(e.priv, nodePub);
  OnionKeys k = onionKeys(shared, e.pub, nodePub);
  Bytes plain;
  plain.reserve(HEADER_LENGTH_BYTES + hdr.size() + inner.size());
  // The length goes high byte first: a header of 300 bytes is written as 1, 44.
  plain.push_back(static_cast<std::uint8_t>(hdr.size() >> 8));
  plain.push_back(static_cast<std::uint8_t>(hdr.size() & 0xFF));
  plain.insert(plain.end(), hdr.begin(), hdr.end());
  plain.insert(plain.end(), inner.begin(), inner.end());
  Bytes sealed = seal(k.kReq, plain);
  Wrapped w;
  w.blob.reserve(KEY_BYTES + sealed.size());
  w.blob.assign(e.pub.begin(), e.pub.end());
  w.blob.insert(w.blob.end(), sealed.begin(), sealed.end());
  w.kResp = k.kResp;
  return w;
}

Built onionBuild(const std::vector<NodeEntry>& path, const OrderedJson& request) {
  std::string text = compactJson(request);
  Bytes inner(text.begin(), text.end());
  Built b;
  b.keys.resize(path.size());
  // Built from the last node outwards, since each layer encloses the finished next one. For A, B,
  // C the layer for C has an empty header, B's names C and A's names B.
  for (std::size_t i = path.size(); i-- > 0;) {
    OrderedJson header = OrderedJson::object();
    if (i + 1 < path.size()) header["next"] = path[i + 1].url;
    Wrapped w = onionWrap(unhex(path[i].pub), header, inner);
    inner = std::move(w.blob);
    b.keys[i] = w.kResp;
  }
  b.blob = std::move(inner);
  return b;
}

Peeled onionPeel(const PrivateKey& nodePriv, ByteView nodePub, ByteView blob) {
  if (blob.size() < MIN_ONION) throw Failure("short onion");
  ByteView ephemeralPub = blob.first(KEY_BYTES);
  Key32 shared = dh(nodePriv, ephemeralPub);
  OnionKeys k = onionKeys(shared, ephemeralPub, nodePub);
  Bytes plain = open(k.kReq, blob.subspan(KEY_BYTES));
  std::size_t h = std::size_t{plain[0]} << 8 | plain[1];
  if (h > plain.size() - HEADER_LENGTH_BYTES) throw Failure("bad onion header");
  auto header = parseJson(ByteView(plain).subspan(HEADER_LENGTH_BYTES, h));
  if (!header) throw Failure("unreadable header");
  Peeled p;
  p.header = std::move(*header);
  plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(HEADER_LENGTH_BYTES + h));
  p.inner = std::move(plain);
  p.kResp = k.kResp;
  return p;
}

Bytes sealReply(const Key32& kResp, std::uint8_t frame, ByteView payload) {
  Bytes plain;
  plain.reserve(1 + payload.size());
  plain.push_back(frame);
  plain.insert(plain.end(), payload.begin(), payload.end());
  return seal(kResp, plain);
}

std::string failureText(std::string_view what) {
  return what.empty() ? std::string(HOP_FAILURE.noText) : cutUnits(what, MAX_FAILURE_TEXT);
}

Json onionOpenReply(const std::vector<Key32>& keys, ByteView data) {
  Bytes current(data.begin(), data.end());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Bytes frame = open(keys[i], current);
    // A failure frame ends the opening, as nothing sealed by later nodes is inside it. The index
    // counts from zero, so keys[1] reports hop 2.
    if (!frame.empty() && frame[0] == FRAME_FAIL)
      throw Failure("hop " + std::to_string(i + 1) + ": " + td(ByteView(frame).subspan(1)));
    if (!frame.empty()) frame.erase(frame.begin());
    current = std::move(frame);
  }
  auto reply = parseJson(current);
  if (!reply) throw Failure("unreadable reply");
  return std::move(*reply);
}

boost::asio::awaitable<Json> onionRequest(std::vector<NodeEntry> path, OrderedJson request, Post post) {
  Built b = onionBuild(path, request);
  Bytes reply = co_await post(path.at(0).url, std::move(b.blob));
  co_return onionOpenReply(b.keys, reply);
}

}  // namespace relayd
