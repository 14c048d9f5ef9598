/*
 * Owns the program's main window and passes its events to the content that fills it.
 * createMainWindow records the handle in the shared mainWindow, and fillMainWindow adds the
 * callbacks later, so the window procedure tests each callback before calling it. Work for the
 * event loop travels as a posted message that carries a heap-allocated function. When the window
 * is destroyed mainWindow is cleared, after which runSoon drops its task and bringMainWindowBack
 * does nothing. mainWindow has no lock.
 */
#include "windows/main_window.h"

#include <dwmapi.h>

#include <algorithm>
#include <memory>
#include <string>

#include "identity.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {

namespace {

using window::INITIAL_HEIGHT;
using window::INITIAL_WIDTH;
using window::MIN_HEIGHT;
using window::MIN_WIDTH;
constexpr COLORREF BACKGROUND = RGB(window::BACKGROUND.red, window::BACKGROUND.green, window::BACKGROUND.blue);
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD EX_STYLE = 0;
constexpr int ICON_RESOURCE = 1;
// Messages from WM_APP up are left to the application, so no system message has this number.
constexpr UINT RUN_TASK = WM_APP + 1;

// Dark title bar: the attribute's number since Windows 10 20H1, and the one
// the builds before it answered to.
constexpr DWORD DARK_MODE_ATTRIBUTE = 20;
constexpr DWORD DARK_MODE_ATTRIBUTE_BEFORE_20H1 = 19;

// The window's size for an inner size in logical pixels at `dpi`.
SIZE outerSize(int width, int height, UINT dpi) {
  // Scales from 96 dpi: at 144 dpi an inner width of 800 becomes 800 * 144 / 96 = 1200 pixels.
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  // Grows the rectangle outwards by the frame and title bar, so left and top can turn negative and
  // the size has to be taken as a difference.
  AdjustWindowRectExForDpi(&rect, STYLE, FALSE, EX_STYLE, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

struct Window {
  HWND handle = nullptr;
  WindowContent content;
};
Window mainWindow;

void resizeContent() {
  RECT bounds;
  if (mainWindow.content.resize && GetClientRect(mainWindow.handle, &bounds)) mainWindow.content.resize(bounds);
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      // Worked out anew for each request, so the minimum follows the window to a screen with
      // another scale.
      const SIZE minimum = outerSize(MIN_WIDTH, MIN_HEIGHT, GetDpiForWindow(window));
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      // The suggested rectangle is already scaled for the new dpi. If the size changes, WM_SIZE
      // follows and the content is resized through it.
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      resizeContent();
      return 0;
    case WM_MOVE:
      if (mainWindow.content.moved) mainWindow.content.moved();
      return 0;
    case WM_SETFOCUS:
      if (mainWindow.content.focus) mainWindow.content.focus();
      return 0;
    case RUN_TASK: {
      // Takes over the function that runSoon released to the queue, so it is freed once it has
      // run.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
      (*task)();
      return 0;
    }
    case WM_DESTROY:
      // Drops the callbacks, and with them whatever they hold, before the event loop is told to
      // end.
      mainWindow = {};
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void darkTitleBar(HWND window) {
  const BOOL dark = TRUE;
  // A build that does not know the newer number returns a failure, and the older one is tried. If
  // both fail, the title bar just keeps its usual colour.
  if (FAILED(DwmSetWindowAttribute(window, DARK_MODE_ATTRIBUTE, &dark, sizeof dark))) {
    DwmSetWindowAttribute(window, DARK_MODE_ATTRIBUTE_BEFORE_20H1, &dark, sizeof dark);
  }
}

// Centred on the work area of the window's screen; on a screen smaller than
// the window, its top left corner stays on it.
void placeInitially(HWND window) {
  // The window already exists at a place the system chose, so its dpi is that of the screen it
  // will be centred on.
  const SIZE size = outerSize(INITIAL_WIDTH, INITIAL_HEIGHT, GetDpiForWindow(window));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  // With a work area 1920 wide and a window 1200 wide the offset is 360; with an area 1000 wide it
  // would be -100, and max makes it 0.
  const int x = area.left + std::max(0L, (area.right - area.left - size.cx) / 2);
  const int y = area.top + std::max(0L, (area.bottom - area.top - size.cy) / 2);
  SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

HWND createMainWindow(HINSTANCE instance) {
  static const std::wstring className = widen(identity::IDENTIFIER) + L"-" + widen(MAIN_WINDOW_LABEL);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = mainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(BACKGROUND);
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(ICON_RESOURCE));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.lpszClassName = className.c_str();
  if (RegisterClassExW(&windowClass) == 0) return nullptr;
  // The product's name until the page counts unread texts (see web_view.cpp).
  const std::wstring title = widen(identity::PRODUCT);
  HWND window = CreateWindowExW(EX_STYLE, className.c_str(), title.c_str(), STYLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  // Set before the calls below, whose messages reach the window procedure at once; the content is
  // still empty then, so they go no further.
  mainWindow.handle = window;
  darkTitleBar(window);
  placeInitially(window);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  return window;
}

void fillMainWindow(WindowContent content) {
  mainWindow.content = std::move(content);
  // The window was sized and perhaps focused before this content arrived, so it is told both now.
  // Focus is passed on only if the window itself has it, so that none is taken from elsewhere.
  resizeContent();
  if (mainWindow.content.focus && GetFocus() == mainWindow.handle) mainWindow.content.focus();
}

void runSoon(std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  // Once posted, the function belongs to the RUN_TASK handler. With no window or a failed post it
  // is deleted here and the task never runs.
  if (mainWindow.handle == nullptr ||
      !PostMessageW(mainWindow.handle, RUN_TASK, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
  }
}

void bringMainWindowBack() {
  HWND window = mainWindow.handle;
  if (window == nullptr) return;
  // Only a minimised window is restored: SW_RESTORE would also bring a maximised one back to its
  // normal size.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
}

}  // namespace lumrik::windows_shell
