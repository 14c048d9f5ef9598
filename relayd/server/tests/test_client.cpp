/*
 * Drives a server over one blocking loopback connection. request() builds the text with
 * requestText, sends it and reads one response, while send() also takes bytes that are not valid
 * HTTP. Failures in sending and reading come back as false or an empty optional, but a failed
 * connect throws from the constructor.
 */
#include "test_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace relayd::server::testing {

namespace net = boost::asio;
using net::ip::tcp;

RawClient::RawClient(unsigned short port, std::chrono::milliseconds readTimeout) : socket_(io_) {
  socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // timeval wants whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
  timeval tv{};
  tv.tv_sec = readTimeout.count() / 1000;
  tv.tv_usec = (readTimeout.count() % 1000) * 1000;
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool RawClient::send(const std::string& bytes) {
  boost::system::error_code ec;
  net::write(socket_, net::buffer(bytes), ec);
  return !ec;
}

std::optional<StringResponse> RawClient::read() {
  http::response_parser<http::string_body> parser;
  parser.body_limit(16 * 1024 * 1024);
  boost::system::error_code ec;
  // buffer_ belongs to the connection because a read may take in bytes of the following response,
  // which the next call then needs.
  http::read(socket_, buffer_, parser, ec);
  if (ec) return std::nullopt;
  return parser.release();
}

// Bytes that arrive before the close are read and dropped, so a response still on its way is lost
// to read(). A reset counts as a close too.
bool RawClient::closedByServer() {
  char byte;
  boost::system::error_code ec;
  for (;;) {
    socket_.read_some(net::buffer(&byte, 1), ec);
    if (ec == net::error::eof || ec == net::error::connection_reset) return true;
    if (ec) return false;  // timed out with the connection still open
  }
}

std::optional<StringResponse> RawClient::request(http::verb method, const std::string& target,
                                                 const std::string& body, const std::string& contentType) {
  if (!send(requestText(method, target, body, contentType))) return std::nullopt;
  return read();
}

std::string requestText(http::verb method, const std::string& target, const std::string& body,
                        const std::string& contentType) {
  std::string text = std::string(http::to_string(method)) + " " + target + " HTTP/1.1\r\nHost: test\r\n";
  if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
  // A POST with no body still states a length of 0, while a GET without one leaves the header out.
  if (!body.empty() || method == http::verb::post) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

}  // namespace relayd::server::testing
