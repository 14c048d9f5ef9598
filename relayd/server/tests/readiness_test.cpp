// The relayd program under a service manager that asked to be told: it says
// READY=1 only once its port accepts connections, and STOPPING=1 when told to
// stop, on a path socket or an abstract one.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace relayd::server::testing {
namespace {

namespace net = boost::asio;

unsigned short freePort() {
  net::io_context io;
  net::ip::tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// A datagram socket standing in for the service manager's.
struct Manager {
  int fd = -1;
  std::string name;  // as NOTIFY_SOCKET gives it

  explicit Manager(std::string at) : name(std::move(at)) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ADD_FAILURE() << std::strerror(errno);
    // A bound on the wait, far beyond a start on a busy machine.
    timeval wait{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Manager() {
    ::close(fd);
    if (name[0] == '/') std::filesystem::remove(name);
  }
  std::string next() const {
    char text[256];
    const auto n = ::recv(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
  }
};

pid_t startRelayd(const std::string& notifySocket, unsigned short port) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 1);
  ::dup2(null, 2);
  ::setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
  const auto portText = std::to_string(port);
  ::execl(RELAYD_PROGRAM, RELAYD_PROGRAM, "--port", portText.c_str(), "--hand-over-seconds", "0", nullptr);
  ::_exit(127);
}

// Ends the child with the test, whatever the test found.
struct Child {
  pid_t pid;
  int status = -1;
  // Its exit status, or -1 when it did not exit by itself.
  int wait() {
    int raw = 0;
    if (::waitpid(pid, &raw, 0) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    pid = -1;
    return status;
  }
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

bool accepts(unsigned short port) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

TEST(Readiness, ReadyOnlyOnceListeningAndStoppingWhenTold) {
  const std::string tag = std::to_string(::getpid());
  for (const std::string& at : {(std::filesystem::temp_directory_path() / ("relayd-notify-" + tag)).string(),
                                "@relayd-notify-" + tag}) {
    SCOPED_TRACE(at);
    Manager manager(at);
    const auto port = freePort();
    Child relayd{startRelayd(at, port)};
    ASSERT_GT(relayd.pid, 0);
    EXPECT_EQ(manager.next(), "READY=1");
    EXPECT_TRUE(accepts(port)) << "ready means the port is open";
    ::kill(relayd.pid, SIGTERM);
    EXPECT_EQ(manager.next(), "STOPPING=1");
    EXPECT_EQ(relayd.wait(), 0);
  }
}

}  // namespace
}  // namespace relayd::server::testing
