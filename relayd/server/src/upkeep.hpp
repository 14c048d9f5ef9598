// The node's background duties: checking the configured peers and sweeping
// expired messages, each on its own timer.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relayd::server {

// The peers are checked at start, so a node does not hand out a directory of
// itself alone while they are up; while some peer has not answered yet the
// next check follows after this wait, doubling up to the interval.
inline constexpr std::chrono::milliseconds FIRST_PEER_RETRY{2'000};
inline constexpr std::chrono::milliseconds PEER_CHECK_INTERVAL{30'000};
inline constexpr std::chrono::milliseconds SWEEP_INTERVAL{5'000};

struct PeerCheckHooks {
  std::vector<std::string> peers;
  // Gives the body of the peer's directory, or fails.
  std::function<boost::asio::awaitable<std::string>(std::string url)> fetchDirectory;
  std::function<void(const std::string& url, const std::string& pub)> setPeer;
  std::function<void(const std::string& url)> missPeer;
};

// A directory lists its own node first: that entry's `pub` is the peer's key.
// Nothing when the text is not such a directory.
std::optional<std::string> firstPub(std::string_view directoryJson);

// Checks one peer: setPeer with the key it gives, missPeer on any failure.
// True when the peer answered.
boost::asio::awaitable<bool> checkPeer(const PeerCheckHooks& hooks, std::string url);
// Checks every peer at once, at start and then on every interval, forever.
boost::asio::awaitable<void> checkPeersForever(const PeerCheckHooks& hooks);
boost::asio::awaitable<void> sweepForever(std::function<void()> sweep);

}  // namespace relayd::server
