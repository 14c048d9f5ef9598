// The single-instance guard's lock: a file under the runtime folder held with
// flock for the life of the first copy. The kernel drops the lock when the
// process ends, however it ends, so a crashed copy never blocks the next.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumrik::linux_shell {

// Lock file and hand-over socket names, formed from the identifier.
struct GuardPaths {
  std::filesystem::path lockFile;  // identifier + "-sim"
  std::filesystem::path endpoint;  // identifier + "-siw"
};
GuardPaths guardPaths(const std::filesystem::path& runtimeDir);

// The lock on the profile itself, a file in its data folder (identifier +
// "-profile"), taken with the same rules before WebKit opens the folder.
// Two copies that found different guards, as under two values of
// $XDG_RUNTIME_DIR, still never open one profile together.
std::filesystem::path profileLockFile(const std::filesystem::path& dataDir);

class InstanceLock {
 public:
  enum class Outcome { taken, heldElsewhere, failed };

  // `taken` means this is the first copy; `lock` then holds the guard.
  static Outcome take(const std::filesystem::path& lockFile, std::optional<InstanceLock>& lock);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace lumrik::linux_shell
