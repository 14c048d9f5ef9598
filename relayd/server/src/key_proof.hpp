// Asking a node to prove that it holds the key it gives: only the holder of
// the private key can peel a layer sealed to it and seal the answer so that
// it opens. A directory is only a claim; this is the proof.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "peer_client.hpp"
#include "relayd/wire.hpp"

namespace relayd::server {

// Sends a one-hop onion sealed to `node.pub` to `node.url`; completes when
// the reply opens under that layer's key, and fails otherwise.
boost::asio::awaitable<void> proveKey(PeerClient& client, NodeEntry node);

}  // namespace relayd::server
