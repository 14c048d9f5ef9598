#include "linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "identity.h"

namespace lumrik::linux_shell {

GuardPaths guardPaths(const std::filesystem::path& runtimeDir) {
  const std::string id = identity::IDENTIFIER;
  return {runtimeDir / (id + "-sim"), runtimeDir / (id + "-siw")};
}

std::filesystem::path profileLockFile(const std::filesystem::path& dataDir) {
  return dataDir / (std::string(identity::IDENTIFIER) + "-profile");
}

InstanceLock::Outcome InstanceLock::take(const std::filesystem::path& lockFile,
                                         std::optional<InstanceLock>& lock) {
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Outcome::failed;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Outcome::heldElsewhere : Outcome::failed;
  }
  lock.emplace(InstanceLock(fd));
  return Outcome::taken;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceLock::~InstanceLock() {
  // The file itself stays: removing it would let a copy starting just now
  // lock a fresh file while another still holds the old one.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumrik::linux_shell
