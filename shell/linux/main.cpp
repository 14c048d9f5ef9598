// Start of the program on Linux: the single-instance guard first, then
// either the hand-over to the running copy or the window and its event loop.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "handover_message.h"
#include "identity.h"
#include "linux/handover_endpoint.h"
#include "linux/handover_watch.h"
#include "linux/instance_lock.h"
#include "linux/main_window.h"
#include "linux/private_modes.h"
#include "linux/profile.h"
#include "linux/profile_databases.h"
#include "linux/runtime_dir.h"

namespace {

using namespace lumrik;
using namespace lumrik::linux_shell;

HandOver thisLaunch(int argc, char** argv) {
  HandOver launch;
  // The launcher's token lets the running copy take the foreground:
  // XDG activation on Wayland, startup notification on X11.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = std::getenv(name);
    if (token != nullptr && token[0] != '\0') {
      launch.activationToken = token;
      break;
    }
  }
  std::error_code ignored;
  launch.workingDirectory = std::filesystem::current_path(ignored).string();
  for (int i = 1; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  return launch;
}

void fail(const char* hostError) { std::fprintf(stderr, "%s: %s\n", identity::FAILURE_MESSAGE, hostError); }

bool running = true;
int exitStatus = EXIT_SUCCESS;

void failWhileRunning(const char* hostError) {
  fail(hostError);
  exitStatus = EXIT_FAILURE;
  running = false;
}

int runFirstCopy(HandOverEndpoint* endpoint) {
  // Before anything opens the profile: its databases are rewritten at start
  // and at exit, which must never happen under another copy's page.
  const std::filesystem::path data = profileDirs().data;
  std::optional<InstanceLock> profileLock;
  if (g_mkdir_with_parents(data.c_str(), PRIVATE_DIR_MODE) != 0) {
    fail("cannot make the profile folder");
    return EXIT_FAILURE;
  }
  switch (InstanceLock::take(profileLockFile(data), profileLock)) {
    case InstanceLock::Outcome::taken:
      break;
    case InstanceLock::Outcome::heldElsewhere:
      fail("the profile is open in another copy");
      return EXIT_FAILURE;
    case InstanceLock::Outcome::failed:
      fail("cannot lock the profile");
      return EXIT_FAILURE;
  }

  g_set_prgname(identity::IDENTIFIER);
  g_set_application_name(identity::PRODUCT);
  if (!gtk_init_check()) {
    fail("cannot open the display");
    return EXIT_FAILURE;
  }
  // The hand-over's arguments and working directory are not used.
  std::optional<HandOverWatch> watch;
  if (endpoint != nullptr) {
    watch.emplace(*endpoint, [](const HandOver& handOver) { bringMainWindowBack(handOver.activationToken); });
  }

  GtkWindow* window = createMainWindow(failWhileRunning);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { running = false; }), nullptr);
  // Ending the session or being told to stop closes the window as the user would.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer w) {
      gtk_window_destroy(GTK_WINDOW(w));
      return G_SOURCE_REMOVE;
    }, window);
  }
  while (running) g_main_context_iteration(nullptr, TRUE);
  // The page is gone; what its writes replaced goes with it.
  forgetReplacedData(data);
  return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the guard, so it never reaches a running copy.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", identity::PRODUCT, identity::VERSION);
    return EXIT_SUCCESS;
  }
  ::umask(PRIVATE_UMASK);
  const auto dir = runtimeDir(std::getenv("XDG_RUNTIME_DIR"), profileDirs().data, ::getuid());
  if (!dir) {
    // Never unguarded: two copies on one profile overwrite each other's saves.
    fail("no private folder for the single-instance guard");
    return EXIT_FAILURE;
  }
  const GuardPaths paths = guardPaths(*dir);
  std::optional<InstanceLock> lock;
  switch (InstanceLock::take(paths.lockFile, lock)) {
    case InstanceLock::Outcome::heldElsewhere:
      // Whether or not the running copy took it, this launch is done.
      handOverToFirstCopy(paths.endpoint, thisLaunch(argc, argv));
      return EXIT_SUCCESS;
    case InstanceLock::Outcome::taken:
      break;
    case InstanceLock::Outcome::failed:
      fail("cannot take the single-instance guard");
      return EXIT_FAILURE;
  }
  auto endpoint = HandOverEndpoint::open(paths.endpoint);
  return runFirstCopy(endpoint ? &*endpoint : nullptr);
}
