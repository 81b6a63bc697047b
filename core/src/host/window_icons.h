// The program's own window icon at the sizes desktops ask for (window lists, task switchers,
// title bars), compiled in from the logo so that every window carries it from its first showing.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace pel {

struct WindowIcon {
  int size = 0;  // width and height in pixels
  std::span<const unsigned char> png;
};

// Smallest first; the 16 × 16 one is the default window icon.
std::vector<WindowIcon> window_icons();

extern const unsigned char kWindowIcon16Png[];
extern const std::size_t kWindowIcon16Png_size;
extern const unsigned char kWindowIcon24Png[];
extern const std::size_t kWindowIcon24Png_size;
extern const unsigned char kWindowIcon32Png[];
extern const std::size_t kWindowIcon32Png_size;
extern const unsigned char kWindowIcon48Png[];
extern const std::size_t kWindowIcon48Png_size;
extern const unsigned char kWindowIcon64Png[];
extern const std::size_t kWindowIcon64Png_size;
extern const unsigned char kWindowIcon128Png[];
extern const std::size_t kWindowIcon128Png_size;
extern const unsigned char kWindowIcon256Png[];
extern const std::size_t kWindowIcon256Png_size;

}  // namespace pel
