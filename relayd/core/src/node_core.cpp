#include "relayd/node_core.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "relayd/auth_swarm.hpp"
#include "relayd/copy_slots.hpp"
#include "relayd/mailbox_store.hpp"
#include "relayd/mailbox_waiters.hpp"
#include "relayd/onion.hpp"
#include "relayd/protocol.hpp"
#include "relayd/store_request.hpp"

namespace relayd {

namespace asio = boost::asio;

struct NodeCore::State {
  explicit State(NodeOptions&& o)
      : opts(std::move(o)),
        store(opts.limits),
        waiters(opts.limits.maxWaitersPerMailbox, opts.limits.maxWaiters) {}

  std::int64_t now() const {
    if (opts.now) return opts.now();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::vector<NodeEntry> directory() const {
    std::lock_guard lock(peersMutex);
    std::vector<NodeEntry> out{{opts.url, pub}};
    for (const auto& [url, key] : peers) out.push_back({url, key});
    return out;
  }
  // Whoever counts the node's work.
  NodeEvents& events() const { return *opts.events; }
  bool mayForwardTo(const std::string& url) const {
    std::lock_guard lock(peersMutex);
    return allowed.count(url) || peers.count(url);
  }

  NodeOptions opts;
  Key32 pubRaw{};
  std::string pub;
  PrivateKey priv;

  mutable std::mutex peersMutex;
  // url -> pub. Ordered by URL, so that two nodes that know the same nodes
  // serve the same directory after their own entry.
  std::map<std::string, std::string> peers;
  std::set<std::string> allowed;
  std::map<std::string, std::int64_t> strikes;

  // Guards the store and the waiters together: a store and the wake it
  // owes a waiting retrieve happen under one lock.
  mutable std::mutex storeMutex;
  MailboxStore store;

  CopySlots copySlots;
  MailboxWaiters waiters;
};

namespace {

using StatePtr = std::shared_ptr<NodeCore::State>;

OrderedJson refusal(std::string_view error) {
  OrderedJson r;
  r["ok"] = false;
  r["error"] = error;
  return r;
}

OrderedJson okReply() {
  OrderedJson r;
  r["ok"] = true;
  return r;
}

// One copy under way, holding its member's slot until it is done; whoever
// holds the copy last gives the slot back.
using SlotPtr = std::shared_ptr<CopySlots::Slot>;
struct Copy {
  NodeEntry member;
  SlotPtr slot;
};

// The slot is a parameter so that it is given back even when the copy never
// starts (its loop stopped first).
asio::awaitable<void> copyTo(StatePtr s, NodeEntry member, OrderedJson copy, [[maybe_unused]] SlotPtr slot) {
  std::vector<NodeEntry> path;
  path.push_back(std::move(member));
  try {
    // This node comes before the member, as one hop of a path would. Named,
    // not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    Post post = [s](std::string url, Bytes blob) {
      Hop next{1, nullptr};
      return s->opts.forward(std::move(url), std::move(blob), std::move(next));
    };
    co_await onionRequest(std::move(path), std::move(copy), post);
    s->events().copied(CopyOutcome::Sent);
  } catch (const std::exception&) {
    // A failed copy leaves the message on this node only.
    s->events().copied(CopyOutcome::Failed);
  }
}

// The swarm members other than this node that should each get a copy and
// have a slot for one; with `onlyTo`, that member alone.
std::vector<Copy> copyTargets(NodeCore::State& s, const Json& req, const std::string& onlyTo = {}) {
  {
    // A node that knows no peers yet has nobody to copy to.
    std::lock_guard lock(s.peersMutex);
    if (s.peers.empty()) return {};
  }
  std::vector<NodeEntry> members;
  try {
    members = swarmFor(req.at("to").get<std::string>(), s.directory(),
                       static_cast<std::size_t>(std::max<std::int64_t>(s.opts.limits.swarmSize, 0)));
  } catch (const std::exception&) {
    return {};
  }
  std::vector<Copy> copies;
  for (auto& m : members) {
    if (m.url == s.opts.url || (!onlyTo.empty() && m.url != onlyTo)) continue;
    if (auto slot = s.copySlots.take(m.url))
      copies.push_back({std::move(m), std::make_shared<CopySlots::Slot>(std::move(*slot))});
    else
      s.events().copied(CopyOutcome::Dropped);
  }
  return copies;
}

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

asio::awaitable<void> allOf(std::vector<asio::awaitable<void>> tasks) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, allOnStrand(std::move(tasks)), asio::use_awaitable);
}

