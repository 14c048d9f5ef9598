// Small helpers shared by relayd_core's tests.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <vector>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "relayd/encoding.hpp"
#include "relayd/json_text.hpp"

namespace relayd::test {

inline Bytes h(std::string_view s) { return unhex(s); }

// The characters as they are, without a terminating zero.
inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs one awaitable to completion on `io`, with whatever it spawned.
template <class T>
T runSync(boost::asio::io_context& io, boost::asio::awaitable<T> a) {
  // Empty until the coroutine has finished, and left empty if it throws.
  std::optional<T> out;
  std::exception_ptr error;
  // The handler writes to locals by reference. That holds because io.run() below does not return
  // while the coroutine still has work pending.
  boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) out = std::move(v);
  });
  // An io_context that has run out of work stays stopped, and run() would then return at once with
  // the coroutine never started. Tests use one context for several calls, so it is restarted each
  // time.
  io.restart();
  io.run();
  // Must come before `out` is read, which holds no value after an exception.
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// A void result can neither be kept in an optional nor be passed to the handler, hence this
// overload; it runs and rethrows like the one above.
inline void runSync(boost::asio::io_context& io, boost::asio::awaitable<void> a) {
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) { error = e; });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
}

// What these tests read of each shared vectors file: its members and, for
// each list of records, the members of a record.
struct KnownMembers {
  std::vector<std::string> top;
  std::map<std::string, std::vector<std::string>> lists;
};
// The names here must be exactly the .json files in the vectors directory, which
// EveryFileIsReadStrictly checks, so a new file needs an entry before the tests pass.
inline const std::map<std::string, KnownMembers>& knownVectors() {
  static const std::map<std::string, KnownMembers> known = {
    {"auth.json", {{"about", "account", "nodes", "cases"}, {{"nodes", {"url", "priv", "pub"}}, {"cases", {"node", "m", "id", "ts", "auth_key", "message_text", "message", "tag", "auth"}}}}},
    {"envelope.json", {{"about", "cases"}, {{"cases", {"name", "sender_seed", "sender_id", "recipient_seed", "recipient_id", "payload", "payload_text", "payload_len", "ephemeral_priv", "E", "dh1", "k1", "dh2", "k2", "padded_len", "envelope", "envelope_len"}}}}},
    {"identity.json", {{"about", "words", "identities"}, {{"words", {"value", "word"}}, {"identities", {"name", "seed", "checksum", "phrase", "identity_priv", "pub", "id", "storage_key"}}}}},
    {"limits.json", {{"about", "defaults", "maxDirectory"}, {}}},
    {"node-answers.json", {{"about", "peer", "layers", "ttl"}, {{"layers", {"header", "inner", "hop", "frame", "text"}}, {"ttl", {"ttl", "seconds"}}}}},
    {"onion.json", {{"about", "nodes", "cases", "bad_blobs"}, {{"nodes", {"url", "priv", "pub"}}, {"cases", {"name", "path", "request", "request_text", "blob", "layers", "reply", "failure_reply"}}, {"bad_blobs", {"name", "node", "blob", "error"}}}}},
    {"primitives.json", {{"about", "x25519", "x25519_iterated", "x25519_agreement", "hkdf", "hmac", "aes_gcm", "pbkdf2", "sha256", "base64_encode", "base64_decode", "utf8_decode", "json"}, {{"x25519", {"scalar", "u", "out"}}, {"x25519_iterated", {"iterations", "k"}}, {"hkdf", {"ikm", "salt", "info", "len", "okm"}}, {"hmac", {"key", "data", "mac"}}, {"aes_gcm", {"key", "iv", "aad", "plain", "cipher", "tag", "sealed"}}, {"pbkdf2", {"pass", "salt", "iterations", "key"}}, {"sha256", {"data", "digest"}}, {"base64_encode", {"bytes", "text"}}, {"base64_decode", {"text", "bytes"}}, {"utf8_decode", {"bytes", "text"}}, {"json", {"value", "text"}}}}},
    {"swarm.json", {{"about", "directory", "cases", "tie"}, {{"directory", {"url", "pub"}}, {"cases", {"id", "scores", "order", "swarm"}}}}},
    {"wait.json", {{"about", "max", "cases"}, {{"cases", {"name", "req", "ms"}}}}},
  };
  return known;
}

// The members of `content` that knownVectors() does not list for `name`, as
// paths such as "cases[3].note".
template <class J>
std::vector<std::string> unknownMembers(const std::string& name, const J& content) {
  auto known = knownVectors().find(name);
  // An unlisted file yields one line of text in place of a path, so vectors() refuses it like a
  // file with a surplus member.
  if (known == knownVectors().end()) return {name + ": not a file these tests read"};
  const auto listed = [](const std::vector<std::string>& names, const std::string& key) {
    return std::find(names.begin(), names.end(), key) != names.end();
  };
  std::vector<std::string> out;
  for (const auto& [key, value] : content.items())
    if (!listed(known->second.top, key)) out.push_back(key);
  for (const auto& [list, members] : known->second.lists) {
    // Only surplus members are reported, never absent ones, so a list the content lacks is passed
    // over; indexing a const object with a missing key would be undefined.
    if (!content.contains(list)) continue;
    for (std::size_t i = 0; i < content[list].size(); ++i)
      for (const auto& [key, value] : content[list][i].items())
        if (!listed(members, key)) out.push_back(list + "[" + std::to_string(i) + "]." + key);
  }
  return out;
}

// A shared vectors file from tests/vectors, as JSON. Fails on a member
// nobody here reads, so a field another implementation adds never goes
// untested here without a word.
template <class J = Json>
J vectors(const std::string& name) {
  std::ifstream in(std::string(LUMRIK_VECTORS_DIR) + "/" + name);
  if (!in) throw std::runtime_error("missing vectors file " + name);
  std::stringstream ss;
  ss << in.rdbuf();
  J content = J::parse(ss.str());
  std::string unknown;
  // All unknown paths are gathered into one message, so a single run names every member that has
  // to be added.
  for (const auto& path : unknownMembers(name, content)) unknown += (unknown.empty() ? "" : ", ") + path;
  if (!unknown.empty()) throw std::runtime_error(name + " has members these tests do not know: " + unknown);
  return content;
}

// get() throws on a value that is not text, so a wrong type in a vectors file fails the test
// instead of passing as empty bytes.
inline Bytes vh(const Json& v) { return unhex(v.get<std::string>()); }

}  // namespace relayd::test
