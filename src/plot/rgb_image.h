#pragma once

// An 8-bit RGB raster held in memory: rows from top to bottom, three bytes per
// pixel (red, green, blue). The picture is drawn into it and the PNG writer
// reads it row by row. Coordinates are not checked: the drawing code stays
// inside the size it chose.

#include <cstdint>
#include <vector>

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
  bool operator!=(const Rgb& other) const { return !(*this == other); }
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // (y * width + x) * 3 + channel

  RgbImage(int width_px, int height_px, Rgb background);

  Rgb at(int x, int y) const;
  void set(int x, int y, Rgb colour);
  // The rectangle of w by h pixels whose top left corner is (x, y).
  void fill(int x, int y, int w, int h, Rgb colour);
};
