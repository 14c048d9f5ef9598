// What a node copies of what it holds, and what came of it: when it stops,
// every message to the rest of its mailbox's swarm; when a peer is back
// from an absence, that peer's share. Each slice of mailboxes starts with
// an inventory, so only what the receiver lacks is sent, and the loop is
// given back between slices.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "copies.hpp"
#include "relayd/auth_swarm.hpp"
#include "relayd/inventory.hpp"
#include "relayd/protocol.hpp"
#include "relayd/store_request.hpp"

namespace relayd {

namespace asio = boost::asio;

namespace {

// Mailboxes one slice looks at, at most: a refill passes over most of a
// node's mailboxes (those whose swarm lacks the peer) between two yields.
constexpr std::size_t SLICE_BOXES = 256;
// A node may try this many nodes in turn for one message's copy: its
// members, then the next ones of the ranking while members are down.
constexpr int MAX_ROUNDS = 4;

// One copy run, shared by its workers on one strand.
struct Run {
  StatePtr s;
  SwarmRanking ranking;          // the directory when the run began, own entry first
  std::optional<std::size_t> only;  // a refill's peer
  std::size_t k = 0;
  std::vector<AccountKey> boxes;
  std::size_t next = 0;          // the mailbox the next slice starts at
  std::size_t offset = 0;        // and its first message not yet taken
  std::vector<bool> down;        // nodes that failed an exchange in this run
  std::shared_ptr<CopyCount> count;
};

struct Item {
  AccountKey box;
  Digest hash;
  std::vector<std::size_t> holders;  // nodes that hold it now
  bool copied = false;
};

constexpr std::size_t SELF = 0;

// The nodes other than this one that should hold the messages of `box`.
// For a refill, the peer when the swarm holds both. When stopping, the
// other members, each one that is down replaced by the next node of the
// ranking that is not.
std::vector<std::size_t> targetsFor(const Run& run, const AccountKey& box) {
  if (run.only) {
    if (run.down[*run.only] || !run.ranking.together(box, SELF, *run.only, run.k)) return {};
    return {*run.only};
  }
  const auto members = run.ranking.first(box, run.k);
  const auto others = members.size() - static_cast<std::size_t>(std::count(members.begin(), members.end(), SELF));
  auto skip = run.down;
  skip[SELF] = true;
  return run.ranking.first(box, others, skip);
}

// The next slice: up to SLICE_BOXES mailboxes looked at, and no more
// messages or mailboxes than one inventory lists.
std::vector<Item> nextSlice(Run& run) {
  std::vector<Item> items;
  std::size_t looked = 0, boxes = 0;
  const auto at = run.s->now() + TTL_MIN_S * 1000;
  while (run.next < run.boxes.size() && looked < SLICE_BOXES && boxes < MAX_INVENTORY_BOXES &&
         items.size() < MAX_INVENTORY_HASHES) {
    const auto& box = run.boxes[run.next];
    ++looked;
    if (run.only && !run.ranking.together(box, SELF, *run.only, run.k)) {
      ++run.next;
      continue;
    }
    std::vector<Digest> hashes;
    {
      std::lock_guard lock(run.s->storeMutex);
      hashes = run.s->store.hashes(box, at);
    }
    const std::size_t room = MAX_INVENTORY_HASHES - items.size();
    std::size_t end = std::min(hashes.size(), run.offset + room);
    for (std::size_t i = run.offset; i < end; ++i) items.push_back({box, hashes[i], {}, false});
    ++boxes;
    if (end < hashes.size()) {
      run.offset = end;  // the rest of this mailbox goes in the next slice
      break;
    }
    run.offset = 0;
    ++run.next;
  }
  return items;
}

// Asks node `t` which of `items` (at positions `which`) it lacks, and
// copies those. False when `t` could not be reached.
asio::awaitable<bool> handTo(Run& run, std::size_t t, std::vector<Item>& items, const std::vector<std::size_t>& which) {
  const auto& s = run.s;
  const auto& node = run.ranking.nodes()[t];
  std::vector<InventoryBox> listed;
  for (auto i : which) {
    if (listed.empty() || listed.back().box != items[i].box) listed.push_back({items[i].box, {}});
    listed.back().hashes.push_back(items[i].hash);
  }
  Key32 pub;
  unhexInto(node.pub, pub);
  std::vector<std::size_t> missing;
  try {
    auto answer = co_await askMember(s, node, inventoryRequest(s->priv, s->pub, pub, s->now(), listed));
    // A node that knows no inventory is sent everything.
    if (auto m = readMissing(answer, which.size())) missing = std::move(*m);
    else
      for (std::size_t j = 0; j < which.size(); ++j) missing.push_back(j);
  } catch (const std::exception&) {
    co_return false;
  }
  std::vector<bool> lacks(which.size(), false);
  for (auto j : missing) lacks[j] = true;
  for (std::size_t j = 0; j < which.size(); ++j) {
    auto& item = items[which[j]];
    if (!lacks[j]) {
      item.holders.push_back(t);
      continue;
    }
    std::optional<Json> req;
    {
      std::lock_guard lock(s->storeMutex);
      const auto now = s->now();
      if (auto msg = s->store.find(item.box, item.hash, now)) req = heldAsStore(item.box, *msg, now);
    }
    if (!req) continue;  // fetched, deleted or expired meanwhile
    bool stored = false;
    try {
      auto answer = co_await askMember(s, node, replicaRequest(*req));
      stored = answer.is_object() && answer.value("ok", false) == true;
    } catch (const std::exception&) {
      s->events().copied(CopyOutcome::Failed);
      co_return false;
    }
    s->events().copied(stored ? CopyOutcome::Sent : CopyOutcome::Failed);
    if (!stored) continue;
    item.holders.push_back(t);
    item.copied = true;
  }
  co_return true;
}

asio::awaitable<void> handSlice(Run& run, std::vector<Item>& items) {
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    std::map<std::size_t, std::vector<std::size_t>> plan;  // node -> items
    std::vector<std::size_t> targets;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A mailbox's messages are next to each other in a slice.
      if (i == 0 || items[i].box != items[i - 1].box) targets = targetsFor(run, items[i].box);
      for (auto t : targets)
        if (std::find(items[i].holders.begin(), items[i].holders.end(), t) == items[i].holders.end())
          plan[t].push_back(i);
    }
    if (plan.empty()) break;
    for (const auto& [t, which] : plan)
      if (!run.down[t] && !co_await handTo(run, t, items, which)) run.down[t] = true;
  }
  auto& events = run.s->events();
  for (const auto& item : items) {
    const bool handed = run.only ? item.copied : !item.holders.empty();
    if (handed) {
      ++run.count->handed;
      events.handedOver(run.only ? HandOver::Refill : HandOver::Stop);
    } else if (!run.only) {
      ++run.count->failed;
    }
  }
}

