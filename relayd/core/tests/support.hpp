// Small helpers shared by relayd_core's tests.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "relayd/encoding.hpp"
#include "relayd/json_text.hpp"

namespace relayd::test {

inline Bytes h(std::string_view s) { return unhex(s); }

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs one awaitable to completion on `io`, with whatever it spawned.
template <class T>
T runSync(boost::asio::io_context& io, boost::asio::awaitable<T> a) {
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) out = std::move(v);
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

inline void runSync(boost::asio::io_context& io, boost::asio::awaitable<void> a) {
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) { error = e; });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
}

// A shared vectors file from tests/vectors, as JSON.
template <class J = Json>
J vectors(const std::string& name) {
  std::ifstream in(std::string(LUMRIK_VECTORS_DIR) + "/" + name);
  if (!in) throw std::runtime_error("missing vectors file " + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return J::parse(ss.str());
}

inline Bytes vh(const Json& v) { return unhex(v.get<std::string>()); }

}  // namespace relayd::test
