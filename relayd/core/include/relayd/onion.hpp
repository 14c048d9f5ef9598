// Onion layers: one layer per hop, each sealed to that hop's key, and the
// framed replies sealed once more by every hop on the way back.
#pragma once

#include <functional>
#include <string_view>
#include <utility>  // must come before Asio on Boost 1.74
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "relayd/crypto.hpp"
#include "relayd/json_text.hpp"
#include "relayd/protocol.hpp"
#include "relayd/wire.hpp"

namespace relayd {

inline constexpr std::string_view ONION_INFO = "lumrik-onion-v1";
constexpr std::size_t HEADER_LENGTH_BYTES = 2;  // big-endian header length H
constexpr std::size_t MAX_HEADER_BYTES = 0xFFFF;
// E, then sealed bytes of at least the header length field.
constexpr std::size_t MIN_ONION = KEY_BYTES + SEAL_OVERHEAD + HEADER_LENGTH_BYTES;

constexpr std::uint8_t FRAME_OK = 0x00;
constexpr std::uint8_t FRAME_FAIL = 0x01;

struct OnionKeys {
  Key32 kReq;   // seals the request layer
  Key32 kResp;  // seals this hop's reply
};
OnionKeys onionKeys(ByteView shared, ByteView ephemeralPub, ByteView nodePub);

struct Wrapped {
  Bytes blob;
  Key32 kResp;
};
// One layer for the node with public key `nodePub`.
Wrapped onionWrap(ByteView nodePub, const OrderedJson& header, ByteView inner);

struct Built {
  Bytes blob;               // the layer for path[0]
  std::vector<Key32> keys;  // kResp of every hop, in path order
};
Built onionBuild(const std::vector<NodeEntry>& path, const OrderedJson& request);

struct Peeled {
  Json header;
  Bytes inner;
  Key32 kResp;
};
// Throws Failure ("short onion", "bad onion header", "bad public key", "bad
// seal", "unreadable header") when the blob is not a layer for this node.
Peeled onionPeel(const PrivateKey& nodePriv, ByteView nodePub, ByteView blob);

// A hop's sealed reply: the frame byte, then the payload.
Bytes sealReply(const Key32& kResp, std::uint8_t frame, ByteView payload);
// The failure text as it travels: HOP_FAILURE.noText when empty, cut to
// MAX_FAILURE_TEXT characters.
std::string failureText(std::string_view what);

// Opens every hop's layer in turn; throws Failure("hop N: text") for a hop's
// failure frame, and the primitives' failures otherwise.
Json onionOpenReply(const std::vector<Key32>& keys, ByteView data);

using Post = std::function<boost::asio::awaitable<Bytes>(std::string url, Bytes blob)>;
boost::asio::awaitable<Json> onionRequest(std::vector<NodeEntry> path, OrderedJson request, Post post);

}  // namespace relayd
