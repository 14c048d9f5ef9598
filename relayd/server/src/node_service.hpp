// One relay node as a running service: the node logic, the HTTP(S) server in
// front of it, the clients that reach its peers, and its timers.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "candidate_checks.hpp"
#include "event_loops.hpp"
#include "hand_over.hpp"
#include "http_server.hpp"
#include "key_file.hpp"
#include "learned_nodes.hpp"
#include "metrics.hpp"
#include "metrics_listener.hpp"
#include "options.hpp"
#include "peer_client.hpp"
#include "peer_discovery.hpp"
#include "peer_status.hpp"
#include "relayd/node_core.hpp"
#include "upkeep.hpp"

namespace relayd::server {

// Sockets the node may hold open to its peers at once; the descriptor
// reserve counts them, so clients cannot take what forwarding needs.
std::size_t outboundSockets(const Options& options);

class NodeService {
 public:
  // Binds the listening socket; throws when it cannot.
  NodeService(const Options& options, const std::optional<KeyBytes>& key);
  ~NodeService();

  std::string url() const { return node_->url(); }
  std::string pub() const { return node_->pub(); }
  unsigned short port() const { return server_->port(); }
  // The port the figures are served on; 0 when they are not.
  unsigned short metricsPort() const { return metricsListener_ ? metricsListener_->port() : 0; }
  NodeCore& node() { return *node_; }

  void start();
  // Stops accepting, waits up to `grace` for open requests, hands what the
  // node holds to its swarms within the hand-over time, then ends all. What
  // the hand-over did; nothing when it is turned off.
  std::optional<HandOverResult> stop(std::chrono::milliseconds grace);
  // Reads --cert, --key and --ca again for new connections. On failure the
  // current settings stay and the text says why.
  std::optional<std::string> reloadTls();

 private:
  // Checks that the URL a configured peer announced answers as that peer,
  // and lists the peer under it if so.
  boost::asio::awaitable<void> confirmAnnounced(std::string configured, NodeEntry self);

  std::unique_ptr<EventLoops> loops_;
  std::vector<std::unique_ptr<PeerClient>> clients_;
  std::unique_ptr<NodeCore> node_;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<Metrics> metrics_;  // none without --metrics
  std::unique_ptr<MetricsListener> metricsListener_;
  // Used on the first event loop only, where the checks run.
  std::unique_ptr<LearnedNodes> learned_;
  std::unique_ptr<Refills> refills_;
  std::unique_ptr<PeerDiscovery> discovery_;
  PeerCheckHooks peerChecks_;
  CandidateCheckHooks candidateChecks_;
  PeerStatus peerStatus_{OperatorLog::standardError()};
  std::string cert_, certKey_, caFile_;
  std::chrono::milliseconds handOver_;
  bool stopped_ = false;
  // What GET /health tells: from start() until stop() begins.
  std::atomic<bool> serving_{false};
  // When the served certificate ends, in seconds since the epoch; 0: none.
  std::atomic<std::time_t> certificateEnd_{0};
};

}  // namespace relayd::server
