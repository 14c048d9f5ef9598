#include "node_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "address_rules.hpp"
#include "directory_answer.hpp"
#include "hand_over.hpp"
#include "http_limits.hpp"
#include "key_proof.hpp"
#include "tls.hpp"

namespace relayd::server {

namespace net = boost::asio;

namespace {

constexpr auto DRAIN_POLL = std::chrono::milliseconds(20);

// Forwarding runs on the loop of the request that asked for it and uses that
// loop's own connection pool, so no pool is ever shared between threads.
net::awaitable<Bytes> forwardOn(EventLoops* loops, std::vector<std::unique_ptr<PeerClient>>* clients,
                                std::string url, Bytes blob, Hop next) {
  auto loop = loops->indexOf(co_await net::this_coro::executor);
  if (loop >= clients->size()) throw std::runtime_error("forward outside the event loops");
  co_return co_await (*clients)[loop]->postOnion(std::move(url), std::move(blob), std::move(next));
}

std::size_t threadCount(std::size_t asked) {
  if (asked) return asked;
  auto cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

}  // namespace

std::size_t outboundSockets(const Options& options) {
  return threadCount(options.threads) * MAX_OUTBOUND_CONNECTIONS;
}

NodeService::NodeService(const Options& options, const std::optional<KeyBytes>& key)
    : loops_(std::make_unique<EventLoops>(threadCount(options.threads))),
      metrics_(options.metrics ? std::make_shared<Metrics>(MetricsSetup{LUMRIK_VERSION, options.maxConnections,
                                                                         options.maxInProgress,
                                                                         options.requestMemoryMib * 1024 * 1024})
                               : nullptr),
      cert_(options.cert),
      certKey_(options.certKey),
      caFile_(options.caFile),
      handOver_(options.handOver) {
  auto peerTls = clientTls(options.caFile);
  const auto& limits = options.limits;
  const auto maxReply = maxOnionReplyBytes(limits.maxReplyBytes, limits.maxMessageBytes, limits.maxReplyMessages);
  for (std::size_t i = 0; i < loops_->size(); ++i)
    clients_.push_back(std::make_unique<PeerClient>(loops_->at(i), peerTls, maxReply));

  ServerOptions serverOptions;
  serverOptions.address = options.listen;
  serverOptions.port = options.port;
  serverOptions.maxConnections = options.maxConnections;
  serverOptions.bodyLimit = onionBodyLimit(limits.maxMessageBytes);
  serverOptions.connectionRate = {options.ratePerSecond, options.rateBurst};
  serverOptions.maxInProgress = options.maxInProgress;
  serverOptions.requestMemory = options.requestMemoryMib * 1024 * 1024;
  if (!options.cert.empty()) {
    serverOptions.tls = serverTls(options.cert, options.certKey);
    certificateEnd_ = certificateEnd(options.cert).value_or(0);
  }

  Routes routes;
  if (metrics_) routes.events = metrics_;
  routes.serving = [this] { return serving_.load(); };
  // The server binds first so that a node on a free port (--port 0) can
  // know its own URL; nothing is served before start().
  routes.directory = [this] { return node_->directoryJson(); };
  routes.onion = [this](Bytes blob, Hop hop) { return node_->handleOnion(std::move(blob), std::move(hop)); };
  // Any caller may name any URL here: it only becomes a candidate, checked
  // like every other before it is listed.
  routes.announced = [this](std::string url, std::uint64_t connection) {
    net::post(loops_->at(0), [this, url = std::move(url), connection] {
      learned_->announce(url, connection, LearnedNodes::Clock::now());
    });
  };
  server_ = std::make_unique<HttpServer>(*loops_, std::move(routes), std::move(serverOptions));

  NodeOptions nodeOptions;
  nodeOptions.url = options.url.empty() ? defaultUrl(options, server_->port()) : options.url;
  nodeOptions.forward = [loops = loops_.get(), clients = &clients_](std::string url, Bytes blob, Hop next) {
    return forwardOn(loops, clients, std::move(url), std::move(blob), std::move(next));
  };
  nodeOptions.keyRaw = key;
  nodeOptions.limits = limits;
  // A held retrieve keeps its place among the requests in progress for its
  // whole wait: at most half of them may wait, so that stores, deletes and
  // forwards always find room beside the waiting ones.
  nodeOptions.limits.maxWaiters =
      std::min<std::int64_t>(limits.maxWaiters, static_cast<std::int64_t>(options.maxInProgress / 2));
  if (options.clockOffsetMs != 0) {
    nodeOptions.now = [offset = options.clockOffsetMs] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offset;
    };
  }
  nodeOptions.peers = options.peers;
  if (metrics_) nodeOptions.events = metrics_;
  node_ = std::make_unique<NodeCore>(std::move(nodeOptions));
  node_->init();
  if (metrics_)
    metricsListener_ = std::make_unique<MetricsListener>(loops_->at(0), *options.metrics, [this] {
      Levels levels;
      levels.held = node_->stats();
      levels.byteBudget = node_->limits().maxTotalBytes;
      levels.peers = node_->directory().size() - 1;
      levels.connections = server_->openConnections();
      levels.inProgress = server_->inProgress().requests();
      if (const auto end = certificateEnd_.load()) levels.certificateEnd = end;
      return metrics_->exposition(levels);
    }, [this] { return serving_.load(); });

