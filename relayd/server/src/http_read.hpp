// Reading an HTTP message whose body may already be in the buffer, shared by
// the server's sessions and the peer client.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace relayd::server {

// Parses the body bytes that arrived with the header. A small message
// usually comes whole in one read; handing it to the parser here spares a
// pass through the event loop. `parser.is_done()` tells whether more must
// be read. A message without a body is done with its header already, and a
// done parser must not be fed again.
template <bool isRequest, class Body>
void parseBuffered(boost::beast::http::parser<isRequest, Body>& parser, boost::beast::flat_buffer& buffer,
                   boost::system::error_code& ec) {
  if (parser.is_done()) return;
  parser.eager(true);
  buffer.consume(parser.put(buffer.data(), ec));
  if (ec == boost::beast::http::error::need_more) ec = {};
}

}  // namespace relayd::server
