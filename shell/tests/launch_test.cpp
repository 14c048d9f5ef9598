// The real executable, started as a later launch or without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "linux/handover_endpoint.h"
#include "linux/instance_lock.h"
#include "serve_one.h"
#include "temp_dir.h"

namespace lumrik::linux_shell {
namespace {

using lumrik::testing::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string stderrText;
  std::chrono::milliseconds took{};
};

// Runs the program in `cwd` with a bare environment: its runtime, data and
// cache folders all under `home`, and no display to open a window on.
// Without XDG_RUNTIME_DIR when `tmpRoot` is given, which is then its TMPDIR.
Outcome runLumrik(const std::filesystem::path& home, const std::filesystem::path& cwd,
                  const std::vector<std::string>& args, const std::filesystem::path& tmpRoot = {}) {
  const std::filesystem::path errFile = home / "stderr.txt";
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(), "PATH=/usr/bin:/bin"};
  env.push_back(tmpRoot.empty() ? "XDG_RUNTIME_DIR=" + home.string() : "TMPDIR=" + tmpRoot.string());
  std::vector<std::string> argv = {LUMRIK_EXECUTABLE};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto envp = pointers(env);
  auto argvp = pointers(argv);

  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(argvp[0], argvp.data(), envp.data());
    ::_exit(127);
  }
  Outcome run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream in(errFile);
  run.stderrText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

TEST(SecondLaunch, HandsOverItsDirectoryAndArgumentsAndExitsZero) {
  TempDir home;
  const GuardPaths paths = guardPaths(home.path());
  std::optional<InstanceLock> lock;
  ASSERT_EQ(InstanceLock::take(paths.lockFile, lock), InstanceLock::Outcome::taken);
  auto endpoint = HandOverEndpoint::open(paths.endpoint);
  ASSERT_TRUE(endpoint.has_value());

  std::optional<HandOver> received;
  std::thread firstCopy([&] { received = lumrik::testing::serveOne(*endpoint, 10s); });
  const std::filesystem::path cwd = home.path() / "work dir";
  std::filesystem::create_directory(cwd);
  const Outcome run = runLumrik(home.path(), cwd, {"--open", "x y"});
  firstCopy.join();

  EXPECT_EQ(run.status, 0);
  // No window was tried: there is no display, which would have failed loudly.
  EXPECT_EQ(run.stderrText, "");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->workingDirectory, cwd.string());
  EXPECT_EQ(received->arguments, (std::vector<std::string>{"--open", "x y"}));
}

TEST(SecondLaunch, WhileTheFirstCopyHasNoEndpointYetWaitsAboutASecondAndExitsZero) {
  TempDir home;
  std::optional<InstanceLock> lock;
  ASSERT_EQ(InstanceLock::take(guardPaths(home.path()).lockFile, lock), InstanceLock::Outcome::taken);

  const Outcome run = runLumrik(home.path(), home.path(), {"ignored"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stderrText, "");
  // 40 looks, 25 ms apart, before it gives up; no upper bound, since a busy machine may
  // stretch any run and the exit status already says it did not hang on an answer.
  EXPECT_GE(run.took, 900ms);
}

TEST(FirstCopy, WithoutADisplayReportsTheFailureAndExitsNonZero) {
  TempDir home;
  const Outcome run = runLumrik(home.path(), home.path(), {});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.stderrText.rfind("error while running Lumrik: ", 0), 0u) << run.stderrText;
  // Nothing of the profile but its lock is written when no window could be made.
  const std::filesystem::path data = home.path() / "data" / "com.lumrikmessenger.desktop";
  std::vector<std::filesystem::path> written;
  for (const auto& entry : std::filesystem::directory_iterator(data)) written.push_back(entry.path());
  EXPECT_EQ(written, std::vector<std::filesystem::path>{profileLockFile(data)});
}

std::filesystem::path profileDataIn(const std::filesystem::path& home) {
  return home / "data" / "com.lumrikmessenger.desktop";
}

TEST(FirstCopy, WithoutXdgRuntimeDirKeepsTheGuardInTheProfileNeverInTheTemporaryDirectory) {
  TempDir home;
  TempDir tmp;
  // A folder of the old name, open to all, as anyone could have made it first.
  const std::filesystem::path planted = tmp.path() / ("com.lumrikmessenger.desktop-" + std::to_string(::getuid()));
  ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
  runLumrik(home.path(), home.path(), {}, tmp.path());
  EXPECT_TRUE(std::filesystem::is_empty(planted));
  EXPECT_TRUE(std::filesystem::exists(guardPaths(profileDataIn(home.path())).lockFile));
}

TEST(SecondLaunch, WithoutXdgRuntimeDirHandsOverThroughTheProfile) {
  TempDir home;
  TempDir tmp;
  const std::filesystem::path data = profileDataIn(home.path());
  std::filesystem::create_directories(data);
  const GuardPaths paths = guardPaths(data);
  std::optional<InstanceLock> lock;
  ASSERT_EQ(InstanceLock::take(paths.lockFile, lock), InstanceLock::Outcome::taken);
  auto endpoint = HandOverEndpoint::open(paths.endpoint);
  ASSERT_TRUE(endpoint.has_value());

  std::optional<HandOver> received;
  std::thread firstCopy([&] { received = lumrik::testing::serveOne(*endpoint, 10s); });
  const Outcome run = runLumrik(home.path(), home.path(), {"again"}, tmp.path());
  firstCopy.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stderrText, "");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->arguments, std::vector<std::string>{"again"});
}

TEST(FirstCopy, NeverRunsWithoutTheGuardOrTheProfileLock) {
  const struct {
    const char* what;
    bool withoutRuntimeDir;
    void (*plant)(const std::filesystem::path& home, std::optional<InstanceLock>& held);
    const char* says;
  } cases[] = {
      {"no private folder for the guard", true,
       [](const std::filesystem::path& home, std::optional<InstanceLock>&) {
         std::ofstream((home / "data").string()) << "a file where the data home goes";
       },
       "no private folder for the single-instance guard"},
      {"a lock file that cannot be opened", false,
       [](const std::filesystem::path& home, std::optional<InstanceLock>&) {
         std::filesystem::create_directory(guardPaths(home).lockFile);
       },
       "cannot take the single-instance guard"},
      // Another copy under another runtime folder has the profile open.
      {"the profile held by another copy", false,
       [](const std::filesystem::path& home, std::optional<InstanceLock>& held) {
         std::filesystem::create_directories(profileDataIn(home));
         ASSERT_EQ(InstanceLock::take(profileLockFile(profileDataIn(home)), held), InstanceLock::Outcome::taken);
       },
       "the profile is open in another copy"},
  };
  for (const auto& c : cases) {
    TempDir home;
    TempDir tmp;
    std::optional<InstanceLock> held;
    c.plant(home.path(), held);
    const Outcome run = runLumrik(home.path(), home.path(), {}, c.withoutRuntimeDir ? tmp.path() : "");
    EXPECT_NE(run.status, 0) << c.what;
    // Said before any display is tried.
    EXPECT_EQ(run.stderrText, std::string("error while running Lumrik: ") + c.says + "\n") << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << c.what;
  }
}

}  // namespace
}  // namespace lumrik::linux_shell
