#pragma once

// Reads a PNG file back with libpng, for tests of the picture: its size,
// every pixel as 8-bit RGB, and its text chunks.

#include <map>
#include <string>

#include "plot/rgb_image.h"

struct PngFile {
  bool ok = false;  // false when the file is missing or not a readable PNG
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  RgbImage image{0, 0, Rgb{}};
  std::map<std::string, std::string> text;  // keyword -> text
};

PngFile read_png(const std::string& path);
