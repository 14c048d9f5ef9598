// A retrieve held at the node until mail arrives: how `wait` is read, what
// wakes a held retrieve, and the bounds beyond which one is answered at once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <optional>

#include "node_fixture.hpp"
#include "relayd/mailbox_waiters.hpp"

namespace relayd {
namespace {

using namespace std::chrono_literals;

TEST(WaitOf, FollowsTheSharedTable) {
  Json v = test::vectors("wait.json");
  EXPECT_EQ(v["max"].get<std::int64_t>(), WAIT_MAX.count());
  for (const auto& c : v["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_EQ(waitOf(c["req"]).count(), c["ms"].get<std::int64_t>());
  }
}

// A node, an owner, and retrieves that run on the node's loop while the test
// looks on.
struct Held : test::NodeFixture {
  using test::NodeFixture::NodeFixture;

  Json retrieve(const test::Owner& owner, Json wait) {
    Json req = owned("retrieve", owner.keys.priv, owner.id, clock);
    if (!wait.is_null()) req["wait"] = std::move(wait);
    return req;
  }
  // Starts a retrieve; its answer lands in the returned slot once it comes.
  std::shared_ptr<std::optional<OrderedJson>> start(Json req, std::shared_ptr<Cancel> cancel = nullptr) {
    auto slot = std::make_shared<std::optional<OrderedJson>>();
    boost::asio::co_spawn(io, node->rpc(std::move(req), std::move(cancel)),
                          [slot](std::exception_ptr, OrderedJson r) { *slot = r; });
    return slot;
  }
  // Runs one request to its answer without waiting out the held ones.
  OrderedJson answer(Json req) {
    auto slot = start(std::move(req));
    io.restart();
    for (int i = 0; i < 1000 && !slot->has_value(); ++i) io.poll_one();
    if (!slot->has_value()) throw std::runtime_error("no answer");
    return **slot;
  }
  // Runs the loop until `n` retrieves are held; bounded in rounds.
  void untilHeld(std::size_t n) {
    io.restart();
    for (int i = 0; i < 1000 && node->waiting() != n; ++i) io.poll_one();
    ASSERT_EQ(node->waiting(), n);
  }
  // Runs the loop until `slot` has its answer, without waiting out any
  // timer; bounded in rounds.
  void untilAnswered(const std::shared_ptr<std::optional<OrderedJson>>& slot) {
    io.restart();
    for (int i = 0; i < 1000 && !slot->has_value(); ++i) io.poll_one();
    ASSERT_TRUE(slot->has_value());
  }
  // Runs the loop until nothing is left to do.
  void settle() {
    io.restart();
    io.run();
  }
};

constexpr std::int64_t LONG = 10'000;

TEST(HeldRetrieve, AnswersAtOnceWhenMailWaitsOrNoWaitCanBeRead) {
  Held f;
  test::Owner owner;
  for (Json wait : {Json(), Json(0), Json(-5), Json("9000"), Json(1.5)}) {
    SCOPED_TRACE(wait.dump());
    EXPECT_EQ(f.rpc(f.retrieve(owner, wait)).dump(), R"({"ok":true,"msgs":[]})");
  }
  f.store(owner.id, test::envelope(400, 1));
  auto reply = f.rpc(f.retrieve(owner, LONG));
  EXPECT_EQ(reply["msgs"].size(), 1u);
  EXPECT_EQ(f.node->waiting(), 0u);
}

TEST(HeldRetrieve, ReturnsWithTheMailWhenAStoreOrACopyLands) {
  struct Case {
    const char* name;
    Json extra;
  };
  for (const auto& c : {Case{"a store", Json::object()}, Case{"a copy from a swarm peer", {{"replica", true}}}}) {
    SCOPED_TRACE(c.name);
    Held f;
    test::Owner owner;
    auto slot = f.start(f.retrieve(owner, LONG));
    f.untilHeld(1);
    EXPECT_FALSE(slot->has_value());
    f.store(owner.id, test::envelope(400, 7), c.extra);
    f.settle();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((**slot)["msgs"].size(), 1u);
    EXPECT_EQ(f.node->waiting(), 0u);
  }
}

TEST(HeldRetrieve, AnswersEmptyOnceItsWaitPassesAndIgnoresOtherMailboxes) {
  Held f;
  test::Owner owner, other;
  auto slot = f.start(f.retrieve(owner, 30));
  f.untilHeld(1);
  f.answer({{"m", "store"}, {"to", other.id}, {"data", b64(test::envelope(400, 1))}});
  EXPECT_EQ(f.node->waiting(), 1u);
  EXPECT_FALSE(slot->has_value());
  f.settle();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((**slot).dump(), R"({"ok":true,"msgs":[]})");
  EXPECT_EQ(f.node->waiting(), 0u);
}

TEST(HeldRetrieve, IsAnsweredAtOnceWhenTheNodeStops) {
  Held f;
  test::Owner owner;
  auto slot = f.start(f.retrieve(owner, LONG));
  f.untilHeld(1);
  f.node->endWaits();
  f.settle();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((**slot).dump(), R"({"ok":true,"msgs":[]})");
  EXPECT_EQ(f.node->waiting(), 0u);
}

TEST(HeldRetrieve, EndsAndFreesItsPlaceWhenItsAskerGoes) {
  // One place per mailbox: a waiter left behind would turn the next
  // retrieve away.
  Limits limits = DEFAULTS;
  limits.maxWaitersPerMailbox = 1;
  Held f(limits);
  test::Owner owner, other;
  auto cancel = std::make_shared<Cancel>();
  auto gone = f.start(f.retrieve(owner, LONG), cancel);
  f.untilHeld(1);
  cancel->fire();
  EXPECT_EQ(f.node->waiting(), 0u);
  f.untilAnswered(gone);
  auto next = f.start(f.retrieve(owner, LONG));
  f.untilHeld(1);
  f.store(owner.id, test::envelope(400, 3));
  f.settle();
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ((**next)["msgs"].size(), 1u);
  // An asker gone before its retrieve is read is not held at all.
  auto fired = std::make_shared<Cancel>();
  fired->fire();
  auto late = f.start(f.retrieve(other, LONG), fired);
  f.untilAnswered(late);
  EXPECT_EQ(f.node->waiting(), 0u);
}

TEST(HeldRetrieve, IsRefusedBeforeItWaitsWhenItsCodeDoesNotVerify) {
  Held f;
  test::Owner owner;
  Json req = f.retrieve(owner, LONG);
  req["auth"] = b64(Bytes(32, 0));
  EXPECT_EQ(f.rpc(req).dump(), R"({"ok":false,"error":"unauthorized"})");
  EXPECT_EQ(f.node->waiting(), 0u);
}

TEST(HeldRetrieve, BeyondABoundIsAnsweredAtOnce) {
  struct Case {
    const char* name;
    std::int64_t Limits::*bound;
    bool sameMailbox;
  };
  for (const auto& c : {Case{"per mailbox", &Limits::maxWaitersPerMailbox, true},
                        Case{"per node", &Limits::maxWaiters, false}}) {
    SCOPED_TRACE(c.name);
    Limits limits = DEFAULTS;
    limits.*c.bound = 2;
    Held f(limits);
    test::Owner owners[3];
    auto ownerOf = [&](int i) -> const test::Owner& { return c.sameMailbox ? owners[0] : owners[i]; };
    auto first = f.start(f.retrieve(ownerOf(0), LONG));
    auto second = f.start(f.retrieve(ownerOf(1), LONG));
    f.untilHeld(2);
    EXPECT_EQ(f.answer(f.retrieve(ownerOf(2), LONG)).dump(), R"({"ok":true,"msgs":[]})");
    EXPECT_FALSE(first->has_value() || second->has_value());
    for (int i = 0; i < 2; ++i)
      f.answer({{"m", "store"}, {"to", ownerOf(i).id}, {"data", b64(test::envelope(400, i))}});
    f.settle();
    EXPECT_TRUE(first->has_value() && second->has_value());
    EXPECT_EQ(f.node->waiting(), 0u);
  }
}

}  // namespace
}  // namespace relayd
