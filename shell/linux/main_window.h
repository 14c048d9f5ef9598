// The one window and its web view.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "main_window_look.h"

namespace lumrik::linux_shell {

// The window's label; the hand-over finds the window by it.
inline constexpr const char* MAIN_WINDOW_LABEL = window::LABEL;

// Creates the window with its web view loading the page, and shows it.
// `onFailure` runs (once, on the event loop) if the web view's process
// cannot start before the page has loaded, with the host's error.
GtkWindow* createMainWindow(void (*onFailure)(const char* error));

// The hand-over action: restores, shows and focuses the window labelled
// "main", each step tried whatever the one before did; nothing when there is
// no such window. `activationToken` may be empty.
void bringMainWindowBack(const std::string& activationToken);

}  // namespace lumrik::linux_shell
