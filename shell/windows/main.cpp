// Start of the program on Windows: the single-instance guard first, then
// either the hand-over to the running copy or the window and its event loop.
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "handover_message.h"
#include "identity.h"
#include "windows/failure.h"
#include "windows/handover_window.h"
#include "windows/instance_mutex.h"
#include "windows/main_window.h"
#include "windows/profile.h"
#include "windows/web_view.h"
#include "windows/wide_text.h"

namespace {

using namespace lumrik;
using namespace lumrik::windows_shell;

HandOver thisLaunch() {
  HandOver launch;
  // On Windows the running copy takes the foreground because this launch
  // allows it (AllowSetForegroundWindow); there is no token to pass.
  std::wstring directory(MAX_PATH, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
  if (length > directory.size()) {
    directory.resize(length);
    length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
  }
  directory.resize(length <= directory.size() ? length : 0);
  launch.workingDirectory = narrow(directory);
  int count = 0;
  if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) launch.arguments.push_back(narrow(arguments[i]));
    LocalFree(arguments);
  }
  return launch;
}

int exitStatus = EXIT_SUCCESS;

void failWhileRunning(const std::string& hostError) {
  reportFailure(hostError);
  exitStatus = EXIT_FAILURE;
  PostQuitMessage(EXIT_FAILURE);
}

int runFirstCopy(HINSTANCE instance) {
  const auto profile = profileFolder();
  if (!profile) {
    reportFailure("no folder for the web view's profile");
    return EXIT_FAILURE;
  }
  // Before the web view writes anything there.
  keepPrivate(*profile);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    reportFailure("cannot start COM");
    return EXIT_FAILURE;
  }
  startWebView(instance, *profile, failWhileRunning);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return exitStatus;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const GuardNames names = guardNames(identity::IDENTIFIER);
  std::optional<InstanceMutex> mutex;
  switch (InstanceMutex::take(names.mutex, mutex)) {
    case InstanceMutex::Outcome::heldElsewhere:
      // Whether or not the running copy took it, this launch is done.
      handOverToFirstCopy(names, thisLaunch());
      return EXIT_SUCCESS;
    case InstanceMutex::Outcome::taken:
      break;
    case InstanceMutex::Outcome::failed:
      // Never unguarded: two copies on one profile overwrite each other's saves.
      reportFailure("cannot take the single-instance guard: " + describe(HRESULT_FROM_WIN32(GetLastError())));
      return EXIT_FAILURE;
  }
  // The hand-over's arguments and working directory are not used.
  const auto handOverWindow = HandOverWindow::create(names, [](const HandOver&) { bringMainWindowBack(); });
  return runFirstCopy(instance);
}
