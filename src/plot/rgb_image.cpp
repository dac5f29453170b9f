/*
 * Keeps the mapping from coordinates to bytes in one offset formula, which reading and writing
 * share and filling reaches through set.
 */
#include "plot/rgb_image.h"

#include <cstddef>

namespace {

// In an image 10 wide, pixel (2, 1) starts at byte 3 * (1 * 10 + 2) = 36. Casting before
// multiplying keeps large images from overflowing int.
std::size_t offset(const RgbImage& image, int x, int y) {
  return 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
              static_cast<std::size_t>(x));
}

}  // namespace

RgbImage::RgbImage(int width_px, int height_px, Rgb background)
    : width(width_px),
      height(height_px),
      pixels(3 * static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px)) {
  fill(0, 0, width, height, background);
}

Rgb RgbImage::at(int x, int y) const {
  const std::size_t p = offset(*this, x, y);
  return Rgb{pixels[p], pixels[p + 1], pixels[p + 2]};
}

void RgbImage::set(int x, int y, Rgb colour) {
  const std::size_t p = offset(*this, x, y);
  pixels[p] = colour.r;
  pixels[p + 1] = colour.g;
  pixels[p + 2] = colour.b;
}

// A width or height of zero or less paints nothing.
void RgbImage::fill(int x, int y, int w, int h, Rgb colour) {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) set(col, row, colour);
  }
}
