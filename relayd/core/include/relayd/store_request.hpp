// Reading a store or delete request: every test that needs no store state,
// done before the store's lock is taken.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "relayd/crypto.hpp"
#include "relayd/json_text.hpp"
#include "relayd/limits.hpp"
#include "relayd/wire.hpp"

namespace relayd {

// The shortest lifetime a store may ask for, seconds.
constexpr std::int64_t TTL_MIN_S = 60;

// A store request that passed every test needing no store state.
struct PreparedStore {
  AccountKey to;
  Bytes data;
  Digest hash;
  std::int64_t exp;  // ms on the node's clock
};
// The refusal text (one of REFUSAL) when a test fails.
std::variant<PreparedStore, std::string_view> prepareStore(const Json& req, const Limits& limits,
                                                           std::int64_t now);

// The lifetime in seconds that a store's `ttl` asks for, within the limits.
double lifetimeSeconds(const Json& req, const Limits& limits);

// The hashes a delete names, as sorted digests; anything that is not a hash
// the store could hold is left out.
std::vector<Digest> hashesToDelete(const Json& hashes);

}  // namespace relayd
