/*
 * Carries a later launch to the first copy in a window message. The first copy creates a hidden
 * window whose procedure checks and decodes the message, replies, and only then runs the callback.
 * The later launch looks that window up by class and title, sends the encoded launch and waits a
 * limited time for the reply. The window holds a plain pointer to the State that HandOverWindow
 * owns, so the State must outlive the window.
 */
#include "windows/handover_window.h"

#include <string>
#include <string_view>
#include <thread>

namespace lumrik::windows_shell {

// Kept on the heap, so that moving a HandOverWindow leaves the address stored in the window valid.
struct HandOverWindow::State {
  GuardNames names;
  OnHandOver onHandOver;
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
};

namespace {

LRESULT CALLBACK handOverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // This message brings the last argument of CreateWindowExW while that call is still running. It
  // must still reach DefWindowProcW below, as a zero result would cancel the creation.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
  auto* state = reinterpret_cast<HandOverWindow::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  // An empty payload may come with a null pointer; a null pointer with a size may not.
  if (state == nullptr || data == nullptr || data->dwData != HANDOVER_DATA_KIND ||
      data->cbData > MAX_HANDOVER_BYTES || (data->cbData != 0 && data->lpData == nullptr)) {
    return FALSE;
  }
  const auto handOver = decodeHandOver(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
  if (!handOver) return FALSE;
  // The launch may end now; the action runs on without holding it.
  ReplyMessage(TRUE);
  state->onHandOver(*handOver);
  return TRUE;
}

}  // namespace

std::optional<HandOverWindow> HandOverWindow::create(const GuardNames& names, OnHandOver onHandOver) {
  auto state = std::make_unique<State>(State{names, std::move(onHandOver), GetModuleHandleW(nullptr)});
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = handOverProc;
  windowClass.hInstance = state->instance;
  windowClass.lpszClassName = state->names.windowClass.c_str();
  if (RegisterClassExW(&windowClass) == 0) return std::nullopt;
  // A top-level window, so that FindWindow finds it; it is never shown.
  state->window = CreateWindowExW(0, state->names.windowClass.c_str(), state->names.windowTitle.c_str(),
                                  WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, state->instance, state.get());
  if (state->window == nullptr) {
    UnregisterClassW(state->names.windowClass.c_str(), state->instance);
    return std::nullopt;
  }
  return HandOverWindow(std::move(state));
}

HandOverWindow::HandOverWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

HandOverWindow::~HandOverWindow() {
  // A moved-from object has no State, and its window now belongs to another.
  if (!state_) return;
  // The window goes first, because a class cannot be unregistered while a window of it exists.
  DestroyWindow(state_->window);
  UnregisterClassW(state_->names.windowClass.c_str(), state_->instance);
}

bool handOverToFirstCopy(const GuardNames& names, const HandOver& handOver, const HandOverWaits& waits) {
  HWND window = nullptr;
  for (int i = 0; i < waits.tries; ++i) {
    window = FindWindowW(names.windowClass.c_str(), names.windowTitle.c_str());
    if (window != nullptr) break;
    // No pause follows the last try: 40 tries with 25 ms between them wait 39 * 25 = 975 ms at
    // most, besides the lookups.
    if (i + 1 < waits.tries) std::this_thread::sleep_for(waits.pause);
  }
  if (window == nullptr) return false;
  DWORD process = 0;
  // Must come before the message, since the first copy may bring its window forward as soon as it
  // has replied.
  if (GetWindowThreadProcessId(window, &process) != 0) AllowSetForegroundWindow(process);
  std::string bytes = encodeHandOver(handOver);
  if (bytes.size() > MAX_HANDOVER_BYTES) return false;
  COPYDATASTRUCT data{HANDOVER_DATA_KIND, static_cast<DWORD>(bytes.size()), bytes.data()};
  DWORD_PTR taken = FALSE;
  const LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                           SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                           static_cast<UINT>(waits.answer.count()), &taken);
  // `sent` is zero on a timeout or a failed send; `taken` is the procedure's own reply, FALSE when
  // it refused the data.
  return sent != 0 && taken == TRUE;
}

}  // namespace lumrik::windows_shell
