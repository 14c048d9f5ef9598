#include "key_proof.hpp"

#include "relayd/onion.hpp"

namespace relayd::server {

boost::asio::awaitable<void> proveKey(PeerClient& client, NodeEntry node) {
  std::vector<NodeEntry> path{std::move(node)};
  // Any request does: whatever the node answers, only the key's holder can
  // seal it so that it opens. An empty one asks for nothing to be done.
  OrderedJson request = OrderedJson::object();
  // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  Post post = [&client](std::string url, Bytes blob) {
    return client.postOnion(std::move(url), std::move(blob), Hop{1, nullptr});
  };
  co_await onionRequest(std::move(path), std::move(request), post);
}

}  // namespace relayd::server
