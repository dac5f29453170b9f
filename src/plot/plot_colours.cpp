/*
 * Turns heat map values and component weights into 8-bit colours, testing for NaN before any
 * arithmetic.
 */
#include "plot/plot_colours.h"

#include <algorithm>
#include <cmath>

namespace {

std::uint8_t mix(std::uint8_t end, double share) {
  return static_cast<std::uint8_t>(std::lround(255.0 + (end - 255.0) * share));
}

}  // namespace

Rgb heat_colour(double value, double scale) {
  if (std::isnan(value)) return kNotANumber;
  if (value == 0.0) return kWhite;
  const double strength = std::min(std::fabs(value) / scale, 1.0);
  // At half the scale the share is 0.15 + 0.85 * 0.5 = 0.575, so a positive value gets red 255 -
  // 77 * 0.575, rounded to 211.
  const double share = kMinShade + (1.0 - kMinShade) * strength;
  const Rgb end = value > 0.0 ? kPositiveEnd : kNegativeEnd;
  return Rgb{mix(end.r, share), mix(end.g, share), mix(end.b, share)};
}

Rgb weight_grey(double weight) {
  if (std::isnan(weight)) return kNotANumber;
  const std::uint8_t level =
      static_cast<std::uint8_t>(std::lround(255.0 * (1.0 - std::clamp(weight, 0.0, 1.0))));
  return Rgb{level, level, level};
}
