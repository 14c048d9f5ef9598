// Retrieves held at the node until mail for their mailbox arrives: one list
// of waiters per mailbox, woken by the store or the copy that fills it. A
// waiter is one timer on the executor of the request that waits; no thread
// and no polling. Bounded per mailbox and per node: beyond the bounds a
// retrieve is not held and is answered at once, as by a node that knows
// nothing of waiting.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "relayd/json_text.hpp"
#include "relayd/wire.hpp"

namespace relayd {

// The longest a node holds a retrieve for an empty mailbox; a longer `wait`
// is cut to it.
constexpr std::chrono::milliseconds WAIT_MAX{10'000};

// How long a retrieve may be held: its `wait` when that is a whole number of
// milliseconds from 0 up (cut to WAIT_MAX), else zero, as if it had none.
std::chrono::milliseconds waitOf(const Json& req);

// Not thread-safe: the node guards it with the same lock as its store, so a
// store can never land between a retrieve that found nothing and the waiter
// it leaves.
class MailboxWaiters {
 public:
  struct Waiter;
  using Handle = std::shared_ptr<Waiter>;

  MailboxWaiters(std::int64_t maxPerMailbox, std::int64_t maxTotal);
  ~MailboxWaiters();
  MailboxWaiters(const MailboxWaiters&) = delete;
  MailboxWaiters& operator=(const MailboxWaiters&) = delete;

  // A waiter for `id` that `hold` keeps for at most `wait`, its timer on
  // `executor` (which must run one handler at a time, as relayd's loops do);
  // nullptr when a bound is reached.
  Handle add(const AccountKey& id, const boost::asio::any_io_executor& executor, std::chrono::milliseconds wait);
  // Ends the hold of every waiter of `id`.
  void wake(const AccountKey& id);
  // Ends the hold of one waiter, for a request whose asker has gone.
  void wake(const AccountKey& id, const Handle& waiter);
  // Forgets a waiter whose hold has ended; nothing when it is already gone.
  void remove(const AccountKey& id, const Handle& waiter);
  // Ends every hold: the node is stopping, and a held request should end
  // rather than keep its connection open.
  void clear();
  std::size_t size() const { return size_; }

 private:
  std::int64_t maxPerMailbox_;
  std::int64_t maxTotal_;
  // The waiting request owns its waiter: a request dropped with its event
  // loop takes its timer along, and the list never outlives the loop's timers.
  std::map<AccountKey, std::vector<std::weak_ptr<Waiter>>> boxes_;
  std::size_t size_ = 0;
};

// Completes when the waiter is woken or its wait has passed. Call it on the
// executor the waiter was made for.
boost::asio::awaitable<void> hold(MailboxWaiters::Handle waiter);

}  // namespace relayd
