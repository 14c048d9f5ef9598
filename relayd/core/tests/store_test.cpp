// The mailbox store at its limits, through the relay requests a node
// answers; the store's invariants are checked after every step.
#include <gtest/gtest.h>

#include "node_fixture.hpp"

namespace relayd {
namespace {

using test::account;
using test::envelope;
using test::NodeFixture;
using test::Owner;
using test::START;

// The account's text form, as requests carry it. The same mailbox is test::accountKey(1) where a
// test looks into the store directly, so the two must keep the same number.
const std::string BOX = account(1);

// Folds a reply into one word, so that a table can hold success and refusal in the same column. A
// refusal must carry a textual "error".
std::string errorOf(const OrderedJson& r) { return r["ok"].get<bool>() ? "ok" : r["error"].get<std::string>(); }

TEST(StoreRequest, SizesAndFormsInTheOrderTheyAreTested) {
  struct Case {
    const char* name;
    Json req;
    const char* answer;
  };
  // The size doubles as the seed, so two sizes never share an envelope, while data(377) gives the
  // same bytes in each row that uses it.
  auto data = [](std::size_t n) { return b64(envelope(n, static_cast<std::uint32_t>(n))); };
  // 379 is 3 * 126 + 1, so its base64 ends in two padding characters; erasing from the first one
  // to the end removes both.
  std::string unpadded = data(379);
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.erase(unpadded.find('='));
  std::string spaced = data(380);
  spaced.insert(40, "\n ");
  // 28,672 and 28,673 bytes both encode to 9,558 groups of four, 38,232 characters, so the length
  // of the text cannot tell them apart: the second is refused for its decoded size. The limit on
  // the text itself only shows with the junk rows.
  const std::vector<Case> cases = {
      {"377 bytes", {{"to", BOX}, {"data", data(377)}}, "ok"},
      {"376 bytes", {{"to", BOX}, {"data", data(376)}}, "bad request"},
      {"28,672 bytes (38,232 characters)", {{"to", BOX}, {"data", data(28672)}}, "ok"},
      {"28,673 bytes", {{"to", BOX}, {"data", data(28673)}}, "too large"},
      // Junk of 38,233 characters is decoded (and fails); one more is refused unread.
      {"38,233 characters of junk", {{"to", BOX}, {"data", std::string(38233, '!')}}, "bad request"},
      {"38,234 characters of junk", {{"to", BOX}, {"data", std::string(38234, '!')}}, "too large"},
      {"no padding", {{"to", BOX}, {"data", unpadded}}, "ok"},
      {"whitespace inside", {{"to", BOX}, {"data", spaced}}, "ok"},
      {"url-safe alphabet", {{"to", BOX}, {"data", std::string(600, '-')}}, "bad request"},
      {"upper-case account", {{"to", "A" + BOX.substr(1)}, {"data", data(377)}}, "bad request"},
      {"63-character account", {{"to", BOX.substr(1)}, {"data", data(377)}}, "bad request"},
      {"no account", {{"data", data(377)}}, "bad request"},
      {"data a number", {{"to", BOX}, {"data", 5}}, "bad request"},
      {"data missing", {{"to", BOX}}, "bad request"},
      // The size test comes before the freshness test.
      {"too large and stale", {{"to", BOX}, {"data", data(28673)}, {"ts", 0}}, "too large"},
      {"bad account and stale", {{"to", 5}, {"data", data(377)}, {"ts", 0}}, "bad request"},
  };
  // One node serves all rows, so the stats are read again before each request and compared with
  // that reading, not with an empty store.
  NodeFixture f;
  for (const auto& c : cases) {
    Json req = c.req;
    req["m"] = "store";
    Stats before = f.node->stats();
    OrderedJson r = f.rpc(req);
    EXPECT_EQ(errorOf(r), c.answer) << c.name;
    if (std::string(c.answer) != "ok") {
      // A refusal holds just "ok" and "error"; nothing else about the store comes back with it.
      EXPECT_EQ(r.size(), 2u) << c.name;
      EXPECT_EQ(f.node->stats().bytes, before.bytes) << c.name << ": a refusal changed the store";
    } else {
      // The hash is taken over the decoded bytes, not over the text sent, so missing padding or
      // inner whitespace does not change it.
      EXPECT_EQ(r["h"].get<std::string>(), hex(sha256(unb64(req["data"].get<std::string>())))) << c.name;
    }
  }
}

TEST(StoreRequest, FreshnessOfTs) {
  // The window is 300,000 ms to either side, both ends included. A ts that is present but no
  // number is stale, null too, whereas leaving it out passes, as the last check shows. A fraction
  // is a number like any other.
  const std::vector<std::pair<Json, const char*>> cases = {
      {START + 300000, "ok"},    {START - 300000, "ok"},     {START + 300001, "stale"},
      {START - 300001, "stale"}, {nullptr, "stale"},         {std::to_string(START), "stale"},
      {true, "stale"},           {Json::array(), "stale"},   {double(START) + 0.5, "ok"},
  };
  NodeFixture f;
  std::uint32_t tag = 0;
  for (const auto& [ts, answer] : cases)
    EXPECT_EQ(errorOf(f.store(BOX, envelope(400, ++tag), {{"ts", ts}})), answer) << ts;
  EXPECT_EQ(errorOf(f.store(BOX, envelope(400, ++tag))), "ok") << "without ts";
}

TEST(StoreRequest, LifetimeFromTtl) {
  struct Case {
    const char* name;
    Json extra;
    double seconds;
  };
  // Lifetimes are held between 60 seconds and 14 days. Zero, null and text that is no number count
  // as not given and get 72 hours; -5 is a number and is raised to 60 instead.
  const std::vector<Case> cases = {
      {"ttl 10", {{"ttl", 10}}, 60},
      {"ttl 30 days", {{"ttl", 30 * 86400}}, 14 * 86400},
      {"no ttl", Json::object(), 72 * 3600},
      {"ttl -5", {{"ttl", -5}}, 60},
      {"ttl 0", {{"ttl", 0}}, 72 * 3600},
      {"ttl 3600", {{"ttl", 3600}}, 3600},
      {"numeric text", {{"ttl", " 120 "}}, 120},
      {"text that is no number", {{"ttl", "soon"}}, 72 * 3600},
      {"null", {{"ttl", nullptr}}, 72 * 3600},
      {"fraction", {{"ttl", 100.0005}}, 100.0005},
      {"huge", {{"ttl", 1e300}}, 14 * 86400},
  };
  NodeFixture f;
  std::uint32_t tag = 0;
  for (const auto& c : cases) {
    OrderedJson r = f.store(BOX, envelope(377, ++tag), c.extra);
    ASSERT_TRUE(r["ok"].get<bool>()) << c.name;
    Digest d;
    unhexInto(r["h"].get<std::string>(), d);
    // Expiry is in whole milliseconds, rounded up: 100.0005 seconds is 100,000.5 ms and becomes
    // 100,001, so a message never expires before its lifetime is over.
    EXPECT_EQ(f.node->store().expiryOf(test::accountKey(1), d),
              START + static_cast<std::int64_t>(std::ceil(c.seconds * 1000)))
        << c.name;
  }
}

TEST(StoreRequest, DuplicatesOnlyEverExtendTheExpiry) {
  NodeFixture f;
  Bytes env = envelope(500, 1);
  Digest d = sha256(env);
  // Looks the expiry up afresh at each call, so the checks below see what the latest store request
  // left behind.
  auto exp = [&] { return f.node->store().expiryOf(test::accountKey(1), d); };
  OrderedJson first = f.store(BOX, env, {{"ttl", 3600}});
  EXPECT_EQ(exp(), START + 3600 * 1000);
  Stats held = f.node->stats();

  f.clock += 1000;
  // This would end at START + 61,000, before the START + 3,600,000 already held, so the earlier
  // promise stands. The sender gets the same answer as the first time and nothing more is charged.
  OrderedJson shorter = f.store(BOX, env, {{"ttl", 60}});
  EXPECT_EQ(shorter, first);
  EXPECT_EQ(exp(), START + 3600 * 1000);
  EXPECT_EQ(f.node->stats().bytes, held.bytes);
  EXPECT_EQ(f.node->stats().messages, 1);

  // Counted from the moved clock, not from the first arrival: 1,000 + 7,200,000 ms after START,
  // which is later than what is held and so replaces it.
  OrderedJson longer = f.store(BOX, env, {{"ttl", 7200}});
  EXPECT_EQ(longer, first);
  EXPECT_EQ(exp(), START + 1000 + 7200 * 1000);
  EXPECT_EQ(f.node->stats().bytes, held.bytes);
  // The same envelope for another account is another message.
  f.store(account(2), env);
  EXPECT_EQ(f.node->stats().messages, 2);
}

// Fills one mailbox with `n` envelopes of `size` bytes, in order.
std::vector<std::string> fill(NodeFixture& f, const std::string& box, int n, std::size_t size, std::uint32_t from = 0) {
  // The hashes come back in order of arrival, so index 0 is the oldest message. Seeds run on from
  // `from`; reusing one for the same box and size would make a duplicate, which adds no message.
  std::vector<std::string> hashes;
  for (int i = 0; i < n; ++i) {
    OrderedJson r = f.store(box, envelope(size, from + static_cast<std::uint32_t>(i)));
    EXPECT_TRUE(r["ok"].get<bool>()) << i;
    hashes.push_back(r["h"]);
  }
  return hashes;
}

TEST(StoreEviction, AFullMailboxGivesUpItsOldest) {
  struct Case {
    const char* name;
    int held;
    std::size_t size;
  };
  // Two ways of being full: by count at 500, and by size at 73 * 28,672 = 2,093,056 bytes, where
  // one more would make 2,121,728.
  for (const Case& c : {Case{"500 small", 500, 377}, Case{"73 of 28,672 bytes", 73, 28672}}) {
    NodeFixture f;
    auto hashes = fill(f, BOX, c.held, c.size);
    Stats before = f.node->stats();
    // The seed lies outside those fill() used, so this is a new message and not a duplicate, which
    // would need no eviction.
    OrderedJson r = f.store(BOX, envelope(c.size, 99999));
    EXPECT_TRUE(r["ok"].get<bool>()) << c.name;
    // One message leaves and one of equal size arrives, so both the count and the bytes charged
    // end where they were.
    EXPECT_EQ(f.node->stats().messages, c.held) << c.name;
    EXPECT_EQ(f.node->stats().bytes, before.bytes) << c.name;
    Digest oldest, second;
    unhexInto(hashes[0], oldest);
    unhexInto(hashes[1], second);
    // An expiry of -1 means the message is not held. That the second oldest still has one shows
    // that eviction stopped as soon as there was room.
    EXPECT_EQ(f.node->store().expiryOf(test::accountKey(1), oldest), -1) << c.name;
    EXPECT_NE(f.node->store().expiryOf(test::accountKey(1), second), -1) << c.name;
  }
}

TEST(StoreEviction, ALargeEnvelopeMayPushOutSeveral) {
  Limits l = DEFAULTS;
  l.maxMailboxBytes = 2000;
  // Kept under the mailbox limit, so that an accepted envelope always fits once enough old ones
  // have gone.
  l.maxMessageBytes = 1500;
  NodeFixture f(l);
  auto hashes = fill(f, BOX, 5, 377);  // 1,885 bytes
  // 1,885 + 1,000 is over 2,000, and so are 2,508 and 2,131 after one and two evictions; the third
  // brings it to 1,754. Two old messages and the new one remain.
  EXPECT_TRUE(f.store(BOX, envelope(1000, 77))["ok"].get<bool>());
  EXPECT_EQ(f.node->stats().messages, 3);
  for (int i = 0; i < 5; ++i) {
    Digest d;
    unhexInto(hashes[i], d);
    EXPECT_EQ(f.node->store().expiryOf(test::accountKey(1), d) != -1, i >= 3) << i;
  }
}

TEST(StoreLimits, TheNodeWideBudget) {
  Limits l = DEFAULTS;
  l.maxPerMailbox = 3;
  // Exactly three messages with their overhead and one mailbox with its own, so after fill() not a
  // byte of the budget is left. The mailbox is full by count at the same moment.
  l.maxTotalBytes = 3 * (377 + l.messageOverhead) + l.mailboxOverhead;
  NodeFixture f(l);
  fill(f, BOX, 3, 377);
  // A new mailbox would overrun the budget; an eviction inside a full
  // mailbox frees what the newcomer needs.
  EXPECT_EQ(errorOf(f.store(account(2), envelope(377, 50))), "node full");
  EXPECT_EQ(errorOf(f.store(BOX, envelope(377, 51))), "ok");
  // Evicting a 377-byte message frees one byte too few for 378. The request is refused and the
  // mailbox still has its three messages, so nothing may be evicted before the budget is known to
  // hold.
  EXPECT_EQ(errorOf(f.store(BOX, envelope(378, 52))), "node full");
  EXPECT_EQ(f.node->stats().messages, 3);
}

TEST(StoreLimits, NodeFullAt200000Messages) {
  NodeFixture f;
  MailboxStore& s = f.node->store();
  // 399 full mailboxes, one one short of full, and one with a single message.
  std::uint32_t tag = 0;
  // Puts straight into the store, past the relay request and its checks. A failed ASSERT here
  // leaves only the lambda, not the test.
  auto put = [&](std::uint32_t box) {
    Bytes env = envelope(377, ++tag);
    ASSERT_EQ(s.put({test::accountKey(box), env, sha256(env), START + 3600000}), MailboxStore::Put::Added);
  };
  // 399 * 500 + 499 + 1 = 200,000 messages in 401 mailboxes, numbered 0 to 400.
  for (std::uint32_t b = 0; b < 399; ++b)
    for (int i = 0; i < 500; ++i) put(b);
  for (int i = 0; i < 499; ++i) put(399);
  put(400);
  s.checkInvariants();
  ASSERT_EQ(f.node->stats().messages, 200000);
  Stats full = f.node->stats();

  // A full mailbox evicts its oldest first, so the total stays at 200,000. Mailbox 399 has room
  // for one more, evicts nothing and would take the node to 200,001.
  EXPECT_EQ(errorOf(f.store(account(0), envelope(377, ++tag))), "ok") << "into a full mailbox";
  EXPECT_EQ(f.node->stats().messages, 200000);
  EXPECT_EQ(errorOf(f.store(account(399), envelope(377, ++tag))), "node full") << "into a mailbox with room";
  EXPECT_EQ(errorOf(f.store(account(400), envelope(377, ++tag))), "node full");
  EXPECT_EQ(errorOf(f.store(account(401), envelope(377, ++tag))), "node full") << "into a new mailbox";
  EXPECT_EQ(f.node->stats().bytes, full.bytes);
  EXPECT_EQ(f.node->stats().mailboxes, 401);
}

TEST(StoreLimits, NodeFullAt100000Mailboxes) {
  NodeFixture f;
  MailboxStore& s = f.node->store();
  for (std::uint32_t b = 0; b < 100000; ++b) {
    Bytes env = envelope(377, b);
    ASSERT_EQ(s.put({test::accountKey(b), env, sha256(env), START + 3600000}), MailboxStore::Put::Added);
  }
  s.checkInvariants();
  // The seed is above those of the loop, so neither request repeats an envelope. Only a new
  // mailbox is refused; mailbox 5 exists already, and the node is far below its message limit.
  EXPECT_EQ(errorOf(f.store(account(100000), envelope(377, 1u << 30))), "node full");
  EXPECT_EQ(errorOf(f.store(account(5), envelope(377, 1u << 30))), "ok");
  EXPECT_EQ(f.node->stats().mailboxes, 100000);
  EXPECT_EQ(f.node->stats().messages, 100001);
}

struct Paging : ::testing::Test {
  NodeFixture f;
  Owner owner;
  // Takes the clock as it stands at the call, because tests move it between requests and the
  // request has to carry the node's present time.
  OrderedJson retrieve() { return f.rpc(f.owned("retrieve", owner.keys.priv, owner.id, f.clock)); }
  OrderedJson remove(const OrderedJson& hashes) {
    Json req = f.owned("delete", owner.keys.priv, owner.id, f.clock);
    // The list is added after owned() has built the request from method, account and time. Going
    // through the text turns one JSON type into the other and lets a test send a value that is no
    // list at all.
    req["hashes"] = Json::parse(hashes.dump());
    return f.rpc(req);
  }
};

TEST_F(Paging, SixtySmallMessagesInTwoParts) {
  auto hashes = fill(f, owner.id, 60, 377);
  OrderedJson first = retrieve();
  ASSERT_EQ(first["msgs"].size(), 50u);
  EXPECT_EQ(first["more"], true);
  EXPECT_EQ(first["msgs"][0]["h"], hashes[0]);
  EXPECT_EQ(first["msgs"][0]["data"], b64(envelope(377, 0)));
  EXPECT_EQ(first["msgs"][49]["h"], hashes[49]);
  // Retrieve changes nothing: the same part comes again.
  EXPECT_EQ(retrieve(), first);
  // There is no cursor: the owner moves on by deleting what it has received, after which the next
  // retrieve starts at the oldest message left.
  OrderedJson listed = OrderedJson::array();
  for (const auto& m : first["msgs"]) listed.push_back(m["h"]);
  EXPECT_EQ(remove(listed), OrderedJson::parse(R"({"ok":true})"));
  OrderedJson second = retrieve();
  ASSERT_EQ(second["msgs"].size(), 10u);
  // On the last part "more" is absent, not false.
  EXPECT_FALSE(second.contains("more"));
  EXPECT_EQ(second["msgs"][0]["h"], hashes[50]);
}

TEST_F(Paging, ThirtyLargeEnvelopesInTwoParts) {
  // Thirty messages are under the 50 a part may hold, so here it is the byte limit that ends the
  // part.
  fill(f, owner.id, 30, 28672);
  OrderedJson first = retrieve();
  EXPECT_EQ(first["msgs"].size(), 27u);  // 774,144 bytes; one more would pass 786,432
  EXPECT_EQ(first["more"], true);
}

TEST_F(Paging, TheFirstMessageAlwaysFits) {
  Limits l = DEFAULTS;
  // Less than a single 377-byte envelope. If the limit applied to the first message too, the owner
  // would get empty parts forever and never reach a hash to delete.
  l.maxReplyBytes = 100;
  NodeFixture small(l);
  Bytes env = envelope(377, 1);
  small.store(owner.id, env);
  small.store(owner.id, envelope(377, 2));
  OrderedJson r = small.rpc(small.owned("retrieve", owner.keys.priv, owner.id, small.clock));
  EXPECT_EQ(r["msgs"].size(), 1u);
  EXPECT_EQ(r["more"], true);
}

TEST_F(Paging, EmptyAndUnknownMailboxes) {
  // A mailbox that was never opened answers just like an empty one.
  EXPECT_EQ(retrieve(), OrderedJson::parse(R"({"ok":true,"msgs":[]})"));
  fill(f, owner.id, 2, 377);
  Stats before = f.node->stats();
  const std::vector<OrderedJson> deletes = {
      OrderedJson::array({hex(Bytes(32, 1))}),       // a hash not held
      OrderedJson("not a list"),                      //
      OrderedJson::array({5, nullptr, "abc"}),        // items that are no hashes
      OrderedJson::array(),
  };
  for (const auto& d : deletes) {
    // Deleting answers ok whether or not anything matched, so a repeated or partly outdated list
    // is no error, and odd items are passed over.
    EXPECT_EQ(remove(d), OrderedJson::parse(R"({"ok":true})")) << d;
    EXPECT_EQ(f.node->stats().bytes, before.bytes) << d;
  }
  // An upper-case hash names nothing: the store's hashes are lower case.
  OrderedJson held = retrieve();
  std::string upper = held["msgs"][0]["h"];
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  remove(OrderedJson::array({upper}));
  EXPECT_EQ(f.node->stats().messages, 2);
}

TEST_F(Paging, DeletingEverythingClosesTheMailbox) {
  auto hashes = fill(f, owner.id, 3, 377);
  remove(OrderedJson(hashes));
  // With its last message the mailbox goes too, and its own overhead with it; otherwise the bytes
  // would not return to zero.
  EXPECT_EQ(f.node->stats().mailboxes, 0);
  EXPECT_EQ(f.node->stats().bytes, 0);
}

TEST_F(Paging, ExpiredMessagesAreInvisibleThenSwept) {
  f.store(owner.id, envelope(377, 1), {{"ttl", 60}});
  // A message lives while the clock is below its expiry, so the last millisecond is 59,999. From
  // then on retrieve hides it, but its bytes stay charged until a sweep.
  f.clock = START + 59999;
  EXPECT_EQ(retrieve()["msgs"].size(), 1u);
  f.clock = START + 60000;  // expired at its expiry time exactly
  EXPECT_EQ(retrieve(), OrderedJson::parse(R"({"ok":true,"msgs":[]})"));
  EXPECT_EQ(f.node->stats().messages, 1) << "still held until the sweep";
  f.sweep();
  EXPECT_EQ(f.node->stats().mailboxes, 0);
  EXPECT_EQ(f.node->stats().bytes, 0);
}

TEST_F(Paging, ExpiredMessagesAmongLiveOnesAreSkipped) {
  // The message that expires is the older one, so retrieve has to step over it rather than stop
  // there.
  f.store(owner.id, envelope(377, 1), {{"ttl", 60}});
  f.store(owner.id, envelope(377, 2), {{"ttl", 3600}});
  f.clock = START + 60000;
  OrderedJson r = retrieve();
  ASSERT_EQ(r["msgs"].size(), 1u);
  EXPECT_EQ(r["msgs"][0]["data"], b64(envelope(377, 2)));
}

TEST(StoreSweep, RemovesExactlyWhatHasExpired) {
  NodeFixture f;
  // Long-lived first, short-lived after: the sweep must not wait for the
  // first message's expiry to reach the second.
  f.store(BOX, envelope(377, 1), {{"ttl", 7200}});
  f.store(BOX, envelope(377, 2), {{"ttl", 60}});
  f.store(account(2), envelope(377, 3), {{"ttl", 60}});
  f.store(account(3), envelope(377, 4), {{"ttl", 60}});
  // A duplicate lengthens one short life; the sweep must keep it.
  f.store(account(3), envelope(377, 4), {{"ttl", 600}});
  struct Step {
    std::int64_t at;
    std::int64_t mailboxes, messages;
  };
  // At 60,000 the second message of BOX and the only one of account 2 go, leaving two mailboxes.
  // The lengthened one goes at 600,000, the first at 7,200,000; a millisecond earlier it is still
  // held.
  for (const Step& s : {Step{59999, 3, 4}, Step{60000, 2, 2}, Step{600000, 1, 1}, Step{7199999, 1, 1},
                        Step{7200000, 0, 0}}) {
    f.clock = START + s.at;
    f.sweep();
    EXPECT_EQ(f.node->stats().mailboxes, s.mailboxes) << s.at;
    EXPECT_EQ(f.node->stats().messages, s.messages) << s.at;
  }
}

TEST(StoreSweep, ManyMailboxesWithStaggeredLives) {
  NodeFixture f;
  for (std::uint32_t b = 0; b < 300; ++b) {
    // The two lives cross at mailbox 170, where both are 230 seconds: below it the first message
    // expires first, above it the second. The order of arrival therefore says nothing about the
    // order of expiry.
    f.store(account(b), envelope(377, b), {{"ttl", 60 + b}});
    f.store(account(b), envelope(377, 1000 + b), {{"ttl", 400 - b}});
  }
  for (std::int64_t t = 60; t <= 400; t += 20) {
    f.clock = START + t * 1000;
    f.sweep();
    std::int64_t expect = 0;
    // Each comparison adds 1 for a message still alive at t. At t = 60 only the first message of
    // mailbox 0 has gone, leaving 599; at 400 none is left.
    for (std::int64_t b = 0; b < 300; ++b) expect += (60 + b > t) + (400 - b > t);
    EXPECT_EQ(f.node->stats().messages, expect) << t;
  }
  EXPECT_EQ(f.node->stats().mailboxes, 0);
}

TEST(StoreSweep, WorksInBoundedSlices) {
  // 30 mailboxes of 10 expired messages and one live mailbox: each slice
  // stops once it has looked at its share (finishing the mailbox it is in),
  // the store stays whole between slices, and the live mailbox stays.
  auto filled = [](NodeFixture& f) {
    for (std::uint32_t b = 0; b < 30; ++b)
      for (std::uint32_t i = 0; i < 10; ++i) f.store(account(b), envelope(377, b * 100 + i), {{"ttl", 60}});
    f.store(account(99), envelope(377, 9999), {{"ttl", 7200}});
  };
  const std::int64_t later = START + 60'000;
  struct Case {
    std::int64_t slice;
    int slices;  // until done
  };
  // With 25, a slice has looked at 20 messages after two mailboxes and finishes a third, so 30
  // mailboxes take 10 slices. With 10 or 1 it ends after one mailbox, which makes 30.
  for (const Case c : {Case{25, 10}, Case{10, 30}, Case{1, 30}, Case{300, 1}, Case{INT64_MAX, 1}}) {
    NodeFixture f;
    filled(f);
    MailboxStore& s = f.node->store();
    int slices = 0;
    // The call that reports done is counted as well. The cap of 1,000 ends the loop if the sweep
    // never finishes.
    for (bool done = false; !done && slices < 1000; ++slices) {
      const std::int64_t before = s.count();
      done = s.sweep(later, c.slice);
      s.checkInvariants();
      // A slice may overshoot by the rest of one mailbox, at most 10 messages. The slice is capped
      // before adding, since INT64_MAX + 10 would overflow.
      EXPECT_LE(before - s.count(), std::min<std::int64_t>(c.slice, 1000) + 10) << c.slice;
    }
    EXPECT_EQ(slices, c.slices) << c.slice;
    EXPECT_EQ(s.count(), 1) << c.slice;
    EXPECT_EQ(s.mailboxes(), 1u) << c.slice;
  }
  // Through the node, slices of the default size run until nothing expired
  // is left.
  NodeFixture f;
  filled(f);
  f.clock = later;
  f.sweep();
  EXPECT_EQ(f.node->stats().messages, 1);
}

TEST(StoreOperations, DropCloseBoxAndClear) {
  NodeFixture f;
  MailboxStore& s = f.node->store();
  Bytes a = envelope(400, 1), b = envelope(500, 2);
  f.store(BOX, a);
  f.store(BOX, b);
  f.store(account(2), a);
  // Only the copy in mailbox 1 goes; account 2 keeps its own under the same hash. The second
  // attempt finds nothing and says so.
  EXPECT_TRUE(s.drop(test::accountKey(1), sha256(a)));
  EXPECT_FALSE(s.drop(test::accountKey(1), sha256(a)));
  EXPECT_EQ(s.bytes(), 500 + 400 + 2 * DEFAULTS.messageOverhead + 2 * DEFAULTS.mailboxOverhead);
  s.checkInvariants();
  // Closing a mailbox that still holds messages gives back their charge too.
  s.closeBox(test::accountKey(1));
  s.checkInvariants();
  EXPECT_EQ(s.bytes(), 400 + DEFAULTS.messageOverhead + DEFAULTS.mailboxOverhead);
  f.node->clear();
  s.checkInvariants();
  EXPECT_EQ(f.node->stats().bytes, 0);
  EXPECT_EQ(f.node->stats().mailboxes, 0);
  EXPECT_EQ(errorOf(f.store(BOX, a)), "ok") << "usable after clear";
}

}  // namespace
}  // namespace relayd
