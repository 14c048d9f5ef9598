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

}  // namespace relayd
