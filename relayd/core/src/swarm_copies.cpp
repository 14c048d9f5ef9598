// Copies of each store a node accepts, to the other members of its
// mailbox's swarm, at most a few under way to one member at a time; the
// rest wait in the member's queue and go as its copies end.
#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "copies.hpp"
#include "relayd/auth_swarm.hpp"
#include "relayd/onion.hpp"
#include "relayd/protocol.hpp"
#include "relayd/store_request.hpp"

namespace relayd {

namespace asio = boost::asio;

asio::awaitable<Json> askMember(StatePtr s, NodeEntry member, OrderedJson request) {
  std::vector<NodeEntry> path;
  path.push_back(std::move(member));
  // This node comes before the member, as one hop of a path would. Named,
  // not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  Post post = [s](std::string url, Bytes blob) {
    Hop next{1, nullptr};
    return s->opts.forward(std::move(url), std::move(blob), std::move(next));
  };
  co_return co_await onionRequest(std::move(path), std::move(request), post);
}

// The lifetime a copy gets is what the message has left, never more, so a
// copy cannot outlive the original. Nothing when less than the shortest
// lifetime a store may have is left, since the receiver would lengthen it.
std::optional<Json> heldAsStore(const AccountKey& box, const MailboxStore::Held& msg, std::int64_t now) {
  const std::int64_t left = (msg.exp - now) / 1000;
  if (left < TTL_MIN_S) return std::nullopt;
  return Json{{"m", "store"}, {"to", hex(box)}, {"data", b64(msg.data)}, {"ttl", left}};
}

namespace {

// Runs the tasks at once on the caller's strand and completes when all have.
asio::awaitable<void> allOnStrand(std::vector<asio::awaitable<void>> tasks) {
  auto ex = co_await asio::this_coro::executor;
  auto pending = std::make_shared<std::size_t>(tasks.size());
  auto allDone = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  for (auto& task : tasks) {
    // Completion handlers run on this strand, as does this coroutine.
    asio::co_spawn(ex, std::move(task), [pending, allDone](std::exception_ptr) {
      if (--*pending == 0) allDone->cancel();
    });
  }
  boost::system::error_code ec;
  if (*pending > 0) co_await allDone->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<void> allOf(std::vector<asio::awaitable<void>> tasks) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, allOnStrand(std::move(tasks)), asio::use_awaitable);
}

namespace {


// One copy under way, holding its member's slot until it is done; whoever
// holds the copy last gives the slot back.
using SlotPtr = std::shared_ptr<CopySlots::Slot>;
struct Copy {
  NodeEntry member;
  SlotPtr slot;
};

void sendWaiting(const StatePtr& s, const std::string& url, const asio::any_io_executor& executor);

// The slot is a parameter so that it is given back even when the copy never
// starts (its loop stopped first).
asio::awaitable<void> copyTo(StatePtr s, NodeEntry member, OrderedJson copy, SlotPtr slot) {
  const std::string url = member.url;
  const std::string to = copy.value("to", std::string());
  bool failedTo = false;
  try {
    co_await askMember(s, std::move(member), std::move(copy));
    s->events().copied(CopyOutcome::Sent);
  } catch (const std::exception&) {
    // A failed copy leaves the message on this node only, until a refill or
    // a hand-over, which send such messages first.
    s->events().copied(CopyOutcome::Failed);
    failedTo = true;
  }
  if (failedTo) {
    AccountKey box;
    if (unhexInto(to, box)) s->copySlots.failed(url, box);
  }
  // The slot is free again: a copy that waited for one goes now.
  slot.reset();
  sendWaiting(s, url, co_await asio::this_coro::executor);
}

// Starts the copies that wait for `url`, as long as it has slots free. What
// the node no longer holds (fetched, deleted, expired) is not copied.
void sendWaiting(const StatePtr& s, const std::string& url, const asio::any_io_executor& executor) {
  while (auto next = s->copySlots.next(url)) {
    std::optional<Json> req;
    {
      std::lock_guard lock(s->storeMutex);
      const auto now = s->now();
      if (auto msg = s->store.find(next->copy.box, next->copy.hash, now)) req = heldAsStore(next->copy.box, *msg, now);
    }
    if (!req) continue;
    auto pub = s->peers.keyOf(url);
    if (!pub) {
      // The member left the directory meanwhile: no key to reach it by.
      s->events().copied(CopyOutcome::Failed);
      continue;
    }
    asio::co_spawn(executor,
                   copyTo(s, {url, std::move(*pub)}, replicaRequest(*req),
                          std::make_shared<CopySlots::Slot>(std::move(next->slot))),
                   asio::detached);
  }
}

// The swarm members other than this node that should each get a copy of the
// message `hash` held for `box` and have a slot for one. A member without a
// free slot gets the copy when one frees.
std::vector<Copy> copyTargets(NodeCore::State& s, const AccountKey& box, const Digest& hash) {
  // A node that knows no peers yet has nobody to copy to.
  if (s.peers.empty()) return {};
  std::vector<NodeEntry> members =
      swarmFor(hex(box), s.directory(), static_cast<std::size_t>(std::max<std::int64_t>(s.opts.limits.swarmSize, 0)));
  std::vector<Copy> copies;
  for (auto& m : members) {
    if (m.url == s.opts.url) continue;
    if (auto slot = s.copySlots.take(m.url)) {
      copies.push_back({std::move(m), std::make_shared<CopySlots::Slot>(std::move(*slot))});
      continue;
    }
    const bool waits = s.copySlots.wait(m.url, {box, hash});
    if (!waits) s.copySlots.failed(m.url, box);
    s.events().copied(waits ? CopyOutcome::Queued : CopyOutcome::Failed);
  }
  return copies;
}

asio::awaitable<void> replicateTo(StatePtr s, std::vector<Copy> members, OrderedJson copy) {
  std::vector<asio::awaitable<void>> copies;
  for (auto& m : members) copies.push_back(copyTo(s, std::move(m.member), copy, std::move(m.slot)));
  co_await allOf(std::move(copies));
}

}  // namespace

asio::awaitable<void> replicateWith(StatePtr s, Json req) {
  AccountKey box;
  Digest hash;
  try {
    unhexInto(req.at("to").get_ref<const std::string&>(), box);
    hash = sha256(unb64(req.at("data").get_ref<const std::string&>()));
  } catch (const std::exception&) {
    co_return;
  }
  auto members = copyTargets(*s, box, hash);
  if (members.empty()) co_return;
  co_await replicateTo(std::move(s), std::move(members), replicaRequest(req));
}

void copyStore(const StatePtr& s, const AccountKey& box, const Digest& hash, const Json& req,
               const asio::any_io_executor& executor) {
  // A node alone in its swarm has none to send and spends nothing on them.
  if (auto members = copyTargets(*s, box, hash); !members.empty())
    asio::co_spawn(executor, replicateTo(s, std::move(members), replicaRequest(req)), asio::detached);
}

void resumeCopiesWith(const StatePtr& s, const asio::any_io_executor& executor) {
  for (const auto& url : s->copySlots.waitedFor()) sendWaiting(s, url, executor);
}

}  // namespace relayd
