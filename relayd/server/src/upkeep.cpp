#include "upkeep.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace relayd::server {

namespace net = boost::asio;

std::optional<std::string> firstPub(std::string_view directoryJson) {
  auto doc = nlohmann::json::parse(directoryJson, nullptr, false);
  if (!doc.is_array() || doc.empty() || !doc[0].is_object()) return std::nullopt;
  auto it = doc[0].find("pub");
  if (it == doc[0].end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

net::awaitable<bool> checkPeer(const PeerCheckHooks& hooks, std::string url) {
  std::optional<std::string> pub;
  try {
    pub = firstPub(co_await hooks.fetchDirectory(url));
  } catch (const std::exception&) {
  }
  // The node logic refuses a key of the wrong form itself.
  if (pub)
    hooks.setPeer(url, *pub);
  else
    hooks.missPeer(url);
  co_return pub.has_value();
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
    for (const auto& url : hooks.peers)
      net::co_spawn(executor, checkPeer(hooks, url), [heard, url](std::exception_ptr, bool answered) {
        if (answered) heard->insert(url);
      });
    const bool allHeard = std::all_of(hooks.peers.begin(), hooks.peers.end(),
                                      [&](const std::string& url) { return heard->count(url) > 0; });
    wait = allHeard ? PEER_CHECK_INTERVAL : std::clamp(wait * 2, FIRST_PEER_RETRY, PEER_CHECK_INTERVAL);
  }
}

net::awaitable<void> sweepForever(std::function<void()> sweep) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    timer.expires_after(SWEEP_INTERVAL);
    co_await timer.async_wait(net::use_awaitable);
    sweep();
  }
}

}  // namespace relayd::server
