// TLS settings for serving HTTPS and for reaching https:// peers.
#pragma once

#include <utility>

#include <boost/asio/ssl/context.hpp>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace relayd::server {

// TLS 1.2 or later with the given certificate chain and private key (PEM).
std::shared_ptr<boost::asio::ssl::context> serverTls(const std::string& certChain, const std::string& key);
// When the first certificate of a PEM chain ends; nothing when it cannot be
// read (loading it for serving says why).
std::optional<std::time_t> certificateEnd(const std::string& path);
// Verifies peers against the system's authorities, plus caFile when given.
std::shared_ptr<boost::asio::ssl::context> clientTls(const std::string& caFile);

}  // namespace relayd::server
