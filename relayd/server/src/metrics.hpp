// The node's figures for an operator's monitoring, in the Prometheus text
// format: counters of its work, fed as it happens, and levels (what it holds,
// peers, connections) read when the figures are asked for. Every label comes
// from a fixed set, so nothing about one client or mailbox can be told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relayd/limits.hpp"
#include "relayd/node_events.hpp"

namespace prometheus {
class Counter;
class Gauge;
class Registry;
}  // namespace prometheus

namespace relayd::server {

inline constexpr std::string_view METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// What the node was started with; fixed for its life.
struct MetricsSetup {
  std::string version;
  // The node-wide bounds, as configured; 0: no bound.
  std::size_t maxConnections = 0;
  std::size_t maxInProgress = 0;
  std::size_t requestMemoryBytes = 0;
};

// What the node holds and serves at the moment of asking.
struct Levels {
  Stats held;
  std::int64_t byteBudget = 0;  // maxTotalBytes
  std::size_t peers = 0;        // nodes in the directory besides this one
  std::size_t connections = 0;  // client connections open
  std::size_t inProgress = 0;   // requests being answered
  std::optional<std::time_t> certificateEnd;  // none: no HTTPS, or unreadable
};

class Metrics final : public NodeEvents {
 public:
  explicit Metrics(const MetricsSetup& setup);
  ~Metrics() override;

  void request(Method method, Outcome outcome) noexcept override;
  void refused(std::string_view error) noexcept override;
  void hopFailed(std::string_view failure) noexcept override;
  void forwarded(bool answered) noexcept override;
  void copied(CopyOutcome outcome) noexcept override;
  void handedOver(HandOver why) noexcept override;
  void limitHit(LimitHit limit) noexcept override;
  void answered(Route route, std::chrono::steady_clock::duration took) noexcept override;

  // The whole exposition, with the levels as given.
  std::string exposition(const Levels& levels);

 private:
  struct Figures;
  std::unique_ptr<Figures> figures_;
};

}  // namespace relayd::server
