// TLS settings for serving HTTPS and for reaching https:// peers.
#pragma once

#include <utility>

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace relayd::server {

// TLS 1.2 or later with the given certificate chain and private key (PEM).
std::shared_ptr<boost::asio::ssl::context> serverTls(const std::string& certChain, const std::string& key);
// Verifies peers against the system's authorities, plus caFile when given.
std::shared_ptr<boost::asio::ssl::context> clientTls(const std::string& caFile);

}  // namespace relayd::server
