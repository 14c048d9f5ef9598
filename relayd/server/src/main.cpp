// relayd: runs one relay node until SIGINT or SIGTERM; SIGHUP reloads its TLS
// settings.
#include <utility>

#include <signal.h>
#include <sys/resource.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>

#include "http_limits.hpp"
#include "key_file.hpp"
#include "node_service.hpp"
#include "operator_log.hpp"
#include "options.hpp"
#include "service_notify.hpp"
#include "start_warnings.hpp"

namespace {

// Descriptors kept back from the connection cap for the listener, the key
// and certificate files and the process itself; sockets to peers and to
// clients being told the node is busy come on top.
constexpr rlim_t RESERVED_FDS = 64;

// The exit status of a command line that cannot run; the service does not
// restart on it, since the same line fails the same way.
constexpr int EXIT_USAGE = 2;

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
  auto& log = OperatorLog::standardError();
  Options options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionsError& e) {
    log.line(Priority::Error, std::string(e.what()) + " (relayd --help lists the flags)");
    return EXIT_USAGE;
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
      std::min(options.maxConnections, raiseDescriptorLimit(RESERVED_FDS + MAX_REFUSING + outboundSockets(options)));

  // Signals are taken by sigwait below, never by a handler on a loop thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A shell starting us in the background may have set SIGINT to be ignored,
  // and an ignored signal never reaches sigwait.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);

  // A key file made for a start that then failed would be a key nobody ever
  // announced; it goes again with the failure.
  std::error_code unknown;
  const bool newKeyFile = !options.keyFile.empty() && !std::filesystem::exists(options.keyFile, unknown) && !unknown;
  std::optional<NodeService> service;
  try {
    std::optional<KeyBytes> key;
    if (!options.keyFile.empty()) key = loadOrCreateKey(options.keyFile);
    service.emplace(options, key);
    if (key) OPENSSL_cleanse(key->data(), key->size());
  } catch (const std::exception& e) {
    log.line(Priority::Error, e.what());
    if (newKeyFile) std::filesystem::remove(options.keyFile, unknown);
    return 1;
  }

  try {
    std::cout << service->url() << " " << service->pub() << std::endl;
    for (const auto& warning : riskySettings(options, service->url(), std::time(nullptr)))
      log.line(Priority::Warning, "warning: " + warning);
    service->start();
    notifyServiceManager(NOTIFY_READY);

    for (int signal = 0; sigwait(&signals, &signal) == 0 && signal == SIGHUP;) {
      if (auto failure = service->reloadTls())
        log.line(Priority::Error, "reload failed, keeping the current TLS settings: " + *failure);
      else
        log.line(Priority::Info, "reloaded the TLS settings");
    }
    notifyServiceManager(NOTIFY_STOPPING);
    const auto held = service->node().stats().messages;
    if (auto r = service->stop(SHUTDOWN_GRACE)) {
      auto line = "handed " + std::to_string(r->handed) + " of " + std::to_string(r->held) + " over, " +
                  std::to_string(r->failed) + " failed";
      if (r->timedOut) line += ", " + std::to_string(r->left()) + " left when the time ran out";
      log.line(r->timedOut || r->failed > 0 ? Priority::Warning : Priority::Info, line);
    } else {
      log.line(Priority::Warning, "no hand-over (--hand-over-seconds 0); the " + std::to_string(held) +
                                      " messages held here are lost");
    }
  } catch (const std::exception& e) {
    log.line(Priority::Error, e.what());
    return 1;
  }
  return 0;
}
