/*
 * Lets a request sleep until something happens to a mailbox or its time runs out. add registers a
 * timer under the account, hold sleeps on it, and wake ends the sleep early by moving the expiry
 * into the past. The lists hold weak references, so the caller's handle keeps a waiter alive and
 * remove must follow the wait. The lists and size_ have no lock of their own; callers must
 * serialise access.
 */
#include "relayd/mailbox_waiters.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>

namespace relayd {

namespace asio = boost::asio;

// A missing, negative or fractional wait means no wait, and larger ones are cut to WAIT_MAX. 1e3
// is accepted as 1000, but 1.5 gives zero.
std::chrono::milliseconds waitOf(const Json& req) {
  if (!req.is_object()) return {};
  auto it = req.find("wait");
  if (it == req.end() || !it->is_number()) return {};
  const auto max = WAIT_MAX.count();
  // Whole numbers come as unsigned or signed integers; anything written with
  // a fraction or an exponent as a double.
  if (it->is_number_unsigned())
    return std::chrono::milliseconds(std::min(it->get<std::uint64_t>(), static_cast<std::uint64_t>(max)));
  if (it->is_number_integer()) {
    const auto ms = it->get<std::int64_t>();
    return ms < 0 ? std::chrono::milliseconds{} : std::chrono::milliseconds(std::min<std::int64_t>(ms, max));
  }
  const double ms = it->get<double>();
  if (!std::isfinite(ms) || ms < 0 || std::floor(ms) != ms) return {};
  // Limited before the cast, because a double such as 1e300 does not fit in 64 bits.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, static_cast<double>(max))));
}

struct MailboxWaiters::Waiter {
  Waiter(const asio::any_io_executor& executor, std::chrono::milliseconds wait) : timer(executor, wait) {}
  asio::steady_timer timer;
};

namespace {

// The timer is only touched on its own executor. A wait that has not begun
// yet completes at once, so a wake can never be missed.
void end(const std::weak_ptr<MailboxWaiters::Waiter>& held) {
  auto waiter = held.lock();
  if (!waiter) return;
  // The posted handler owns the waiter, so the timer survives until it has run. Setting a new
  // expiry also cancels a wait in progress.
  asio::post(waiter->timer.get_executor(),
             [waiter] { waiter->timer.expires_at(asio::steady_timer::time_point::min()); });
}

}  // namespace

MailboxWaiters::MailboxWaiters(std::int64_t maxPerMailbox, std::int64_t maxTotal)
    : maxPerMailbox_(maxPerMailbox), maxTotal_(maxTotal) {}

MailboxWaiters::~MailboxWaiters() = default;

MailboxWaiters::Handle MailboxWaiters::add(const AccountKey& id, const asio::any_io_executor& executor,
                                           std::chrono::milliseconds wait) {
  // Tested before the lookup below, which creates a list for an unknown account.
  if (static_cast<std::int64_t>(size_) >= maxTotal_) return nullptr;
  auto& list = boxes_[id];
  if (static_cast<std::int64_t>(list.size()) >= maxPerMailbox_) {
    // With a per-mailbox limit of zero, that lookup would otherwise leave an empty list behind.
    if (list.empty()) boxes_.erase(id);
    return nullptr;
  }
  auto waiter = std::make_shared<Waiter>(executor, wait);
  list.push_back(waiter);
  ++size_;
  return waiter;
}

void MailboxWaiters::wake(const AccountKey& id) {
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return;
  for (const auto& waiter : it->second) end(waiter);
  size_ -= it->second.size();
  boxes_.erase(it);
}

void MailboxWaiters::wake(const AccountKey& id, const Handle& waiter) {
  end(waiter);
  remove(id, waiter);
}

// Harmless after a wake: the waiter is no longer listed, so size_ is not reduced twice.
void MailboxWaiters::remove(const AccountKey& id, const Handle& waiter) {
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return;
  auto& list = it->second;
  auto at = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.lock() == waiter; });
  if (at == list.end()) return;
  list.erase(at);
  --size_;
  if (list.empty()) boxes_.erase(it);
}

void MailboxWaiters::clear() {
  for (auto& [id, list] : boxes_)
    for (const auto& waiter : list) end(waiter);
  boxes_.clear();
  size_ = 0;
}

asio::awaitable<void> hold(MailboxWaiters::Handle waiter) {
  boost::system::error_code ignored;  // woken: the wait was cut short
  // The error is redirected because a cancelled wait would otherwise throw out of the coroutine;
  // waking and timing out both return normally.
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace relayd
