// relayd's command line. There is no configuration file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_rules.hpp"
#include "hand_over.hpp"
#include "relayd/node_core.hpp"
#include "request_budget.hpp"
#include "connection_rate.hpp"

namespace relayd::server {

// An address and port of a listener of the node's own, as given.
struct ListenAddress {
  std::string address;      // an IP address, without brackets
  unsigned short port = 0;  // 0: any free port
};

struct Options {
  std::string listen = "127.0.0.1";
  unsigned short port = 7001;
  std::string url;  // own base URL; empty: defaultUrl
  std::string keyFile;
  std::vector<std::string> peers;
  // Learned nodes listed per IPv4 /24 or IPv6 /48; 0: no limit. Configured
  // peers are not counted.
  std::size_t maxPerNetwork = DEFAULT_MAX_PER_NETWORK;
  std::string cert, certKey;  // HTTPS when both are given
  std::string caFile;         // extra authority trusted for https:// peers
  std::size_t threads = 0;    // 0: one per core
  std::size_t maxConnections;
  // What one connection and all requests in progress may cost; 0 turns each off.
  double ratePerSecond = DEFAULT_CONNECTION_RATE.perSecond;
  double rateBurst = DEFAULT_CONNECTION_RATE.burst;
  std::size_t maxInProgress = DEFAULT_MAX_IN_PROGRESS;
  std::size_t requestMemoryMib = DEFAULT_REQUEST_MEMORY / (1024 * 1024);
  Limits limits = DEFAULTS;
  std::optional<ListenAddress> metrics;  // none: no figures are served
  // Time a stopping node spends handing what it holds to its swarms.
  std::chrono::milliseconds handOver = HAND_OVER_DEADLINE;
  std::int64_t clockOffsetMs = 0;  // testing only: shifts the node's clock
  std::int64_t peerCheckMs = 0;    // testing only: between peer check rounds; 0: the default
  bool help = false;
  bool version = false;
};

struct OptionsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses argv (without the program name). Base URLs lose trailing "/".
Options parseOptions(const std::vector<std::string>& args);
std::string usage();
// False when the figures are served where others than this machine may
// reach them.
bool metricsOnLoopback(const Options& options);
// http(s)://listen:port, for a node given no --url.
std::string defaultUrl(const Options& options, unsigned short boundPort);

}  // namespace relayd::server
