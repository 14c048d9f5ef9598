#include "service_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace relayd::server {

bool notifyServiceManager(const std::string& socketPath, std::string_view state) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Room for the path, and for its terminating zero when it is not abstract.
  if (socketPath.size() < 2 || socketPath.size() >= sizeof address.sun_path) return false;
  if (socketPath[0] != '/' && socketPath[0] != '@') return false;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // An abstract socket's name starts with a zero byte and has no end mark.
  if (socketPath[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size() +
                                             (socketPath[0] == '@' ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                             length) == static_cast<ssize_t>(state.size());
  ::close(fd);
  return sent;
}

void notifyServiceManager(std::string_view state) {
  if (const char* socketPath = std::getenv("NOTIFY_SOCKET")) notifyServiceManager(socketPath, state);
}

}  // namespace relayd::server
