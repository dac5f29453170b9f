#pragma once

// The colours of the picture, as 8-bit RGB, which is also what a PNG of it
// holds in each pixel.
//
// Heat maps (loadings and scores alike): an exact zero (of either sign) is
// white. A non-zero value is blue when negative and red when positive, mixed
// with white in proportion to |value| / scale, capped at full strength, and
// never paler than kMinShade so that a tiny non-zero value is still told
// apart from a zero. A NaN, in a heat map or in Z, is green, a colour
// nothing else uses.

#include <cstdint>

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
  bool operator!=(const Rgb& other) const { return !(*this == other); }
};

constexpr double kMinShade = 0.15;
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kPositiveEnd{178, 24, 43};
constexpr Rgb kNegativeEnd{33, 102, 172};
constexpr Rgb kNotANumber{0, 170, 0};

Rgb heat_colour(double value, double scale);

// Grey level for a component weight, from white (0) to black (1); values
// outside [0, 1] are clamped.
Rgb weight_grey(double weight);