asio::awaitable<void> worker(std::shared_ptr<Run> run) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    if (run->only && run->down[*run->only]) co_return;
    auto items = nextSlice(*run);
    if (items.empty() && run->next >= run->boxes.size()) co_return;
    co_await handSlice(*run, items);
    // Clients come first: the loop serves what waits before the next slice.
    pause.expires_after(std::chrono::milliseconds{0});
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<void> copyHeldWith(StatePtr s, std::string onlyTo, std::size_t parallel,
                                   std::shared_ptr<CopyCount> count) {
  auto run = std::make_shared<Run>(Run{s, SwarmRanking(s->directory()), std::nullopt,
                                       static_cast<std::size_t>(std::max<std::int64_t>(s->opts.limits.swarmSize, 0)),
                                       {}, 0, 0, {}, std::move(count)});
  const auto& nodes = run->ranking.nodes();
  run->down.assign(nodes.size(), false);
  if (!onlyTo.empty()) {
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const NodeEntry& n) { return n.url == onlyTo; });
    if (it == nodes.begin() || it == nodes.end()) co_return;
    run->only = static_cast<std::size_t>(it - nodes.begin());
  }
  // Copies that failed or wait for a slot go first: their messages have
  // one copy only, or none elsewhere yet.
  auto first = s->copySlots.behind(onlyTo);
  {
    std::lock_guard lock(s->storeMutex);
    run->boxes = s->store.mailboxIds();
    if (!run->only) run->count->held += static_cast<std::size_t>(s->store.expiringAfter(s->now() + TTL_MIN_S * 1000));
  }
  std::set<AccountKey> early(first.begin(), first.end());
  std::stable_partition(run->boxes.begin(), run->boxes.end(), [&](const AccountKey& b) { return early.count(b) > 0; });
  if (nodes.size() < 2) {
    run->count->failed += run->count->held.load();
    co_return;
  }
  std::vector<asio::awaitable<void>> workers;
  for (std::size_t i = 0; i < std::max<std::size_t>(parallel, 1); ++i) workers.push_back(worker(run));
  co_await allOf(std::move(workers));
}

}  // namespace relayd
