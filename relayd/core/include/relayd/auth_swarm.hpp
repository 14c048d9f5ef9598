// Mailbox authentication (an HMAC under a key only the owner and this node
// can agree) and swarm selection (rendezvous hashing over the directory).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relayd/crypto.hpp"
#include "relayd/json_text.hpp"
#include "relayd/wire.hpp"

namespace relayd {

// Shared with the identity derivation.
inline constexpr std::string_view SALT = "tamzil-v1";
inline constexpr std::string_view AUTH_INFO = "lumrik-auth";

Key32 authKey(const PrivateKey& own, ByteView otherPub);
// method "|" id "|" ts, with ts (a JSON number) written as the shortest
// decimal that reads back as the same number, never with an exponent.
std::string authMessage(std::string_view method, std::string_view id, const Json& ts);
// The first k entries by sha256(pub || id), smallest first, ties in input
// order. Throws Failure("bad hex") for a malformed key or account ID.
std::vector<NodeEntry> swarmFor(std::string_view id, const std::vector<NodeEntry>& nodes, std::size_t k);

// The same ranking over one snapshot of a directory, for work that asks it
// of many mailboxes: the keys are read once, and nothing is copied or
// sorted per mailbox. Nodes are named by their position in the snapshot.
class SwarmRanking {
 public:
  // Throws Failure("bad hex") for a malformed key.
  explicit SwarmRanking(std::vector<NodeEntry> nodes);
  const std::vector<NodeEntry>& nodes() const { return nodes_; }
  // The first k positions for `id` in ranking order, passing over those
  // `skip` is true for.
  std::vector<std::size_t> first(const AccountKey& id, std::size_t k, const std::vector<bool>& skip = {}) const;
  // True when `a` and `b` are both among the first k for `id`: a count of
  // the nodes ranked before them that stops as soon as it reaches k.
  bool together(const AccountKey& id, std::size_t a, std::size_t b, std::size_t k) const;

 private:
  Digest score(const AccountKey& id, std::size_t i) const;
  std::vector<NodeEntry> nodes_;
  std::vector<Key32> pubs_;
};

}  // namespace relayd