  const auto ownUrl = node_->url();
  learned_ = std::make_unique<LearnedNodes>(ownUrl, node_->pub(), options.peers, options.maxPerNetwork);
  refills_ = std::make_unique<Refills>(*node_, loops_->at(0));
  auto* directoryClient = clients_.front().get();
  directoryClient->announceAs(ownUrl);
  // A node on a public address reaches private ones only for the peers its
  // operator typed; a node on a private one (a test network, a LAN) may
  // reach its neighbours.
  if (auto own = parseBaseUrl(ownUrl); !own || !isPrivateHost(own->host)) {
    std::set<std::string> configured;
    for (const auto& peer : options.peers)
      if (auto url = parseBaseUrl(peer)) configured.insert(url->origin());
    for (auto& client : clients_)
      client->guardAddresses([configured](const BaseUrl& url, const net::ip::address& address) {
        return configured.count(url.origin()) > 0 || !isPrivateAddress(address);
      });
  }
  auto fetchDirectory = [directoryClient](std::string url) { return directoryClient->getDirectory(std::move(url)); };

  DiscoveryHooks hooks;
  hooks.refill = [refills = refills_.get()](const std::string& url) { refills->start(url); };
  hooks.checkAnnounced = [this](const std::string& configured, const NodeEntry& self) {
    net::co_spawn(loops_->at(0), confirmAnnounced(configured, self), net::detached);
  };
  discovery_ = std::make_unique<PeerDiscovery>(*node_, *learned_, peerStatus_, std::move(hooks));

  peerChecks_.peers = [learned = learned_.get()] { return learned->checked(); };
  peerChecks_.fetchDirectory = fetchDirectory;
  peerChecks_.answered = [discovery = discovery_.get()](const std::string& url, const DirectoryAnswer& answer) {
    discovery->answered(url, answer, LearnedNodes::Clock::now());
  };
  peerChecks_.missPeer = [discovery = discovery_.get()](const std::string& url, std::string_view failure) {
    discovery->failed(url, failure);
  };
  if (options.peerCheckMs > 0) peerChecks_.interval = std::chrono::milliseconds(options.peerCheckMs);

  candidateChecks_.table = learned_.get();
  candidateChecks_.lookUp = [directoryClient](std::string url) { return directoryClient->lookUp(std::move(url)); };
  candidateChecks_.fetchDirectory = fetchDirectory;
  candidateChecks_.proveKey = [directoryClient](NodeEntry entry) { return proveKey(*directoryClient, std::move(entry)); };
  candidateChecks_.list = [discovery = discovery_.get()](const std::string& url, const std::string& pub) {
    return discovery->listCandidate(url, pub);
  };
  candidateChecks_.unlist = [discovery = discovery_.get()](const std::string& url) { discovery->unlist(url); };
}

NodeService::~NodeService() {
  loops_->stop();
  // Sockets must go before the loops they belong to, and whatever the loops'
  // abandoned work still refers to must outlive them.
  server_.reset();
  metricsListener_.reset();
  for (auto& client : clients_) client->clear();
  loops_.reset();
  clients_.clear();
  node_.reset();
}

void NodeService::start() {
  serving_ = true;
  server_->start();
  if (metricsListener_) metricsListener_->start();
  auto& first = loops_->at(0);
  net::co_spawn(first, checkPeersForever(peerChecks_), net::detached);
  net::co_spawn(first, checkCandidatesForever(candidateChecks_), net::detached);
  net::co_spawn(first, sweepForever([node = node_.get(), executor = first.get_executor()] {
                  node->resumeCopies(executor);
                  return node->sweepSlice();
                }),
                net::detached);
  loops_->start();
}

std::optional<HandOverResult> NodeService::stop(std::chrono::milliseconds grace) {
  if (stopped_) return HandOverResult{};
  stopped_ = true;
  serving_ = false;
  server_->beginShutdown();
  // Held fetches are answered now, so their connections end within the grace.
  node_->endWaits();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (server_->openConnections() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(DRAIN_POLL);
  std::optional<HandOverResult> handedOver;
  if (handOver_.count() > 0) handedOver = handOver(*node_, loops_->at(0), handOver_);
  // The figures are served until the hand-over ends, so that it can be watched.
  if (metricsListener_) metricsListener_->stop();
  loops_->stop();
  return handedOver;
}

net::awaitable<void> NodeService::confirmAnnounced(std::string configured, NodeEntry self) {
  // The name is held to the rules of a learned one: the peer may be on a
  // private address because its operator typed it, the name it gives may not.
  bool confirmed = false;
  try {
    if (mayLearn(self.url, node_->url())) {
      auto answer = readDirectory(co_await peerChecks_.fetchDirectory(self.url));
      confirmed = answer && answer->self.url == self.url && answer->self.pub == self.pub;
    }
  } catch (const std::exception&) {
  }
  discovery_->announcedChecked(configured, self, confirmed, LearnedNodes::Clock::now());
}

std::optional<std::string> NodeService::reloadTls() {
  std::shared_ptr<net::ssl::context> serving, peers;
  try {
    if (!cert_.empty()) serving = serverTls(cert_, certKey_);
    peers = clientTls(caFile_);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (serving) {
    server_->setTls(serving);
    certificateEnd_ = certificateEnd(cert_).value_or(0);
  }
  for (std::size_t i = 0; i < clients_.size(); ++i)
    net::post(loops_->at(i), [client = clients_[i].get(), peers] { client->setTls(peers); });
  return std::nullopt;
}

}  // namespace relayd::server
