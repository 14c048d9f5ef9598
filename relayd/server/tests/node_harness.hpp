// A whole node for the service's tests: on a free loopback port, two loop
// threads, started. Flags given may set --port and --threads instead, since
// relayd takes each flag once.
#pragma once

#include <utility>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node_service.hpp"
#include "options.hpp"

namespace relayd::server::testing {

inline std::unique_ptr<NodeService> startNode(std::vector<std::string> peers = {},
                                              std::vector<std::string> flags = {}) {
  std::vector<std::string> args = flags;
  const auto given = [&](const char* flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
  if (!given("--port")) args.insert(args.end(), {"--port", "0"});
  if (!given("--threads")) args.insert(args.end(), {"--threads", "2"});
  auto options = parseOptions(args);
  options.peers = std::move(peers);
  auto node = std::make_unique<NodeService>(options, std::nullopt);
  node->start();
  return node;
}

inline std::string body(const Bytes& b) { return {b.begin(), b.end()}; }

}  // namespace relayd::server::testing
