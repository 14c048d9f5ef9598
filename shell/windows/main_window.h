// The one window the program opens, which its web view fills.
#pragma once

#include <windows.h>

#include <functional>

#include "main_window_look.h"

namespace lumrik::windows_shell {

// The window's label; the hand-over finds the window by it.
inline constexpr const char* MAIN_WINDOW_LABEL = window::LABEL;

// What fills the window: told its new bounds and when it gets the focus.
struct WindowContent {
  std::function<void(const RECT& bounds)> resize;
  std::function<void()> focus;
  std::function<void()> moved;
};

// Creates the window, centred on its screen at its initial size, dark, and
// shows it with the keyboard focus. Closing it ends the event loop.
// Nothing when it cannot be created.
HWND createMainWindow(HINSTANCE instance);

// Hands the window to what fills it; until then it shows its background.
void fillMainWindow(WindowContent content);

// Runs `task` on the window's event loop, after the event being handled.
void runSoon(std::function<void()> task);

// The hand-over action: restores, shows and focuses the window labelled
// "main", each step tried whatever the one before did; nothing when there
// is no such window.
void bringMainWindowBack();

}  // namespace lumrik::windows_shell
