// A whole node for the service's tests: on a free loopback port, two loop
// threads, started. Flags given later win, --port and --threads included.
#pragma once

#include <utility>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node_service.hpp"
#include "options.hpp"

namespace relayd::server::testing {

inline std::unique_ptr<NodeService> startNode(std::vector<std::string> peers = {},
                                              std::vector<std::string> flags = {}) {
  std::vector<std::string> args{"--port", "0", "--threads", "2"};
  args.insert(args.end(), flags.begin(), flags.end());
  auto options = parseOptions(args);
  options.peers = std::move(peers);
  auto node = std::make_unique<NodeService>(options, std::nullopt);
  node->start();
  return node;
}

inline std::string body(const Bytes& b) { return {b.begin(), b.end()}; }

}  // namespace relayd::server::testing