asio::awaitable<void> replicateTo(StatePtr s, std::vector<Copy> members, OrderedJson copy) {
  std::vector<asio::awaitable<void>> copies;
  for (auto& m : members) copies.push_back(copyTo(s, std::move(m.member), copy, std::move(m.slot)));
  co_await allOf(std::move(copies));
}

asio::awaitable<void> replicateWith(StatePtr s, Json req) {
  auto members = copyTargets(*s, req);
  if (members.empty()) co_return;
  co_await replicateTo(std::move(s), std::move(members), replicaRequest(req));
}

// The messages of the mailboxes still to copy, shared by the workers of one
// copyHeld; they all run on one strand.
struct HeldQueue {
  std::vector<AccountKey> boxes;
  std::size_t next = 0;
  std::size_t copied = 0;
};

// One held message as the store request whose copies it needs: the lifetime
// it has left, never more, so a copy cannot outlive the original. Nothing
// when less than the shortest lifetime a store may have is left, since the
// receiver would lengthen it.
std::optional<Json> heldAsStore(const AccountKey& box, const MailboxStore::Held& msg, std::int64_t now) {
  const std::int64_t left = (msg.exp - now) / 1000;
  if (left < TTL_MIN_S) return std::nullopt;
  return Json{{"m", "store"}, {"to", hex(box)}, {"data", b64(msg.data)}, {"ttl", left}};
}

// True when this node is itself a member of the mailbox's swarm by its own
// directory.
bool inSwarm(const NodeCore::State& s, const AccountKey& box) {
  const auto members = swarmFor(hex(box), s.directory(),
                                static_cast<std::size_t>(std::max<std::int64_t>(s.opts.limits.swarmSize, 0)));
  return std::any_of(members.begin(), members.end(), [&](const NodeEntry& m) { return m.url == s.opts.url; });
}

asio::awaitable<void> copyHeldWorker(StatePtr s, std::shared_ptr<HeldQueue> queue, std::string onlyTo) {
  while (queue->next < queue->boxes.size()) {
    const AccountKey box = queue->boxes[queue->next++];
    // Only a member refills a member. A node outside the swarm holds a stray
    // copy, stored while its directory was short; the members have theirs,
    // and its owner may have fetched and deleted those already.
    if (!onlyTo.empty() && !inSwarm(*s, box)) continue;
    std::vector<MailboxStore::Held> msgs;
    {
      std::lock_guard lock(s->storeMutex);
      msgs = s->store.held(box, s->now());
    }
    for (const auto& msg : msgs) {
      auto req = heldAsStore(box, msg, s->now());
      if (!req) continue;
      // The same bounded path as a store's copies: a slot per member and
      // the hop of a path's first node.
      auto members = copyTargets(*s, *req, onlyTo);
      if (members.empty()) continue;
      ++queue->copied;
      s->events().handedOver(onlyTo.empty() ? HandOver::Stop : HandOver::Refill);
      co_await replicateTo(s, std::move(members), replicaRequest(*req));
    }
  }
}

asio::awaitable<std::size_t> copyHeldWith(StatePtr s, std::string onlyTo, std::size_t parallel) {
  auto queue = std::make_shared<HeldQueue>();
  {
    std::lock_guard lock(s->storeMutex);
    queue->boxes = s->store.mailboxIds();
  }
  std::vector<asio::awaitable<void>> workers;
  for (std::size_t i = 0; i < std::max<std::size_t>(parallel, 1); ++i)
    workers.push_back(copyHeldWorker(s, queue, onlyTo));
  co_await allOf(std::move(workers));
  co_return queue->copied;
}

