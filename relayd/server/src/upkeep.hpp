// The node's background duties: checking its peers (configured and learned)
// and sweeping expired messages, each on its own timer.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory_answer.hpp"

namespace relayd::server {

// The peers are checked at start, so a node does not hand out a directory of
// itself alone while they are up; while some peer has not answered yet the
// next check follows after this wait, doubling up to the interval.
inline constexpr std::chrono::milliseconds FIRST_PEER_RETRY{2'000};
inline constexpr std::chrono::milliseconds PEER_CHECK_INTERVAL{30'000};
inline constexpr std::chrono::milliseconds SWEEP_INTERVAL{5'000};

struct PeerCheckHooks {
  // The nodes to check in this round.
  std::function<std::vector<std::string>()> peers;
  // Gives the body of the peer's directory, or fails.
  std::function<boost::asio::awaitable<std::string>(std::string url)> fetchDirectory;
  std::function<void(const std::string& url, const DirectoryAnswer& answer)> answered;
  // `failure` says what went wrong, for the operator.
  std::function<void(const std::string& url, std::string_view failure)> missPeer;
  // Between two rounds once every peer has answered.
  std::chrono::milliseconds interval = PEER_CHECK_INTERVAL;
};

// Checks one peer: answered with its directory, missPeer on any failure.
// True when the peer answered.
boost::asio::awaitable<bool> checkPeer(const PeerCheckHooks& hooks, std::string url);
// Checks every peer at once, at start and then on every interval, forever.
boost::asio::awaitable<void> checkPeersForever(const PeerCheckHooks& hooks);
// `slice` removes one slice of what has expired and says whether that was
// all; the next slice waits for the loop's other work, as a busy sweep
// must never hold the loop that accepts connections.
boost::asio::awaitable<void> sweepForever(std::function<bool()> slice);

}  // namespace relayd::server
