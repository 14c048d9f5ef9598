// Start of the program on Linux: the single-instance guard first, then
// either the hand-over to the running copy or the window and its event loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "handover_message.h"
#include "identity.h"
#include "linux/handover_endpoint.h"
#include "linux/instance_lock.h"
#include "linux/main_window.h"
#include "linux/runtime_dir.h"

namespace {

using namespace lumrik;
using namespace lumrik::linux_shell;

constexpr char FAILURE_MESSAGE[] = "error while running Lumrik";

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

void fail(const char* hostError) { std::fprintf(stderr, "%s: %s\n", FAILURE_MESSAGE, hostError); }

bool running = true;
int exitStatus = EXIT_SUCCESS;

void failWhileRunning(const char* hostError) {
  fail(hostError);
  exitStatus = EXIT_FAILURE;
  running = false;
}

gboolean onHandOver(gint, GIOCondition, gpointer data) {
  // The hand-over's arguments and working directory are not used.
  if (auto handOver = static_cast<HandOverEndpoint*>(data)->take()) {
    bringMainWindowBack(handOver->activationToken);
  }
  return G_SOURCE_CONTINUE;
}

int runFirstCopy(HandOverEndpoint* endpoint) {
  g_set_prgname(identity::IDENTIFIER);
  g_set_application_name(identity::PRODUCT);
  if (!gtk_init_check()) {
    fail("cannot open the display");
    return EXIT_FAILURE;
  }
  if (endpoint != nullptr) g_unix_fd_add(endpoint->fd(), G_IO_IN, onHandOver, endpoint);

  GtkWindow* window = createMainWindow(failWhileRunning);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { running = false; }), nullptr);
  while (running) g_main_context_iteration(nullptr, TRUE);
  return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<InstanceLock> lock;
  std::optional<std::filesystem::path> endpointPath;
  if (const auto dir = runtimeDir()) {
    const GuardPaths paths = guardPaths(*dir);
    switch (InstanceLock::take(paths.lockFile, lock)) {
      case InstanceLock::Outcome::heldElsewhere:
        // Whether or not the running copy took it, this launch is done.
        handOverToFirstCopy(paths.endpoint, thisLaunch(argc, argv));
        return EXIT_SUCCESS;
      case InstanceLock::Outcome::taken:
        endpointPath = paths.endpoint;
        break;
      case InstanceLock::Outcome::failed:
        // No usable lock file: run unguarded rather than not at all; the
        // page's own cross-window lock still keeps one page on the data.
        break;
    }
  }
  auto endpoint = endpointPath ? HandOverEndpoint::open(*endpointPath) : std::nullopt;
  return runFirstCopy(endpoint ? &*endpoint : nullptr);
}
