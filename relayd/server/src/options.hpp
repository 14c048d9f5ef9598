// relayd's command line. There is no configuration file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hand_over.hpp"
#include "relayd/node_core.hpp"

namespace relayd::server {

struct Options {
  std::string listen = "127.0.0.1";
  unsigned short port = 7001;
  std::string url;  // own base URL; empty: defaultUrl
  std::string keyFile;
  std::vector<std::string> peers;
  std::string cert, certKey;  // HTTPS when both are given
  std::string caFile;         // extra authority trusted for https:// peers
  std::size_t threads = 0;    // 0: one per core
  std::size_t maxConnections;
  Limits limits = DEFAULTS;
  // Time a stopping node spends handing what it holds to its swarms.
  std::chrono::milliseconds handOver = HAND_OVER_DEADLINE;
  std::int64_t clockOffsetMs = 0;  // testing only: shifts the node's clock
  std::int64_t peerCheckMs = 0;    // testing only: between peer check rounds; 0: the default
  bool help = false;
};

struct OptionsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses argv (without the program name). Base URLs lose trailing "/".
Options parseOptions(const std::vector<std::string>& args);
std::string usage();
// http(s)://listen:port, for a node given no --url.
std::string defaultUrl(const Options& options, unsigned short boundPort);

}  // namespace relayd::server
