// Requests one connection may make: a token bucket per connection, refilled
// at `perSecond` up to `burst`. The node never reads a client's address, so
// this bounds what one connection can cost, not what one person can; limits
// per address belong to a firewall in front of the node.
#pragma once

#include <algorithm>
#include <chrono>

namespace relayd::server {

struct RateLimit {
  double perSecond = 0;  // 0: no bound
  double burst = 0;      // requests a fresh or rested connection may make at once
  bool on() const { return perSecond > 0; }
};

// Generous for an app, which polls every few seconds and sends a few
// requests per message.
inline constexpr RateLimit DEFAULT_CONNECTION_RATE{50, 200};
// A peer's connection carries forwards and copies for many clients at once.
// It only claims to be a peer (by the hop header), and a claim buys no more
// than this room: the node still never forwards it past the third hop.
inline constexpr double PEER_RATE_FACTOR = 20;

constexpr RateLimit peerRate(RateLimit client) {
  return {client.perSecond * PEER_RATE_FACTOR, client.burst * PEER_RATE_FACTOR};
}

class RequestBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // True when one more request may go ahead at `now` under `limit`.
  bool take(const RateLimit& limit, Clock::time_point now) {
    if (!limit.on()) return true;
    if (!started_) {
      tokens_ = limit.burst;
      started_ = true;
    } else {
      std::chrono::duration<double> rested = now - last_;
      tokens_ = std::min(limit.burst, tokens_ + rested.count() * limit.perSecond);
    }
    last_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  bool started_ = false;
  double tokens_ = 0;
  Clock::time_point last_;
};

}  // namespace relayd::server
