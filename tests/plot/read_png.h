#pragma once

// Reads a PNG file back with Cairo, for tests of the picture: its size and
// every pixel as 8-bit RGB.

#include <string>
#include <vector>

#include "plot/plot_colours.h"

struct PngFile {
  bool ok = false;  // false when the file is missing or not a readable PNG
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row by row from the top

  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

PngFile read_png(const std::string& path);