bool checkAuthWith(const NodeCore::State& s, const Json& req) {
  if (!req.is_object()) return false;
  auto id = req.find("id"), ts = req.find("ts"), auth = req.find("auth"), m = req.find("m");
  if (id == req.end() || !id->is_string() || !isAccountId(id->get_ref<const std::string&>())) return false;
  if (ts == req.end() || !ts->is_number()) return false;
  if (auth == req.end() || !auth->is_string()) return false;
  if (std::fabs(ts->get<double>() - static_cast<double>(s.now())) > static_cast<double>(s.opts.limits.authWindowMs))
    return false;
  try {
    Key32 key = authKey(s.priv, unhex(id->get_ref<const std::string&>()));
    Bytes tag = unb64(auth->get_ref<const std::string&>());
    std::string method = m != req.end() && m->is_string() ? m->get<std::string>() : std::string();
    std::string msg = authMessage(method, id->get_ref<const std::string&>(), *ts);
    bool ok = hmacVerify(key, tag, view(msg));
    OPENSSL_cleanse(key.data(), key.size());
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

OrderedJson storeWith(NodeCore::State& s, const Json& req, bool& added) {
  added = false;
  auto prepared = prepareStore(req, s.opts.limits, s.now());
  if (auto* error = std::get_if<std::string_view>(&prepared)) return refusal(*error);
  const auto& msg = std::get<PreparedStore>(prepared);
  MailboxStore::Put put;
  {
    std::lock_guard lock(s.storeMutex);
    put = s.store.put(msg);
    if (put != MailboxStore::Put::NodeFull) s.waiters.wake(msg.to);
  }
  if (put == MailboxStore::Put::NodeFull) return refusal(REFUSAL.nodeFull);
  added = put == MailboxStore::Put::Added;
  OrderedJson r = okReply();
  r["h"] = hex(msg.hash);
  return r;
}

OrderedJson retrieved(const MailboxStore::Page& page) {
  // Base64 is written outside the lock; the page holds its own copies.
  OrderedJson msgs = OrderedJson::array();
  for (const auto& item : page.items) {
    OrderedJson m;
    m["h"] = hex(item.hash);
    m["data"] = b64(item.data);
    msgs.push_back(std::move(m));
  }
  OrderedJson r = okReply();
  r["msgs"] = std::move(msgs);
  if (page.more) r["more"] = true;
  return r;
}

// A retrieve that finds an empty mailbox and asks to wait is held until a
// store or a copy lands there, its wait passes, or `cancel` says its asker
// has gone; the coroutine sleeps on its waiter's timer meanwhile.
asio::awaitable<OrderedJson> retrieveWith(StatePtr s, const Json& req, std::shared_ptr<Cancel> cancel) {
  AccountKey id;
  unhexInto(req.at("id").get_ref<const std::string&>(), id);
  const auto wait = cancel && cancel->fired() ? std::chrono::milliseconds{} : waitOf(req);
  const auto executor = co_await asio::this_coro::executor;
  MailboxStore::Page page;
  MailboxWaiters::Handle waiter;
  {
    std::lock_guard lock(s->storeMutex);
    page = s->store.retrieve(id, s->now());
    if (page.items.empty() && wait.count() > 0) waiter = s->waiters.add(id, executor, wait);
  }
  if (!waiter) co_return retrieved(page);
  // The cancel fires on this request's loop, as the waiter's timer runs: a
  // client that went away frees its place in the list at once rather than
  // when its wait would have passed.
  if (cancel)
    cancel->onFire([s, id, waiter] {
      std::lock_guard lock(s->storeMutex);
      s->waiters.wake(id, waiter);
    });
  co_await hold(waiter);
  if (cancel) cancel->onFire(nullptr);
  {
    std::lock_guard lock(s->storeMutex);
    s->waiters.remove(id, waiter);
    // Nobody reads the answer of an asker that has gone.
    if (!(cancel && cancel->fired())) page = s->store.retrieve(id, s->now());
  }
  co_return retrieved(page);
}

OrderedJson deleteWith(NodeCore::State& s, const Json& req) {
  AccountKey id;
  unhexInto(req.at("id").get_ref<const std::string&>(), id);
  auto hashes = req.find("hashes");
  std::vector<Digest> sorted = hashes == req.end() ? std::vector<Digest>{} : hashesToDelete(*hashes);
  {
    std::lock_guard lock(s.storeMutex);
    s.store.remove(id, sorted);
  }
  return okReply();
}

// The relay method a request asks for; Other for any other or none.
Method methodOf(const Json& req) {
  if (!req.is_object()) return Method::Other;
  auto m = req.find("m");
  if (m == req.end() || !m->is_string()) return Method::Other;
  const auto& name = m->get_ref<const std::string&>();
  if (name == "store") return Method::Store;
  if (name == "retrieve") return Method::Retrieve;
  if (name == "delete") return Method::Delete;
  return Method::Other;
}

void countAnswer(NodeEvents& events, Method method, const OrderedJson& answer) {
  auto error = answer.find("error");
  if (error == answer.end()) {
    events.request(method, Outcome::Ok);
    return;
  }
  events.request(method, Outcome::Refused);
  events.refused(error->get_ref<const std::string&>());
}

asio::awaitable<OrderedJson> rpcWith(StatePtr s, Json req, std::shared_ptr<Cancel> cancel) {
  if (!req.is_object() && !req.is_array()) co_return refusal(REFUSAL.badRequest);
  // A list has no members, so it ends at the method test.
  const Method method = methodOf(req);
  if (method == Method::Store) {
    bool added = false;
    OrderedJson reply = storeWith(*s, req, added);
    auto replica = req.find("replica");
    // Copies are sent in the background; a node alone in its swarm has none
    // to send and spends nothing on them.
    if (added && !(replica != req.end() && truthy(*replica)))
      if (auto members = copyTargets(*s, req); !members.empty())
        asio::co_spawn(co_await asio::this_coro::executor, replicateTo(s, std::move(members), replicaRequest(req)),
                       asio::detached);
    co_return reply;
  }
  if (method == Method::Retrieve || method == Method::Delete) {
    // Checked on arrival: a held retrieve is not checked again when it wakes.
    if (!checkAuthWith(*s, req)) co_return refusal(REFUSAL.unauthorized);
    if (method == Method::Retrieve) co_return co_await retrieveWith(s, req, std::move(cancel));
    co_return deleteWith(*s, req);
  }
  co_return refusal(REFUSAL.unknownMethod);
}

}  // namespace

NodeCore::NodeCore(NodeOptions opts) : state_(std::make_shared<State>(std::move(opts))) {
  for (const auto& url : std::vector<std::string>(state_->opts.peers)) allowPeer(url);
}

NodeCore::~NodeCore() = default;

NodeCore& NodeCore::init() {
  auto& s = *state_;
  Key32 raw;
  if (s.opts.keyRaw) {
    raw = *s.opts.keyRaw;
  } else {
    Bytes r = rand(KEY_BYTES);
    std::copy(r.begin(), r.end(), raw.begin());
    OPENSSL_cleanse(r.data(), r.size());
  }
  s.pubRaw = xPubFromPriv(raw);
  s.pub = hex(s.pubRaw);
  s.priv = xPriv(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  if (s.opts.keyRaw) OPENSSL_cleanse(s.opts.keyRaw->data(), s.opts.keyRaw->size());
  s.opts.keyRaw.reset();
  return *this;
}

std::string NodeCore::url() const { return state_->opts.url; }
std::string NodeCore::pub() const { return state_->pub; }
NodeEntry NodeCore::info() const { return {state_->opts.url, state_->pub}; }
std::vector<NodeEntry> NodeCore::directory() const { return state_->directory(); }
const Limits& NodeCore::limits() const { return state_->opts.limits; }

std::string NodeCore::directoryJson() const {
  OrderedJson dir = OrderedJson::array();
  for (auto& e : directory()) {
    OrderedJson entry;
    entry["url"] = std::move(e.url);
    entry["pub"] = std::move(e.pub);
    dir.push_back(std::move(entry));
  }
  return compactJson(dir);
}

void NodeCore::allowPeer(const std::string& url) {
  auto& s = *state_;
  if (url.empty() || url == s.opts.url) return;
  std::lock_guard lock(s.peersMutex);
  s.allowed.insert(url);
}

bool NodeCore::setPeer(const std::string& url, const std::string& pub) {
  auto& s = *state_;
  if (url == s.opts.url || !isAccountId(pub)) return false;
  std::lock_guard lock(s.peersMutex);
  auto it = s.peers.find(url);
  // The own entry takes one place.
  if (it == s.peers.end() && s.peers.size() + 1 >= MAX_DIRECTORY) return false;
  bool back = s.strikes.erase(url) > 0;
  if (it != s.peers.end()) {
    back = back || it->second != pub;
    it->second = pub;
  } else {
    s.peers.emplace(url, pub);
    back = true;
  }
  return back;
}

void NodeCore::missPeer(const std::string& url) {
  auto& s = *state_;
  {
    std::lock_guard lock(s.peersMutex);
    if (++s.strikes[url] < s.opts.limits.peerStrikes) return;
  }
  dropPeer(url);
}

bool NodeCore::listsPeer(const std::string& url) const {
  std::lock_guard lock(state_->peersMutex);
  return state_->peers.count(url) > 0;
}

void NodeCore::dropPeer(const std::string& url) {
  auto& s = *state_;
  std::lock_guard lock(s.peersMutex);
  s.peers.erase(url);
  s.strikes.erase(url);
}

asio::awaitable<std::optional<Bytes>> NodeCore::handleOnion(Bytes blob, Hop hop) {
  // The node may go away while this packet waits on the next hop; the state
  // lives as long as any packet still needs it.
  StatePtr s = state_;
  Peeled layer;
  try {
    layer = onionPeel(s->priv, s->pubRaw, blob);
  } catch (const std::exception&) {
    co_return std::nullopt;  // not for this node: no reply of any kind
  }
  Bytes reply;
  std::string failure;
  Method method = Method::Other;
  try {
    const Json& header = layer.header;
    if (header.is_null()) throw Failure(std::string(HOP_FAILURE.badOnionHeader));
    const Json* next = nullptr;
    if (header.is_object())
      if (auto it = header.find("next"); it != header.end()) next = &*it;
    if (next) {
      method = Method::Forward;
      if (hop.count >= LAST_HOP) throw Failure(std::string(HOP_FAILURE.tooManyHops));
      // Only the node's peers are reached, so it cannot serve as an open proxy.
      if (!next->is_string() || next->get_ref<const std::string&>().empty() ||
          !s->mayForwardTo(next->get_ref<const std::string&>()))
        throw Failure(std::string(HOP_FAILURE.unknownNextHop));
      Hop after{hop.count + 1, hop.cancel};
      Bytes answer;
      try {
        answer = co_await s->opts.forward(next->get<std::string>(), std::move(layer.inner), std::move(after));
      } catch (const std::exception&) {
        s->events().forwarded(false);
        throw;
      }
      s->events().forwarded(true);
      reply = sealReply(layer.kResp, FRAME_OK, answer);
    } else {
      auto req = parseJson(layer.inner);
      if (!req) throw Failure(std::string(HOP_FAILURE.badJson));
      method = methodOf(*req);
      OrderedJson answer = co_await rpcWith(s, std::move(*req), hop.cancel);
      countAnswer(s->events(), method, answer);
      std::string text = compactJson(answer);
      reply = sealReply(layer.kResp, FRAME_OK, view(text));
    }
  } catch (const std::exception& e) {
    failure = failureText(td(view(e.what())));
  }
  if (!failure.empty()) {
    reply = sealReply(layer.kResp, FRAME_FAIL, view(failure));
    s->events().request(method, Outcome::HopFailure);
    s->events().hopFailed(failure);
  } else if (method == Method::Forward) {
    s->events().request(method, Outcome::Ok);
  }
  OPENSSL_cleanse(layer.kResp.data(), layer.kResp.size());
  co_return reply;
}

asio::awaitable<OrderedJson> NodeCore::rpc(Json req, std::shared_ptr<Cancel> cancel) {
  return rpcWith(state_, std::move(req), std::move(cancel));
}

bool NodeCore::checkAuth(const Json& req) const { return checkAuthWith(*state_, req); }

asio::awaitable<void> NodeCore::replicate(Json req) { return replicateWith(state_, std::move(req)); }

asio::awaitable<std::size_t> NodeCore::copyHeld(std::string onlyTo, std::size_t parallel) {
  return copyHeldWith(state_, std::move(onlyTo), parallel);
}

void NodeCore::sweep() {
  auto& s = *state_;
  const std::int64_t now = s.now();
  // The lock is let go between slices, so requests slip in between them.
  for (bool done = false; !done;) {
    std::lock_guard lock(s.storeMutex);
    done = s.store.sweep(now, SWEEP_SLICE_MESSAGES);
  }
}

void NodeCore::clear() {
  std::lock_guard lock(state_->storeMutex);
  state_->store.clear();
}

std::size_t NodeCore::waiting() const {
  std::lock_guard lock(state_->storeMutex);
  return state_->waiters.size();
}

void NodeCore::endWaits() {
  std::lock_guard lock(state_->storeMutex);
  state_->waiters.clear();
}

Stats NodeCore::stats() const {
  std::lock_guard lock(state_->storeMutex);
  return state_->store.stats();
}

MailboxStore& NodeCore::store() { return state_->store; }

}  // namespace relayd
