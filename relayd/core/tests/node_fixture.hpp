// A node alone on a hand-set clock, for the store and request-handling tests.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/io_context.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "relayd/auth_swarm.hpp"
#include "relayd/mailbox_store.hpp"
#include "relayd/node_core.hpp"
#include "support.hpp"

namespace relayd::test {

constexpr std::int64_t START = 1'765'432'109'876;  // ms

// An envelope of `size` bytes that differs for every `tag`.
inline Bytes envelope(std::size_t size, std::uint32_t tag) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + tag * 7 + (tag >> 8)) & 0xff);
  if (size >= 4) std::memcpy(b.data(), &tag, 4);
  return b;
}

// The account ID (and key) number `n`.
inline std::string account(std::uint32_t n) {
  Bytes k(32, 0x5a);
  std::memcpy(k.data(), &n, 4);
  return hex(k);
}
inline AccountKey accountKey(std::uint32_t n) {
  AccountKey k;
  unhexInto(account(n), k);
  return k;
}

// A retrieve or delete signed by the owner of `id` for the node with `nodePub`.
inline Json signedRequest(const std::string& method, const PrivateKey& owner, const std::string& nodePub,
                          const std::string& id, std::int64_t ts) {
  Key32 key = authKey(owner, unhex(nodePub));
  Json req = {{"m", method}, {"id", id}, {"ts", ts}};
  req["auth"] = b64(hmacSign(key, view(authMessage(method, id, req["ts"]))));
  return req;
}

struct NodeFixture {
  explicit NodeFixture(Limits limits = DEFAULTS, std::string url = "http://a.test") {
    NodeOptions o;
    o.url = std::move(url);
    o.limits = limits;
    o.now = [this] { return clock; };
    // Alone on its network: every forward fails, as to a peer that is down.
    o.forward = [](std::string, Bytes, Hop) -> boost::asio::awaitable<Bytes> { throw Failure("next hop failed"); };
    node = std::make_unique<NodeCore>(std::move(o));
    node->init();
  }

  OrderedJson rpc(Json req) {
    OrderedJson r = runSync(io, node->rpc(std::move(req)));
    node->store().checkInvariants();
    return r;
  }
  OrderedJson store(const std::string& to, ByteView env, Json extra = Json::object()) {
    Json req = {{"m", "store"}, {"to", to}, {"data", b64(env)}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    return rpc(std::move(req));
  }
  // A retrieve or delete signed by the owner of `id`, at `ts`.
  Json owned(const std::string& method, const PrivateKey& owner, const std::string& id, std::int64_t ts) {
    return signedRequest(method, owner, node->pub(), id, ts);
  }
  void sweep() {
    node->sweep();
    node->store().checkInvariants();
  }

  boost::asio::io_context io;
  std::int64_t clock = START;
  std::unique_ptr<NodeCore> node;
};

// An account whose private key the test holds, so it can sign requests.
struct Owner {
  Owner() : keys(ephemeral()), id(hex(keys.pub)) {}
  EphemeralKey keys;
  std::string id;
};

}  // namespace relayd::test
