// The program's own window icon at the sizes desktops ask for (window lists, task switchers,
// title bars), compiled in from the logo so that every window carries it from its first showing.
#pragma once

#include <span>
#include <vector>

namespace pel {

struct WindowIcon {
  int size = 0;  // width and height in pixels
  std::span<const unsigned char> png;
};

// Smallest first; the 16 × 16 one is the default window icon.
std::vector<WindowIcon> window_icons();

}  // namespace pel
