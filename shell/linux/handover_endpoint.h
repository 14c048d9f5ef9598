// The hand-over endpoint: a Unix socket beside the lock file on which the
// first copy receives each later launch, and the later launch's side of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "handover_message.h"

namespace lumrik::linux_shell {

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

  // Accepts one waiting launch, reads its hand-over and confirms it. Nothing
  // when none waits or what came was not a hand-over from this user.
  std::optional<HandOver> take();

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
