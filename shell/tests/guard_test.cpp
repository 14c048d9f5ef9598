/*
 * Exercises the lock that lets one copy run and the socket hand-over that carries a later launch
 * to it, both within one test process. Where a launch is meant to arrive, handOverToFirstCopy
 * waits for its answer in a std::async thread, while the test thread serves the endpoint on the
 * GLib main loop, through serveOne or through a HandOverWatch and iterateUntil. Tests that touch
 * the disk work in their own TempDir, so their lock and socket paths do not meet those of a
 * running copy.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "linux/handover_endpoint.h"
#include "linux/handover_watch.h"
#include "linux/instance_lock.h"
#include "serve_one.h"
#include "temp_dir.h"

namespace lumrik::linux_shell {
namespace {

using lumrik::testing::TempDir;
using namespace std::chrono_literals;
using Outcome = InstanceLock::Outcome;

using lumrik::testing::iterateUntil;
using lumrik::testing::serveOne;

// A connection to the endpoint, as a confused or hostile local program makes.
int connectTo(const std::filesystem::path& path) {
  // The caller owns the returned descriptor and has to close it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // The kernel completes a connect once the listening socket has queued it, before anyone accepts,
  // so a test can connect first and serve afterwards on the same thread.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Sends raw bytes and closes.
void sendRaw(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = connectTo(path);
  // With MSG_NOSIGNAL a peer that has already hung up gives an error here instead of a SIGPIPE
  // that would end the whole test process. An empty string sends nothing and returns 0, so the
  // peer sees only the end of the stream.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Whether the first copy has hung up on this connection (it reads as ended).
bool hungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  // A zero from recv means the peer closed its side; a connection that is merely quiet makes poll
  // return 0, and the result is false. Neither call blocks, so this can run inside a main loop
  // callback.
  return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(InstanceLock, FirstCopyTakesItAndLaterOnesFindItHeld) {
  TempDir dir;
  const GuardPaths paths = guardPaths(dir.path());
  // Two copies find each other only if both derive the same names, so the names are pinned here.
  EXPECT_EQ(paths.lockFile.filename(), "com.lumrikmessenger.desktop-sim");
  EXPECT_EQ(paths.endpoint.filename(), "com.lumrikmessenger.desktop-siw");

  std::optional<InstanceLock> first;
  ASSERT_EQ(InstanceLock::take(paths.lockFile, first), Outcome::taken);
  ASSERT_TRUE(first.has_value());
  std::optional<InstanceLock> second;
  // Both attempts come from this one process, so the lock has to conflict within a process too,
  // which POSIX fcntl record locks do not.
  EXPECT_EQ(InstanceLock::take(paths.lockFile, second), Outcome::heldElsewhere);
  EXPECT_FALSE(second.has_value());

  // Released when the first copy ends, whatever it left behind.
  first.reset();
  EXPECT_EQ(InstanceLock::take(paths.lockFile, second), Outcome::taken);
}

TEST(InstanceLock, FailsWhenTheLockFileCannotBeMade) {
  TempDir dir;
  std::optional<InstanceLock> lock;
  EXPECT_EQ(InstanceLock::take(dir.path() / "missing" / "lock", lock), Outcome::failed);
  // A symlink put where the lock file goes is not followed.
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "lock");
  EXPECT_EQ(InstanceLock::take(dir.path() / "lock", lock), Outcome::failed);
  // The link dangles, so an open that followed it and created the file would have made the target.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
}

TEST(HandOverEndpoint, CarriesTheLaunchToTheFirstCopy) {
  TempDir dir;
  const GuardPaths paths = guardPaths(dir.path());
  auto endpoint = HandOverEndpoint::open(paths.endpoint);
  ASSERT_TRUE(endpoint.has_value());
  // With no connection queued, accept returns empty instead of blocking.
  EXPECT_FALSE(endpoint->accept().has_value()) << "nobody waits yet";

  const HandOver launch{"startup-7", "/home/someone", {"--flag", "두 번째"}};
  auto confirmed = std::async(std::launch::async, [&] { return handOverToFirstCopy(paths.endpoint, launch); });
  // Serving comes before confirmed.get(), because the sender waits for the answer given here; the
  // other way round the test would stall until the sender gave up.
  EXPECT_EQ(serveOne(*endpoint), launch);
  EXPECT_TRUE(confirmed.get());
}

TEST(HandOverEndpoint, ReplacesASocketFileLeftByACrashedCopy) {
  TempDir dir;
  const GuardPaths paths = guardPaths(dir.path());
  {
    // A crash leaves the socket file; the destructor never runs.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, paths.endpoint.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // Closing a bound Unix socket does not unlink its file, so the name is still taken and a plain
  // bind to it would fail with EADDRINUSE.
  ASSERT_TRUE(std::filesystem::exists(paths.endpoint));
  auto endpoint = HandOverEndpoint::open(paths.endpoint);
  ASSERT_TRUE(endpoint.has_value());
  auto confirmed = std::async(std::launch::async, [&] { return handOverToFirstCopy(paths.endpoint, {}); });
  EXPECT_TRUE(serveOne(*endpoint).has_value());
  EXPECT_TRUE(confirmed.get());
}

TEST(HandOverEndpoint, RemovesItsSocketFileWhenClosed) {
  TempDir dir;
  const auto path = guardPaths(dir.path()).endpoint;
  // The endpoint is destroyed within this statement, so the check below sees what its destructor
  // left.
  HandOverEndpoint::open(path).reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(HandOverEndpoint, DropsWhatIsNotAHandOverAndKeepsServing) {
  TempDir dir;
  const auto path = guardPaths(dir.path()).endpoint;
  auto endpoint = HandOverEndpoint::open(path);
  ASSERT_TRUE(endpoint.has_value());
  // Read as a little-endian length, "GET " is 542393671 and four 0xff bytes are 4294967295, both
  // far more than what follows. The empty string stands for a peer that connects and leaves.
  for (const std::string& junk : {std::string("GET / HTTP/1.1\r\n\r\n"), std::string("\xff\xff\xff\xff", 4),
                                   std::string()}) {
    sendRaw(path, junk);
    // Nothing is taken, so serveOne runs for the whole 300 ms each round.
    EXPECT_FALSE(serveOne(*endpoint, 300ms).has_value());
  }
  auto confirmed = std::async(std::launch::async, [&] { return handOverToFirstCopy(path, {"", "/", {"x"}}); });
  EXPECT_EQ(serveOne(*endpoint)->arguments, std::vector<std::string>{"x"});
  EXPECT_TRUE(confirmed.get());
}

TEST(HandOverEndpoint, QuietConnectionsDoNotHoldUpARealLaunch) {
  TempDir dir;
  const auto path = guardPaths(dir.path()).endpoint;
  auto endpoint = HandOverEndpoint::open(path);
  ASSERT_TRUE(endpoint.has_value());
  // Each connects and sends nothing, never closing its side.
  std::vector<int> quiet;
  // These queue up ahead of the real launch, so a server that read one connection to its end
  // before the next would be stuck on the first.
  for (int i = 0; i < 8; ++i) quiet.push_back(connectTo(path));
  std::optional<HandOver> taken;
  bool quietStillWaiting = false;
  // Their deadline lies far beyond the test's: the real launch is taken
  // while every quiet one still waits, not after they were dropped.
  HandOverWatch watch(*endpoint, [&](const HandOver& handOver) {
    taken = handOver;
    // Sampled at the moment the launch is taken, since a later look would not show which came
    // first.
    quietStillWaiting = std::none_of(quiet.begin(), quiet.end(), hungUp);
  }, 60s);
  auto confirmed = std::async(std::launch::async, [&] { return handOverToFirstCopy(path, {"", "/real", {}}); });
  ASSERT_TRUE(iterateUntil([&] { return taken.has_value(); }, 20s));
  EXPECT_EQ(taken->workingDirectory, "/real");
  EXPECT_TRUE(quietStillWaiting);
  EXPECT_TRUE(confirmed.get());
  for (const int fd : quiet) ::close(fd);
}

TEST(HandOverEndpoint, HangsUpOnAQuietConnectionAtItsDeadline) {
  TempDir dir;
  const auto path = guardPaths(dir.path()).endpoint;
  auto endpoint = HandOverEndpoint::open(path);
  ASSERT_TRUE(endpoint.has_value());
  const int fd = connectTo(path);
  HandOverWatch watch(*endpoint, [](const HandOver&) { ADD_FAILURE() << "nothing was handed over"; }, 50ms);
  // The ten seconds only bound a failing run; the loop ends as soon as the hang-up is seen.
  EXPECT_TRUE(iterateUntil([&] { return hungUp(fd); }, 10s));
  ::close(fd);
}

TEST(HandOverToFirstCopy, GivesUpWhenNoEndpointAppears) {
  TempDir dir;
  // No connection is ever made, so the long answer wait does not come into play and the call ends
  // after its few short looks.
  const HandOverWaits waits{.tries = 4, .pause = 10ms, .answer = 10s};
  EXPECT_FALSE(handOverToFirstCopy(guardPaths(dir.path()).endpoint, {}, waits));
}

TEST(HandOverToFirstCopy, FindsAnEndpointThatAppearsWhileLooking) {
  TempDir dir;
  const auto path = guardPaths(dir.path()).endpoint;
  auto confirmed = std::async(std::launch::async, [&] { return handOverToFirstCopy(path, {"", "/late", {}}); });
  // This has to stay shorter than the time the sender looks by default, or it would give up before
  // the endpoint exists.
  std::this_thread::sleep_for(200ms);  // the first copy is still starting
  auto endpoint = HandOverEndpoint::open(path);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(serveOne(*endpoint)->workingDirectory, "/late");
  EXPECT_TRUE(confirmed.get());
}

TEST(HandOverToFirstCopy, StopsWaitingForAnAnswerThatNeverComes) {
  TempDir dir;
  const auto path = guardPaths(dir.path()).endpoint;
  // Listens but never takes the hand-over.
  auto endpoint = HandOverEndpoint::open(path);
  ASSERT_TRUE(endpoint.has_value());
  // The connect succeeds although nobody accepts, because the kernel queues it, so it is the 200
  // ms answer limit that is tested here.
  const HandOverWaits waits{.tries = 40, .pause = 25ms, .answer = 200ms};
  EXPECT_FALSE(handOverToFirstCopy(path, {"", "/", {}}, waits));
}

TEST(HandOverToFirstCopy, RefusesAnEndpointPathTooLongForASocket) {
  // This path is 205 bytes long, while sun_path holds 108 on Linux, terminator included.
  const std::filesystem::path longPath = "/tmp/" + std::string(200, 'x');
  EXPECT_FALSE(HandOverEndpoint::open(longPath).has_value());
  EXPECT_FALSE(handOverToFirstCopy(longPath, {}, {.tries = 1}));
}

}  // namespace
}  // namespace lumrik::linux_shell
