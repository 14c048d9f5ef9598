#include "relayd/node_core.hpp"

#include <boost/asio/this_coro.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "copies.hpp"
#include "relayd/auth_swarm.hpp"
#include "relayd/inventory.hpp"
#include "relayd/onion.hpp"
#include "relayd/protocol.hpp"
#include "relayd/store_request.hpp"

namespace relayd {

namespace asio = boost::asio;

namespace {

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

// A message a store added, as its copies name it.
struct Added {
  AccountKey box;
  Digest hash;
};

OrderedJson storeWith(NodeCore::State& s, const Json& req, std::optional<Added>& added) {
  added.reset();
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
  if (put == MailboxStore::Put::Added) added = Added{msg.to, msg.hash};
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

// Which of the messages another node lists this node lacks. Only a peer
// that proves its key is told: the answer says whether a message is still
// held, which a sender could otherwise ask of its receiver's mailbox.
OrderedJson inventoryWith(NodeCore::State& s, const Json& req) {
  const auto id = req.find("id");
  if (id == req.end() || !id->is_string()) return refusal(REFUSAL.unauthorized);
  if (!s.peers.listsKey(id->get_ref<const std::string&>())) return refusal(REFUSAL.unauthorized);
  if (!checkAuthWith(s, req)) return refusal(REFUSAL.unauthorized);
  const auto boxes = readInventory(req);
  if (!boxes) return refusal(REFUSAL.badRequest);
  std::vector<std::size_t> missing;
  std::size_t at = 0;
  std::lock_guard lock(s.storeMutex);
  const auto now = s.now();
  for (const auto& b : *boxes)
    for (const auto& h : b.hashes) {
      if (!s.store.holds(b.box, h, now)) missing.push_back(at);
      ++at;
    }
  return inventoryAnswer(missing);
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
  if (name == INVENTORY_METHOD) return Method::Inventory;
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
    std::optional<Added> added;
    OrderedJson reply = storeWith(*s, req, added);
    auto replica = req.find("replica");
    // Copies are sent in the background.
    if (added && !(replica != req.end() && truthy(*replica)))
      copyStore(s, added->box, added->hash, req, co_await asio::this_coro::executor);
    co_return reply;
  }
  if (method == Method::Inventory) co_return inventoryWith(*s, req);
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
std::string NodeCore::instance() const { return state_->instance; }
NodeEntry NodeCore::info() const { return {state_->opts.url, state_->pub}; }
std::vector<NodeEntry> NodeCore::directory() const { return state_->directory(); }
const Limits& NodeCore::limits() const { return state_->opts.limits; }

std::string NodeCore::directoryJson() const {
  OrderedJson dir = OrderedJson::array();
  for (auto& e : directory()) {
    OrderedJson entry;
    entry["url"] = std::move(e.url);
    entry["pub"] = std::move(e.pub);
    if (dir.empty()) entry["instance"] = state_->instance;
    dir.push_back(std::move(entry));
  }
  return compactJson(dir);
}

void NodeCore::allowPeer(const std::string& url) { state_->peers.allow(url); }
bool NodeCore::setPeer(const std::string& url, const std::string& pub) { return state_->peers.set(url, pub); }
void NodeCore::missPeer(const std::string& url) { state_->peers.miss(url); }
void NodeCore::dropPeer(const std::string& url) { state_->peers.drop(url); }
bool NodeCore::listsPeer(const std::string& url) const { return state_->peers.lists(url); }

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
          !s->peers.mayForwardTo(next->get_ref<const std::string&>()))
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

asio::awaitable<void> NodeCore::copyHeld(std::string onlyTo, std::size_t parallel, std::shared_ptr<CopyCount> count) {
  return copyHeldWith(state_, std::move(onlyTo), parallel, std::move(count));
}

void NodeCore::resumeCopies(const asio::any_io_executor& executor) { resumeCopiesWith(state_, executor); }

void NodeCore::sweep() {
  // The lock is let go between slices, so requests slip in between them.
  while (!sweepSlice()) {
  }
}

bool NodeCore::sweepSlice() {
  auto& s = *state_;
  const std::int64_t now = s.now();
  std::lock_guard lock(s.storeMutex);
  return s.store.sweep(now, SWEEP_SLICE_MESSAGES);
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
