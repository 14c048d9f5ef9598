#include "candidate_checks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "directory_answer.hpp"

namespace relayd::server {

namespace net = boost::asio;

net::awaitable<void> checkCandidate(const CandidateCheckHooks& hooks, NodeEntry candidate) {
  std::optional<DirectoryAnswer> answer;
  try {
    answer = readDirectory(co_await hooks.fetchDirectory(candidate.url));
  } catch (const std::exception&) {
  }
  // A node that announced itself has named no key; any it lists first is its own.
  const bool passed = answer && answer->self.url == candidate.url &&
                      (candidate.pub.empty() || answer->self.pub == candidate.pub);
  const auto now = LearnedNodes::Clock::now();
  if (!passed) {
    hooks.table->rejected(candidate.url, now);
    co_return;
  }
  hooks.list(candidate.url, answer->self.pub);
  hooks.table->learned(candidate.url);
  for (const auto& entry : answer->others) hooks.table->offer(entry, now);
}

net::awaitable<void> checkCandidatesForever(const CandidateCheckHooks& hooks) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(CANDIDATE_CHECK_SPACING);
    co_await timer.async_wait(net::use_awaitable);
    // A slow candidate holds only its own check; the exchange timeout bounds
    // how many are open at once.
    if (auto candidate = hooks.table->nextCandidate())
      net::co_spawn(executor, checkCandidate(hooks, std::move(*candidate)), net::detached);
  }
}

}  // namespace relayd::server
