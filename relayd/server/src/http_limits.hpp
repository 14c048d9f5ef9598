// What one HTTP connection may cost the node: sizes in bytes, times in
// milliseconds. Slow or oversized clients are cut off here, before any of
// their bytes reach the node logic.
#pragma once

#include <chrono>
#include <cstddef>

namespace relayd::server {

using std::chrono::milliseconds;

// HTTP/1.1, as Beast writes the version: what the node answers a request it
// could not read, and what it speaks to its peers.
inline constexpr unsigned HTTP_VERSION = 11;

// From accepting a connection (or finishing the previous response) to the
// last byte of the next request's header. Idle keep-alive connections end
// here too, so a thousand silent sockets cannot pin the node.
inline constexpr milliseconds HEADER_TIMEOUT{10'000};
// For the whole body once the header is in. Clients give up after 15 s.
inline constexpr milliseconds BODY_TIMEOUT{15'000};
// For the body's first byte once the header is in (or the go-ahead sent):
// clients send their body right behind the header.
inline constexpr milliseconds BODY_FIRST_BYTE_TIMEOUT{2'000};
inline constexpr milliseconds WRITE_TIMEOUT{15'000};
inline constexpr milliseconds TLS_HANDSHAKE_TIMEOUT{10'000};
// How long a stopping server lets requests in flight finish.
inline constexpr milliseconds SHUTDOWN_GRACE{5'000};

// How long a listener waits before accepting again after accept failed
// (descriptors run out, for one), so it does not spin.
inline constexpr milliseconds ACCEPT_RETRY{100};

inline constexpr std::size_t MAX_HTTP_HEADER_BYTES = 8 * 1024;
// Room a connection reads into at once: a whole exit store request (header
// and body) fits, so it arrives in one read rather than two.
inline constexpr std::size_t READ_BUFFER_BYTES = 2 * 1024;
// Room in an onion body beyond the Base64 text of the largest envelope: the
// rest of the store request's JSON, and three layers of 62 bytes each plus a
// header that names the next hop's URL.
inline constexpr std::size_t ONION_HEADROOM = 16 * 1024;
inline constexpr std::size_t DEFAULT_MAX_CONNECTIONS = 10'000;
// Connections over the cap that are answered 503 at one time; their
// descriptors are kept back from the cap with the rest.
inline constexpr std::size_t MAX_REFUSING = 64;

// The Base64 text of a message of maxMessageBytes, as the store test allows it.
constexpr std::size_t maxDataChars(std::size_t maxMessageBytes) { return maxMessageBytes * 4 / 3 + 4; }

constexpr std::size_t onionBodyLimit(std::size_t maxMessageBytes) {
  return maxDataChars(maxMessageBytes) + ONION_HEADROOM;
}

}  // namespace relayd::server
