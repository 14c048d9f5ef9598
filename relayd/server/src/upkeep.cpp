#include "upkeep.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

namespace relayd::server {

namespace net = boost::asio;

net::awaitable<bool> checkPeer(const PeerCheckHooks& hooks, std::string url) {
  std::optional<DirectoryAnswer> answer;
  std::string failure = "not a directory";
  try {
    answer = readDirectory(co_await hooks.fetchDirectory(url));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (answer)
    hooks.answered(url, *answer);
  else
    hooks.missPeer(url, failure);
  co_return answer.has_value();
}

net::awaitable<void> checkPeersForever(const PeerCheckHooks& hooks) {
  auto executor = co_await net::this_coro::executor;
  // Until every peer has answered once, the checks come sooner: nodes
  // started one after another then find each other within seconds, and a
  // new node does not hand out a directory of itself alone for long.
  auto heard = std::make_shared<std::set<std::string>>();
  std::chrono::milliseconds wait{0};
  net::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(wait);
    co_await timer.async_wait(net::use_awaitable);
    // A slow peer must not delay the others' checks.
    const auto peers = hooks.peers();
    for (const auto& url : peers)
      net::co_spawn(executor, checkPeer(hooks, url), [heard, url](std::exception_ptr, bool answered) {
        if (answered) heard->insert(url);
      });
    const bool allHeard =
        std::all_of(peers.begin(), peers.end(), [&](const std::string& url) { return heard->count(url) > 0; });
    const auto first = std::min(FIRST_PEER_RETRY, hooks.interval);
    wait = allHeard ? hooks.interval : std::clamp(wait * 2, first, hooks.interval);
  }
}

net::awaitable<void> sweepForever(std::function<bool()> slice) {
  net::steady_timer timer(co_await net::this_coro::executor);
  bool done = true;
  for (;;) {
    // A timer already due still goes through the loop's queue, behind the
    // connections that wait there.
    timer.expires_after(done ? SWEEP_INTERVAL : std::chrono::milliseconds{0});
    co_await timer.async_wait(net::use_awaitable);
    done = slice();
  }
}

}  // namespace relayd::server
