/*
 * Builds the list of window icons, smallest first from 16 to 256, pairing each size with its PNG
 * data and length.
 */
#include "host/window_icons.h"

namespace pel {

std::vector<WindowIcon> window_icons() {
  // A row's three parts must name the same image, since nothing here compares them.
  return {
      {16, {kWindowIcon16Png, kWindowIcon16Png_size}},
      {24, {kWindowIcon24Png, kWindowIcon24Png_size}},
      {32, {kWindowIcon32Png, kWindowIcon32Png_size}},
      {48, {kWindowIcon48Png, kWindowIcon48Png_size}},
      {64, {kWindowIcon64Png, kWindowIcon64Png_size}},
      {128, {kWindowIcon128Png, kWindowIcon128Png_size}},
      {256, {kWindowIcon256Png, kWindowIcon256Png_size}},
  };
}

}  // namespace pel
