// relayd: runs one relay node until SIGINT or SIGTERM.
#include <utility>

#include <signal.h>
#include <sys/resource.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "http_limits.hpp"
#include "key_file.hpp"
#include "node_service.hpp"
#include "options.hpp"

namespace {

// Descriptors kept back from the connection cap for the listener, the key
// and certificate files and the process itself; sockets to peers come on top.
constexpr rlim_t RESERVED_FDS = 64;

// Idle connections are cheap; let the connection cap, not the default
// descriptor limit, be what bounds them. Gives what is left for clients.
std::size_t raiseDescriptorLimit(rlim_t reserved) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  return lim.rlim_cur > reserved ? lim.rlim_cur - reserved : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace relayd::server;
  Options options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionsError& e) {
    std::cerr << "relayd: " << e.what() << "\n(relayd --help lists the flags)\n";
    return 2;
  }
  if (options.help) {
    std::cout << usage();
    return 0;
  }
  if (options.version) {
    std::cout << "relayd " << LUMRIK_VERSION << "\n";
    return 0;
  }

  options.maxConnections =
      std::min(options.maxConnections, raiseDescriptorLimit(RESERVED_FDS + outboundSockets(options)));

  // Signals are taken by sigwait below, never by a handler on a loop thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A shell starting us in the background may have set SIGINT to be ignored,
  // and an ignored signal never reaches sigwait.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);

  try {
    std::optional<KeyBytes> key;
    if (!options.keyFile.empty()) key = loadOrCreateKey(options.keyFile);
    NodeService service(options, key);
    if (key) OPENSSL_cleanse(key->data(), key->size());

    if (!metricsOnLoopback(options))
      std::cerr << "relayd: warning: --metrics " << options.metrics->address
                << " is not a loopback address: anyone who reaches it can read the node's figures\n";
    std::cout << service.url() << " " << service.pub() << std::endl;
    service.start();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop(SHUTDOWN_GRACE);
  } catch (const std::exception& e) {
    std::cerr << "relayd: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
