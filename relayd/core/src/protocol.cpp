#include "relayd/protocol.hpp"

namespace relayd {

unsigned hopFromHeader(std::string_view value) {
  constexpr std::size_t MAX_DIGITS = 3;
  if (value.empty() || value.size() > MAX_DIGITS) return LAST_HOP;
  unsigned count = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return LAST_HOP;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  return count;
}

OrderedJson replicaRequest(const Json& req) {
  OrderedJson c;
  c["m"] = "store";
  c["to"] = req.at("to").get<std::string>();
  c["data"] = req.at("data").get<std::string>();
  // Only a plain value is carried on: the receiver reads anything else as
  // no lifetime at all, and a nested one is not worth writing out.
  if (auto ttl = req.find("ttl"); ttl != req.end() && ttl->is_primitive()) c["ttl"] = *ttl;
  c["replica"] = true;
  return c;
}

}  // namespace relayd
