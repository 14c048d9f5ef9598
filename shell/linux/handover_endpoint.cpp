/*
 * Carries a hand-over between two processes of the same user over a Unix stream socket. The later
 * launch connects, sends its message, shuts down its sending side and waits for one confirming
 * byte. The first copy accepts without blocking and collects bytes across calls until end of
 * stream, then decodes and confirms. The sending side bounds its sending and its wait for the
 * answer with a deadline; the receiving side never waits, so its caller must supply any time
 * limit.
 */
#include "linux/handover_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace lumrik::linux_shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LISTEN_BACKLOG = 8;

// Closes the descriptor on every early return; release passes it on and leaves -1, which the
// destructor skips.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Refuses a path that fills sun_path completely, because the terminating null copied below needs
  // a byte too.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative, since poll takes a negative timeout as wait forever. A passed deadline gives
  // 0, which still checks once.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, remainingMs(deadline));
    // Also true when poll reports a hang-up or error; the send or recv that follows then brings
    // out the actual result.
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!waitFor(fd, POLLOUT, deadline)) return false;
    // send may take only part of the bytes, so the loop drops what went and waits again.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; nothing past `limit` bytes or the deadline.
std::optional<std::string> receiveAll(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// The kernel supplies these credentials, so the peer cannot choose what they say. A failed query
// counts as another user.
bool fromThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

// The old socket file has to go before bind, which fails on an existing path. The caller must
// therefore hold the instance lock, or this would cut off a running copy's endpoint.
std::optional<HandOverEndpoint> HandOverEndpoint::open(const std::filesystem::path& path) {
  const auto address = addressOf(path);
  if (!address) return std::nullopt;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::nullopt;
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd.get(), LISTEN_BACKLOG) != 0) {
    return std::nullopt;
  }
  return HandOverEndpoint(fd.release(), path);
}

// The source is left with -1. Otherwise the temporary that open returns from would close the
// socket and delete its file when destroyed.
HandOverEndpoint::HandOverEndpoint(HandOverEndpoint&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HandOverEndpoint::~HandOverEndpoint() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Still holding the lock here, so the socket file is ours to remove.
  ::unlink(path_.c_str());
}

std::optional<HandOverConnection> HandOverEndpoint::accept() {
  for (;;) {
    Fd connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.get() < 0) return std::nullopt;
    // Another user's connection is closed at the end of this round and the loop tries the next
    // one, until accept4 fails, as it does when none is waiting.
    if (fromThisUser(connection.get())) return HandOverConnection(connection.release());
  }
}

HandOverConnection::HandOverConnection(HandOverConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::move(other.bytes_)), handOver_(std::move(other.handOver_)) {}

HandOverConnection::~HandOverConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Call again after incomplete: bytes_ keeps what earlier calls read. Only end of stream leads to
// decoding, since the message carries no total length. A peer that closes without sending anything
// is refused, because even the smallest message holds two length fields.
HandOverConnection::Status HandOverConnection::readAvailable() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Status::incomplete : Status::refused;
    }
    if (n == 0) break;
    if (bytes_.size() + static_cast<std::size_t>(n) > MAX_HANDOVER_BYTES) return Status::refused;
    bytes_.append(chunk, static_cast<std::size_t>(n));
  }
  auto handOver = decodeHandOver(bytes_);
  if (!handOver) return Status::refused;
  handOver_ = std::move(*handOver);
  // One byte into an empty socket buffer: never waits.
  ::send(fd_, &HANDOVER_TAKEN, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return Status::taken;
}

// Only a missing connection is retried. With the defaults that means 40 tries and 39 pauses of 25
// ms, so about one second of sleeping. Once connected, the outcome is final.
bool handOverToFirstCopy(const std::filesystem::path& endpoint, const HandOver& handOver,
                         const HandOverWaits& waits) {
  const auto address = addressOf(endpoint);
  if (!address) return false;
  for (int attempt = 0; attempt < waits.tries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(waits.pause);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    // Missing (first copy still starting) and refused (a stale socket file
    // the starting copy is about to replace) both mean: look again.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      continue;
    }
    const auto deadline = Clock::now() + waits.answer;
    // A blocking send could outlast the deadline; from here on the waiting is done in poll. The
    // one deadline covers both sending and the answer.
    if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) return false;
    if (!sendAll(fd.get(), encodeHandOver(handOver), deadline)) return false;
    ::shutdown(fd.get(), SHUT_WR);
    const auto answer = receiveAll(fd.get(), 1, deadline);
    // A first copy that hangs up without confirming gives an empty answer, which counts as
    // failure.
    return answer && *answer == std::string(1, HANDOVER_TAKEN);
  }
  return false;
}

}  // namespace lumrik::linux_shell
