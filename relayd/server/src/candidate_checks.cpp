#include "candidate_checks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "address_rules.hpp"
#include "directory_answer.hpp"

namespace relayd::server {

namespace net = boost::asio;

net::awaitable<void> checkCandidate(const CandidateCheckHooks& hooks, Candidate candidate) {
  auto& table = *hooks.table;
  const auto url = candidate.entry.url;
  // Where the node is decides whether its network has room and whether it
  // is that network's turn; nothing is sent to it before.
  std::optional<std::string> network;
  try {
    network = networkOf(co_await hooks.lookUp(url));
  } catch (const std::exception&) {
  }
  if (!network) {
    table.failed(candidate, "", LearnedNodes::Clock::now());
    co_return;
  }
  if (table.admit(candidate, *network, LearnedNodes::Clock::now()) != LearnedNodes::Admission::Check) co_return;

  std::optional<DirectoryAnswer> answer;
  try {
    answer = readDirectory(co_await hooks.fetchDirectory(url));
  } catch (const std::exception&) {
  }
  if (!answer || answer->self.url != url) {
    table.failed(candidate, "", LearnedNodes::Clock::now());
    co_return;
  }
  // The key that counts is the one the node gives itself: a key another
  // directory named for it and it does not give fails on its own, and
  // stands in the way of no other.
  const auto& pub = answer->self.pub;
  if (!candidate.entry.pub.empty() && candidate.entry.pub != pub)
    table.rejectKey(url, candidate.entry.pub, LearnedNodes::Clock::now());
  if (table.hasFailed(url, pub, LearnedNodes::Clock::now())) {
    table.failed(candidate, pub, LearnedNodes::Clock::now());
    co_return;
  }
  bool proved = false;
  try {
    co_await hooks.proveKey(answer->self);
    proved = true;
  } catch (const std::exception&) {
  }
  const auto now = LearnedNodes::Clock::now();
  if (!proved || !hooks.list(url, pub)) {
    table.failed(candidate, proved ? "" : pub, now);
    co_return;
  }
  table.learned(candidate, pub);
  if (!candidate.displaces.empty()) hooks.unlist(candidate.displaces);
  for (const auto& entry : answer->others) table.offer(entry, url, now);
}

net::awaitable<void> checkCandidatesForever(const CandidateCheckHooks& hooks) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(CANDIDATE_CHECK_SPACING);
    co_await timer.async_wait(net::use_awaitable);
    // A slow candidate holds only its own check; the exchange timeout bounds
    // how many are open at once.
    if (auto candidate = hooks.table->nextCandidate(LearnedNodes::Clock::now()))
      net::co_spawn(executor, checkCandidate(hooks, std::move(*candidate)), net::detached);
  }
}

}  // namespace relayd::server
