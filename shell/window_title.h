// The main window's title: the product's name, and before it the count of
// unread texts the page shows in its own title, "(3) Lumrik".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumrik {

// Digits of an unread count the title takes at most; a longer one is no
// count this page would show.
inline constexpr std::size_t MAX_COUNT_DIGITS = 7;

// The title for the window when the page's title is `pageTitle`. Only the
// product's name, alone or after "(N) ", passes: whatever else a page could
// put there (a name, a message, a lookalike of another program) never
// reaches the window list, and the window keeps the product's name.
std::string windowTitle(std::string_view pageTitle);

}  // namespace lumrik
