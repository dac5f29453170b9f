/*
 * Turns seconds into short text, choosing the format by size.
 */
#include "app/duration_text.h"

#include <cmath>
#include <cstdio>

namespace {

// Below this, "%.1f" still rounds to less than 60.0, so "60.0 s" never shows.
constexpr double kTenthsBelow = 59.95;

}  // namespace

std::string format_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
  char text[64];
  if (seconds < kTenthsBelow) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  // Rounding comes before the split, so carries work: 59.97 gives 60, thus "1 min 00 s"; 7509
  // gives h 2, min 125 % 60 = 5, s 9.
  const long long whole = std::llround(seconds);
  const long long h = whole / 3600;
  const long long min = whole / 60 % 60;
  const long long s = whole % 60;
  if (h == 0) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", min, s);
  } else {
    std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", h, min, s);
  }
  return text;
}
