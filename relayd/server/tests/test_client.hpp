// Blocking helpers for driving a server over loopback from a test thread.
#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace relayd::server::testing {

namespace http = boost::beast::http;
using StringResponse = http::response<http::string_body>;

// One connection whose reads give up after `readTimeout`.
class RawClient {
 public:
  explicit RawClient(unsigned short port, std::chrono::milliseconds readTimeout = std::chrono::milliseconds(5000));
  // Sends bytes as they are; false when the connection is gone.
  bool send(const std::string& bytes);
  // The next response, or nothing when the connection ended or timed out.
  std::optional<StringResponse> read();
  // True when the server closes the connection within the read timeout.
  bool closedByServer();
  // GET or POST in one call on this connection.
  std::optional<StringResponse> request(http::verb method, const std::string& target, const std::string& body = {},
                                        const std::string& contentType = {});

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

std::string requestText(http::verb method, const std::string& target, const std::string& body = {},
                        const std::string& contentType = {});

}  // namespace relayd::server::testing
