// The hand-over endpoint: a Unix socket beside the lock file on which the
// first copy receives each later launch, and the later launch's side of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "handover_message.h"

namespace lumrik::linux_shell {

// One later launch's connection to the first copy, read as its bytes come:
// nothing here ever waits, so the first copy's event loop is never held.
class HandOverConnection {
 public:
  enum class Status { incomplete, taken, refused };

  HandOverConnection(HandOverConnection&& other) noexcept;
  HandOverConnection& operator=(HandOverConnection&&) = delete;
  HandOverConnection(const HandOverConnection&) = delete;
  ~HandOverConnection();

  // Readable when more of the launch has arrived; for the event loop to watch.
  int fd() const { return fd_; }

  // Reads what has arrived. `taken` once the launch has closed its side
  // after a whole hand-over, which is then confirmed to it; `refused` when
  // what came is not one (or too much came); `incomplete` while it sends.
  Status readAvailable();
  const HandOver& handOver() const { return handOver_; }

 private:
  friend class HandOverEndpoint;
  explicit HandOverConnection(int fd) : fd_(fd) {}
  int fd_;
  std::string bytes_;
  HandOver handOver_;
};

// First copy's side. Opened after the lock is taken, so a socket file left by
// a copy that crashed is replaced, never shared.
class HandOverEndpoint {
 public:
  static std::optional<HandOverEndpoint> open(const std::filesystem::path& path);

  HandOverEndpoint(HandOverEndpoint&& other) noexcept;
  HandOverEndpoint& operator=(HandOverEndpoint&&) = delete;
  HandOverEndpoint(const HandOverEndpoint&) = delete;
  ~HandOverEndpoint();

  // Readable when a later launch is waiting; for the event loop to watch.
  int fd() const { return fd_; }

  // Accepts one waiting launch of this user; nothing when none waits (or
  // the one waiting is another user's program, which is hung up on).
  std::optional<HandOverConnection> accept();

 private:
  HandOverEndpoint(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

struct HandOverWaits {
  int tries = 40;  // looking for the endpoint while the first copy starts
  std::chrono::milliseconds pause{25};
  std::chrono::milliseconds answer{10'000};  // for the first copy to take it
};

// Later launch's side: true when the first copy confirmed the hand-over.
bool handOverToFirstCopy(const std::filesystem::path& endpoint, const HandOver& handOver,
                         const HandOverWaits& waits = {});

}  // namespace lumrik::linux_shell
