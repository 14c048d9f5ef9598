// The relayd program failing to start: it says what failed, exits non-zero,
// and leaves no key file behind for a node that never ran.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_certs.hpp"

namespace relayd::server::testing {
namespace {

struct Run {
  int status;
  std::string output;
};

// Runs the program through the shell and returns its exit status with everything it printed. The
// status is -1 when the pipe could not be opened or the shell did not exit by itself.
Run relayd(const std::string& args) {
  // Standard error joins standard output, so messages on either end up in the one pipe that is
  // read.
  std::string command = std::string(RELAYD_PROGRAM) + " " + args + " 2>&1 </dev/null";
  Run run{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[512];
  // Reads to the end before pclose, so a child with much to say cannot block on a full pipe while
  // it is being waited for.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(StartFailure, SaysWhatFailedAndKeepsNoNewKey) {
  boost::asio::io_context io;
  // Stays open for the whole test, which keeps its port in use; the --port and --metrics rows that
  // name this port depend on that.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(taken.local_endpoint().port());
  const auto dir = std::filesystem::temp_directory_path() / ("relayd-start-" + std::to_string(::getpid()));
  const auto key = (dir / "node.key").string();
  CertFolder certs("relayd-start-certs");
  const auto served = certs.make("served");
  // Without a real certificate the row with the missing certificate key could not get as far as
  // the failure it is about.
  ASSERT_FALSE(served.cert.empty());
  struct Case {
    std::string args;
    int status;
    std::string said;
  };
  // Status 2 goes with a command line that cannot be accepted, 1 with a start that fails on a port
  // or a file. The fourth row names two absent files, and the certificate is the one expected in
  // the message.
  const std::vector<Case> cases = {
      {"--bogus", 2, "unknown flag --bogus"},
      {"--port " + port + " --key-file " + key, 1, "cannot listen on 127.0.0.1 port " + port},
      {"--listen nowhere --port 0 --key-file " + key, 1, "cannot listen on nowhere"},
      {"--port 0 --key-file " + key + " --cert " + (dir / "none.pem").string() + " --key " + key, 1,
       "certificate file " + (dir / "none.pem").string() + ": no such file"},
      {"--port 0 --key-file " + key + " --cert " + served.cert + " --key " + (dir / "none.pem").string(), 1,
       "certificate key file " + (dir / "none.pem").string() + ": no such file"},
      {"--port 0 --key-file " + key + " --metrics 127.0.0.1:" + port, 1,
       "cannot serve the figures on 127.0.0.1 port " + port},
      {"--port 0 --port 1 --key-file " + key, 2, "--port: given more than once"},
  };
  for (const auto& c : cases) {
    auto run = relayd(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.args << ": " << run.output;
    // Checked after each run because the rows share one key path.
    EXPECT_FALSE(std::filesystem::exists(key)) << c.args;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace relayd::server::testing
