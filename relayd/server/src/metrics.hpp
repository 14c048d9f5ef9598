// The node's figures for an operator's monitoring, in the Prometheus text
// format: counters of its work, fed as it happens, and levels (what it holds,
// peers, connections) read when the figures are asked for. Every label comes
// from a fixed set, so nothing about one client or mailbox can be told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// What the node holds and serves at the moment of asking.
struct Levels {
  Stats held;
  std::int64_t byteBudget = 0;  // maxTotalBytes
  std::size_t peers = 0;        // nodes in the directory besides this one
  std::size_t connections = 0;  // client connections open
  std::size_t inProgress = 0;   // requests being answered
};

class Metrics final : public NodeEvents {
 public:
  Metrics();
  ~Metrics() override;

  void request(Method method, Outcome outcome) noexcept override;
  void refused(std::string_view error) noexcept override;
  void hopFailed(std::string_view failure) noexcept override;
  void forwarded(bool answered) noexcept override;
  void copied(CopyOutcome outcome) noexcept override;
  void handedOver(HandOver why) noexcept override;
  void limitHit(LimitHit limit) noexcept override;

  // The whole exposition, with the levels as given.
  std::string exposition(const Levels& levels);

 private:
  struct Figures;
  std::unique_ptr<Figures> figures_;
};

}  // namespace relayd::server
