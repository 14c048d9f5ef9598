// The one window's label, sizes and background, the same on every platform.
#pragma once

#include <cstdint>

namespace lumrik::window {

// The hand-over finds the window by it.
inline constexpr char LABEL[] = "main";

// Inner sizes in logical pixels; no maximum.
inline constexpr int INITIAL_WIDTH = 1100;
inline constexpr int INITIAL_HEIGHT = 760;
inline constexpr int MIN_WIDTH = 380;
inline constexpr int MIN_HEIGHT = 560;

struct Colour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};
// The page's own background, shown until the page has drawn.
inline constexpr Colour BACKGROUND{0x0a, 0x0d, 0x12};

}  // namespace lumrik::window
