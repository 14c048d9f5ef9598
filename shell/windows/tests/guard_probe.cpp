// The program's start, guard and hand-over without the web view, for
// guard_test.cpp to launch as often as it likes:
//   lumrik_guard_probe IDENTIFIER OUT_DIR [ARGUMENT...]
// A later launch hands its working directory and arguments over and exits
// 0, as the program does. The first copy signals IDENTIFIER-started once it
// holds the mutex, waits for IDENTIFIER-gate when the test made that event
// (a first copy still starting), then creates its hand-over window, signals
// IDENTIFIER-ready and writes each hand-over it takes to OUT_DIR/N.bin
// (encoded as sent), signalling IDENTIFIER-received, until it is ended.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "handover_message.h"
#include "windows/handover_window.h"
#include "windows/instance_mutex.h"
#include "windows/wide_text.h"

using namespace lumrik;
using namespace lumrik::windows_shell;

namespace {

void signal(const std::wstring& name) {
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
    SetEvent(event);
    CloseHandle(event);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring id = argv[1];
  const std::filesystem::path out = argv[2];
  HandOver launch;
  launch.workingDirectory = narrow(std::filesystem::current_path().wstring());
  for (int i = 3; i < argc; ++i) launch.arguments.push_back(narrow(argv[i]));

  const GuardNames names = guardNames(narrow(id));
  std::optional<InstanceMutex> mutex;
  if (InstanceMutex::take(names.mutex, mutex) != InstanceMutex::Outcome::taken) {
    handOverToFirstCopy(names, launch);
    return EXIT_SUCCESS;
  }
  std::ofstream(out / ("first-" + std::to_string(GetCurrentProcessId())));
  signal(id + L"-started");
  if (HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, (id + L"-gate").c_str())) {
    WaitForSingleObject(gate, INFINITE);
    CloseHandle(gate);
  }
  int taken = 0;
  auto window = HandOverWindow::create(names, [&](const HandOver& handOver) {
    std::ofstream(out / (std::to_string(++taken) + ".bin"), std::ios::binary) << encodeHandOver(handOver);
    signal(id + L"-received");
  });
  if (!window) return 3;
  signal(id + L"-ready");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return EXIT_SUCCESS;
}
