#include "node_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <openssl/crypto.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "http_limits.hpp"
#include "tls.hpp"

namespace relayd::server {

namespace net = boost::asio;

namespace {

constexpr auto DRAIN_POLL = std::chrono::milliseconds(20);

// Forwarding runs on the loop of the request that asked for it and uses that
// loop's own connection pool, so no pool is ever shared between threads.
net::awaitable<Bytes> forwardOn(EventLoops* loops, std::vector<std::unique_ptr<PeerClient>>* clients,
                                std::string url, Bytes blob) {
  auto loop = loops->indexOf(co_await net::this_coro::executor);
  if (loop >= clients->size()) throw std::runtime_error("forward outside the event loops");
  co_return co_await (*clients)[loop]->postOnion(std::move(url), std::move(blob));
}

std::size_t threadCount(std::size_t asked) {
  if (asked) return asked;
  auto cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

}  // namespace

NodeService::NodeService(const Options& options, const std::optional<KeyBytes>& key)
    : loops_(std::make_unique<EventLoops>(threadCount(options.threads))) {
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
  if (!options.cert.empty()) serverOptions.tls = serverTls(options.cert, options.certKey);

  Routes routes;
  // The server binds first so that a node on a free port (--port 0) can
  // know its own URL; nothing is served before start().
  routes.directory = [this] { return node_->directoryJson(); };
  routes.onion = [this](Bytes blob) { return node_->handleOnion(std::move(blob)); };
  server_ = std::make_unique<HttpServer>(*loops_, std::move(routes), std::move(serverOptions));

  NodeOptions nodeOptions;
  nodeOptions.url = options.url.empty() ? defaultUrl(options, server_->port()) : options.url;
  nodeOptions.forward = [loops = loops_.get(), clients = &clients_](std::string url, Bytes blob) {
    return forwardOn(loops, clients, std::move(url), std::move(blob));
  };
  nodeOptions.keyRaw = key;
  nodeOptions.limits = limits;
  if (options.clockOffsetMs != 0) {
    nodeOptions.now = [offset = options.clockOffsetMs] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offset;
    };
  }
  nodeOptions.peers = options.peers;
  node_ = std::make_unique<NodeCore>(std::move(nodeOptions));
  node_->init();

  peerChecks_.peers = options.peers;
  peerChecks_.fetchDirectory = [client = clients_.front().get()](std::string url) {
    return client->getDirectory(std::move(url));
  };
  peerChecks_.setPeer = [node = node_.get()](const std::string& url, const std::string& pub) {
    node->setPeer(url, pub);
  };
  peerChecks_.missPeer = [node = node_.get()](const std::string& url) { node->missPeer(url); };
}

NodeService::~NodeService() {
  loops_->stop();
  // Sockets must go before the loops they belong to, and whatever the loops'
  // abandoned work still refers to must outlive them.
  server_.reset();
  for (auto& client : clients_) client->clear();
  loops_.reset();
  clients_.clear();
  node_.reset();
}

void NodeService::start() {
  server_->start();
  auto& first = loops_->at(0);
  if (!peerChecks_.peers.empty()) net::co_spawn(first, checkPeersForever(peerChecks_), net::detached);
  net::co_spawn(first, sweepForever([node = node_.get()] { node->sweep(); }), net::detached);
  loops_->start();
}

void NodeService::stop(std::chrono::milliseconds grace) {
  if (stopped_) return;
  stopped_ = true;
  server_->beginShutdown();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (server_->openConnections() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(DRAIN_POLL);
  loops_->stop();
}

}  // namespace relayd::server
