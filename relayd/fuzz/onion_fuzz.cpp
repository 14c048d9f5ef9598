// libFuzzer entry for what a node reads from strangers: whole onion blobs,
// layers that open but carry any header and inner bytes, and relay requests.
//
// The first input byte picks the path; the rest is the material. A hop
// header's value is read from the material's first line, and the layer that
// follows is handled at the count it gives.
#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "relayd/mailbox_store.hpp"
#include "relayd/store_request.hpp"
#include "relayd/node_core.hpp"
#include "relayd/onion.hpp"
#include "relayd/protocol.hpp"

namespace {

using namespace relayd;

constexpr std::int64_t NOW = 1'765'432'109'876;

struct Harness {
  Harness() {
    NodeOptions o;
    o.url = "http://fuzz.test";
    o.keyRaw = std::array<std::uint8_t, 32>{1, 2, 3};
    o.now = [] { return NOW; };
    o.peers = {"http://peer.test"};
    o.limits.maxTotalBytes = 8 << 20;  // keeps a long run's memory small
    o.forward = [](std::string, Bytes, Hop) -> boost::asio::awaitable<Bytes> { throw Failure("next hop failed"); };
    node = std::make_unique<NodeCore>(std::move(o));
    node->init();
    node->setPeer("http://peer.test", std::string(64, 'a'));
    pub = unhex(node->pub());
  }
  void run(boost::asio::awaitable<void> a) {
    boost::asio::co_spawn(io, std::move(a), boost::asio::detached);
    io.restart();
    io.run();
  }
  boost::asio::io_context io;
  std::unique_ptr<NodeCore> node;
  Bytes pub;
};

Harness& harness() {
  static Harness h;
  return h;
}

// A layer this node can open, whose plaintext is exactly `plain`.
Bytes layerFor(const Bytes& nodePub, ByteView plain) {
  EphemeralKey e = ephemeral();
  OnionKeys k = onionKeys(dh(e.priv, nodePub), e.pub, nodePub);
  Bytes blob(e.pub.begin(), e.pub.end());
  Bytes sealed = seal(k.kReq, plain);
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& h = harness();
  ByteView rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:  // a raw blob off the wire
      h.run([&]() -> boost::asio::awaitable<void> { co_await h.node->handleOnion(Bytes(rest.begin(), rest.end())); }());
      break;
    case 1:  // a layer that opens: header length, header and inner as given
      h.run([&]() -> boost::asio::awaitable<void> { co_await h.node->handleOnion(layerFor(h.pub, rest)); }());
      break;
    case 3: {  // a hop header's value, then a layer that opens
      auto newline = std::find(rest.begin(), rest.end(), std::uint8_t{'\n'});
      std::string value(rest.begin(), newline);
      Hop hop{hopFromHeader(value), nullptr};
      ByteView plain = newline == rest.end() ? ByteView{} : ByteView(&*newline + 1, rest.end() - newline - 1);
      h.run([&]() -> boost::asio::awaitable<void> { co_await h.node->handleOnion(layerFor(h.pub, plain), hop); }());
      break;
    }
    default:  // a relay request's text
      if (auto req = parseJson(rest)) {
        h.run([&]() -> boost::asio::awaitable<void> { co_await h.node->rpc(*req); }());
        prepareStore(*req, DEFAULTS, NOW);
      }
      break;
  }
  h.node->store().checkInvariants();
  if (h.node->stats().messages > 1000) h.node->clear();
  return 0;
}
