// Awaiting an Asio operation whose expected errors are values, not throws.
// Boost 1.74 has no as_tuple, so redirect_error is the way.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace relayd::server {

inline auto awaitWith(boost::system::error_code& ec) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

}  // namespace relayd::server
